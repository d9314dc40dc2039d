/*
 * Exercises the debug-file functions, which find an open file by name in the table debug_files,
 * against a fake platform that logs calls and keeps the written text. Tests usually open a file
 * through open(), which also clears the log, then call one function and compare its result, the
 * log and the table. An expected log is complete, so an empty one proves that a request was turned
 * down before it reached the platform. Fake results such as fclose_result stay in force until they
 * are set again, so the order of those assignments matters within a test.
 */
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "diag/diag.h"
#include "host/fake/fake_os.h"
#include "marlit_platform.h"

namespace marlit {
namespace {

using Calls = std::vector<std::string>;

// All three fields must be cleared: a stream or flags left behind after a close would fail the
// check even though the name is gone.
bool is_free(const DebugFile &slot) {
    return slot.name == nullptr && slot.stream == nullptr && slot.flags == 0;
}

// The table is shared by every test: each one starts with it empty, and
// whatever a test leaves open is closed again here.
class DebugFileTest : public fake::FakeOsTest {
protected:
    void SetUp() override {
        FakeOsTest::SetUp();
        for (const DebugFile &slot : debug_files) {
            ASSERT_TRUE(is_free(slot)) << "a test left a debug file open";
        }
    }

    void TearDown() override {
        // A test may have ended with a failing close result still set; the closes below should run
        // with the normal one.
        fake::streams.fclose_result = 0;
        for (const DebugFile &slot : debug_files) {
            if (slot.name != nullptr) {
                // slot.name is the very pointer the test passed, and it is read here after the
                // test body has returned. A test that leaves a file open must therefore have named
                // it with a string literal or other storage that outlives the body.
                dbg_fclose_(0, 0, 0, slot.name);
            }
        }
        for (const DebugFile &slot : debug_files) {
            EXPECT_TRUE(is_free(slot));
        }
    }

    // Opens a file that the test expects to open, then clears the call log.
    static void open(const char *name, uint32_t flags) {
        // A failed ASSERT returns from this helper only: the calling test goes on, with the log
        // not cleared.
        ASSERT_EQ(dbg_fopen_(0, 0, 0, name, flags), 1) << name;
        fake::calls.clear();
    }

    static const std::string &written_to(const char *name) {
        const int32_t slot = dbg_findslot_(name);
        EXPECT_GE(slot, 0) << name;
        // The check above records a failure for -1 but does not stop, since a function that
        // returns a value cannot use ASSERT; slot 0 then keeps the index inside the table. The
        // cast relies on the fake handing out its FakeStream objects as stream handles.
        return reinterpret_cast<const fake::FakeStream *>(debug_files[slot < 0 ? 0 : slot].stream)
            ->written;
    }
};

TEST_F(DebugFileTest, RefusalsMakeNoPlatformCall) {
    const char *text_file = "text.log";
    const char *binary_file = "binary.dat";
    open(text_file, 0);
    open(binary_file, 1);
    // A separate array with equal text, so a check for open names that compared pointers would
    // miss it.
    char same_text[] = "text.log";
    const char *no_text = nullptr;
    const char *no_format = nullptr;
    const char bytes[] = "xyz";

    // Each call is wrapped in a lambda so that the loop can run it alone and check the log right
    // after it. The captures by reference are valid because the lambdas run before this function
    // returns.
    const std::vector<std::pair<const char *, std::function<int32_t()>>> refusals = {
        {"fopen null name", [] { return dbg_fopen_(0, 0, 0, nullptr, 0); }},
        {"fopen empty name", [] { return dbg_fopen_(0, 0, 0, "", 0); }},
        {"fopen open name", [&] { return dbg_fopen_(0, 0, 0, text_file, 0); }},
        {"fopen open name, other pointer", [&] { return dbg_fopen_(0, 0, 0, same_text, 2); }},
        {"fclose null name", [] { return dbg_fclose_(0, 0, 0, nullptr); }},
        {"fclose empty name", [] { return dbg_fclose_(0, 0, 0, ""); }},
        {"fclose name not open", [] { return dbg_fclose_(0, 0, 0, "other.log"); }},
        {"fputs null text", [&] { return dbg_fputs_(0, 0, 0, text_file, no_text); }},
        {"fputs null name", [] { return dbg_fputs_(0, 0, 0, nullptr, "abc"); }},
        {"fputs empty name", [] { return dbg_fputs_(0, 0, 0, "", "abc"); }},
        {"fputs name not open", [] { return dbg_fputs_(0, 0, 0, "other.log", "abc"); }},
        {"fputs binary file", [&] { return dbg_fputs_(0, 0, 0, binary_file, "abc"); }},
        {"fprintf null name", [] { return dbg_fprintf_(0, 0, 0, nullptr, "%d", 1); }},
        {"fprintf empty name", [] { return dbg_fprintf_(0, 0, 0, "", "%d", 1); }},
        {"fprintf name not open", [] { return dbg_fprintf_(0, 0, 0, "other.log", "%d", 1); }},
        {"fprintf binary file", [&] { return dbg_fprintf_(0, 0, 0, binary_file, "%d", 1); }},
        {"fprintf null format", [&] { return dbg_fprintf_(0, 0, 0, text_file, no_format); }},
        {"binwrite null name", [&] { return dbg_binwrite_(0, 0, 0, nullptr, bytes, 3); }},
        {"binwrite empty name", [&] { return dbg_binwrite_(0, 0, 0, "", bytes, 3); }},
        {"binwrite negative count", [&] { return dbg_binwrite_(0, 0, 0, binary_file, bytes, -1); }},
        {"binwrite most negative count",
         [&] { return dbg_binwrite_(0, 0, 0, binary_file, bytes, INT32_MIN); }},
        {"binwrite name not open", [&] { return dbg_binwrite_(0, 0, 0, "other.dat", bytes, 3); }},
        {"binwrite text file", [&] { return dbg_binwrite_(0, 0, 0, text_file, bytes, 3); }},
        {"binwrite null data", [&] { return dbg_binwrite_(0, 0, 0, binary_file, nullptr, 3); }},
    };
    for (const auto &[what, call] : refusals) {
        EXPECT_EQ(call(), 0) << what;
        EXPECT_EQ(fake::calls, Calls{}) << what;
        // Keeps one refusal that did reach the platform from failing the rows after it.
        fake::calls.clear();
    }
    EXPECT_EQ(written_to(text_file), "");
    EXPECT_EQ(written_to(binary_file), "");
    EXPECT_EQ(dbg_findslot_(text_file), 0);
    EXPECT_EQ(dbg_findslot_(binary_file), 1);
    // The refused opens must not have claimed a slot either.
    EXPECT_TRUE(is_free(debug_files[2]));
    EXPECT_TRUE(is_free(debug_files[3]));
}

TEST_F(DebugFileTest, FifthFileIsRefusedWithoutOpening) {
    const char *names[] = {"a.log", "b.log", "c.log", "d.log"};
    for (const char *name : names) {
        EXPECT_EQ(dbg_fopen_(0, 0, 0, name, 0), 1) << name;
    }
    EXPECT_EQ(fake::calls,
              (Calls{"fopen(a.log,w)", "fopen(b.log,w)", "fopen(c.log,w)", "fopen(d.log,w)"}));
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(dbg_findslot_(names[i]), i);
        EXPECT_EQ(debug_files[i].name, names[i]);
    }
    fake::calls.clear();
    // The refusal has to come before the platform call: fopen with mode "w" would empty an
    // existing file that no slot could then hold.
    EXPECT_EQ(dbg_fopen_(0, 0, 0, "e.log", 0), 0);
    EXPECT_EQ(fake::calls, Calls{});
    EXPECT_EQ(dbg_findslot_("e.log"), -1);
}

TEST_F(DebugFileTest, NamesMatchByExactTextThroughAnyPointer) {
    open("Trace.log", 0);
    EXPECT_EQ(dbg_fopen_(0, 0, 0, "trace.log", 0), 1) << "case makes another name";
    EXPECT_EQ(fake::calls, Calls{"fopen(trace.log,w)"});
    ASSERT_EQ(fake::streams.files.size(), 2U);

    char upper[] = "Trace.log";
    char lower[] = "trace.log";
    EXPECT_EQ(dbg_fputs_(0, 0, 0, upper, "one"), 3);
    EXPECT_EQ(dbg_fputs_(0, 0, 0, lower, "two"), 3);
    EXPECT_EQ(fake::streams.files[0].written, "one");
    EXPECT_EQ(fake::streams.files[1].written, "two");
    // One character more and one character less both miss, so neither a prefix nor a trailing
    // blank counts as a match.
    EXPECT_EQ(dbg_findslot_("Trace.log "), -1);
    EXPECT_EQ(dbg_findslot_("Trace.lo"), -1);
}

TEST_F(DebugFileTest, TheNameIsTheCallersPointerNotACopy) {
    char name[] = "one.log";
    open(name, 0);
    EXPECT_EQ(debug_files[0].name, name);
    // Changing the caller's array renames the open file: "one.log" becomes "owe.log" for every
    // later lookup.
    name[1] = 'w';
    EXPECT_EQ(dbg_findslot_("one.log"), -1);
    EXPECT_EQ(dbg_findslot_("owe.log"), 0);
    // Closed inside the test because the slot points into a local array that no longer exists when
    // TearDown runs.
    EXPECT_EQ(dbg_fclose_(0, 0, 0, "owe.log"), 1);
}

TEST_F(DebugFileTest, FreedSlotsAreReusedLowestFirst) {
    for (const char *name : {"a.log", "b.log", "c.log", "d.log"}) {
        open(name, 0);
    }
    // Slot 2 is freed before slot 0. Reuse in the order of closing would give e.log slot 2; lowest
    // first gives it slot 0 and leaves slot 2 for a.log.
    EXPECT_EQ(dbg_fclose_(0, 0, 0, "c.log"), 1);
    EXPECT_EQ(dbg_fclose_(0, 0, 0, "a.log"), 1);
    EXPECT_TRUE(is_free(debug_files[0]));
    EXPECT_TRUE(is_free(debug_files[2]));
    open("e.log", 0);
    EXPECT_EQ(dbg_findslot_("e.log"), 0);
    open("a.log", 0);  // a closed name opens again at once
    EXPECT_EQ(dbg_findslot_("a.log"), 2);
}

TEST_F(DebugFileTest, FailedCloseStillFreesTheSlot) {
    // Two values, because any nonzero result counts as a failure, not just a negative one.
    for (const int32_t close_result : {-1, 1}) {
        open("x.log", 2);
        fake::streams.fclose_result = close_result;
        EXPECT_EQ(dbg_fclose_(0, 0, 0, "x.log"), 0) << close_result;
        EXPECT_EQ(fake::calls, Calls{"fclose"});
        EXPECT_TRUE(fake::streams.files.back().closed);
        EXPECT_TRUE(is_free(debug_files[0]));
        EXPECT_EQ(dbg_findslot_("x.log"), -1);

        fake::calls.clear();
        // A stream may not be used again after fclose, whatever it returned, so the second close
        // must stop at the name lookup and make no call.
        EXPECT_EQ(dbg_fclose_(0, 0, 0, "x.log"), 0) << "second close";
        EXPECT_EQ(fake::calls, Calls{});
        // The close after the loop expects success.
        fake::streams.fclose_result = 0;
    }
    open("x.log", 0);
    EXPECT_EQ(dbg_fclose_(0, 0, 0, "x.log"), 1);
}

TEST_F(DebugFileTest, FailedOpenLeavesTheTableUnchanged) {
    open("kept.log", 0);
    fake::streams.fopen_fails = true;
    EXPECT_EQ(dbg_fopen_(0, 0, 0, "new.log", 3), 0);
    // The log shows that the platform was asked, so this is a failed open and not an early
    // refusal.
    EXPECT_EQ(fake::calls, Calls{"fopen(new.log,ab)"});
    EXPECT_EQ(dbg_findslot_("new.log"), -1);
    // Starts at 1 because kept.log holds slot 0.
    for (size_t i = 1; i < kDebugFileSlots; ++i) {
        EXPECT_TRUE(is_free(debug_files[i])) << i;
    }
}

TEST_F(DebugFileTest, FlagsChooseTheModeAndTheKindOfFile) {
    struct Case {
        uint32_t flags;
        const char *mode;
        bool binary;
    };
    // Bit 0 adds "b" and makes the file binary; bit 1 chooses "a" over "w". Higher bits change
    // neither: 0x101 acts like 1, and 0x80000000 like 0.
    const Case cases[] = {
        {0, "w", false},           {1, "wb", true},           {2, "a", false},
        {3, "ab", true},           {0x101, "wb", true},       {0x102, "a", false},
        {0x80000000U, "w", false}, {0xFFFFFFFFU, "ab", true},
    };
    // Handed to the platform unchanged: no directory, extension or case change.
    const char *name = "Logs/Debug Trace.TXT";
    for (const Case &c : cases) {
        fake::calls.clear();
        ASSERT_EQ(dbg_fopen_(0, 0, 0, name, c.flags), 1) << c.flags;
        EXPECT_EQ(fake::calls, Calls{"fopen(" + std::string(name) + "," + c.mode + ")"});
        EXPECT_EQ(debug_files[0].flags, c.flags) << "flags are kept whole";

        fake::calls.clear();
        EXPECT_EQ(dbg_fputs_(0, 0, 0, name, "hello"), c.binary ? 0 : 5) << c.flags;
        EXPECT_EQ(dbg_fprintf_(0, 0, 0, name, "%d", 42), c.binary ? 0 : 2) << c.flags;
        EXPECT_EQ(dbg_binwrite_(0, 0, 0, name, "xyz", 3), c.binary ? 3 : 0) << c.flags;
        // A write of the wrong kind leaves no trace in the log: a binary file sees only the
        // fwrite, a text file only the two text calls.
        EXPECT_EQ(fake::calls, c.binary ? Calls{"fwrite(1,3)"} : (Calls{"fputs", "vfprintf"}));
        EXPECT_EQ(fake::streams.files.back().written, c.binary ? "xyz" : "hello42");
        // Frees slot 0 for the next row, which opens the same name and reads its flags from
        // debug_files[0].
        EXPECT_EQ(dbg_fclose_(0, 0, 0, name), 1);
    }
}

TEST_F(DebugFileTest, FputsCountsTheTextWhenThePlatformReportsZero) {
    struct Case {
        int32_t fputs_result;
        const char *text;
        int32_t expected;
    };
    // A positive result is passed on even when it differs from the text's length, as 7 for "hi";
    // zero is replaced by the length, and a negative result becomes 0.
    const Case cases[] = {
        {0, "hello", 5},  {3, "hello", 3},         {7, "hi", 7},
        {-1, "hello", 0}, {INT32_MIN, "hello", 0}, {0, "", 0},
    };
    open("t.log", 0);
    for (const Case &c : cases) {
        fake::calls.clear();
        // The file stays open across the rows, so its text would otherwise add up.
        fake::streams.files.back().written.clear();
        fake::streams.fputs_result = c.fputs_result;
        EXPECT_EQ(dbg_fputs_(0, 0, 0, "t.log", c.text), c.expected) << c.fputs_result;
        EXPECT_EQ(fake::calls, Calls{"fputs"});
        EXPECT_EQ(fake::streams.files.back().written, c.fputs_result < 0 ? "" : c.text);
    }
    EXPECT_EQ(dbg_findslot_("t.log"), 0) << "a failed write leaves the file open";
}

TEST_F(DebugFileTest, FprintfKeepsPrintfSemanticsAndReportsPositiveCounts) {
    open("f.log", 0);
    char expected[64];
    // Gives " 3.14|ab  |ff|z|%", 17 characters, covering width, precision, left alignment and a
    // literal percent sign.
    std::snprintf(expected, sizeof expected, "%5.2f|%-4s|%x|%c|%%", 3.14159, "ab", 255U, 'z');
    EXPECT_EQ(dbg_fprintf_(0, 0, 0, "f.log", "%5.2f|%-4s|%x|%c|%%", 3.14159, "ab", 255U, 'z'),
              static_cast<int32_t>(std::strlen(expected)));
    EXPECT_EQ(fake::streams.files.back().written, expected);
    EXPECT_EQ(fake::calls, Calls{"vfprintf"});

    fake::calls.clear();
    EXPECT_EQ(dbg_fprintf_(0, 0, 0, "f.log", "%s", ""), 0) << "empty output";
    EXPECT_EQ(fake::calls, Calls{"vfprintf"});

    for (const int32_t result : {-1, 0, 9}) {
        // The set result wins over the real length: 9 is reported although "12345" has five
        // characters, while -1 and 0 both come back as 0.
        fake::streams.vfprintf_result = result;
        EXPECT_EQ(dbg_fprintf_(0, 0, 0, "f.log", "%d", 12345), result > 0 ? result : 0) << result;
    }
}

TEST_F(DebugFileTest, BinwriteReportsWhatThePlatformWrote) {
    struct Case {
        int32_t count;
        // With no value set, the fake reports the full count. The element size is 1, so the result
        // is a number of bytes.
        std::optional<uint32_t> fwrite_result;
        int32_t expected;
        const char *call;
    };
    const Case cases[] = {
        {5, std::nullopt, 5, "fwrite(1,5)"},
        {5, 2U, 2, "fwrite(1,5)"},            // short write
        {5, 0U, 0, "fwrite(1,5)"},            // failed write
        {0, std::nullopt, 0, "fwrite(1,0)"},  // nothing to write, still one call
    };
    // Holds a zero byte, a line feed and 0xFF: code that treated the data as text would stop after
    // the first byte.
    const char data[] = {'a', '\0', '\n', '\xff', 'e'};
    open("b.dat", 1);
    for (const Case &c : cases) {
        fake::calls.clear();
        fake::streams.files.back().written.clear();
        fake::streams.fwrite_result = c.fwrite_result;
        EXPECT_EQ(dbg_binwrite_(0, 0, 0, "b.dat", data, c.count), c.expected) << c.count;
        EXPECT_EQ(fake::calls, Calls{c.call});
        EXPECT_EQ(fake::streams.files.back().written,
                  std::string(data, static_cast<size_t>(c.expected)));
    }
    fake::calls.clear();
    fake::streams.fwrite_result.reset();
    // Null data is accepted when the count is 0 and still reaches the platform; with a count of 3
    // it is refused.
    EXPECT_EQ(dbg_binwrite_(0, 0, 0, "b.dat", nullptr, 0), 0);
    EXPECT_EQ(fake::calls, Calls{"fwrite(1,0)"});
    EXPECT_EQ(dbg_findslot_("b.dat"), 0) << "a short write leaves the file open";
}

TEST_F(DebugFileTest, LeadingArgumentsAreNotRead) {
    // The three values change places from call to call, so a function that used any of its leading
    // arguments would be likely to give a different result here than with the zeros used
    // elsewhere.
    const uintptr_t a = UINTPTR_MAX;
    const uintptr_t b = 0xDEADBEEFU;
    const uintptr_t c = 1;
    EXPECT_EQ(dbg_fopen_(a, b, c, "t.log", 0), 1);
    EXPECT_EQ(dbg_fopen_(c, a, b, "b.dat", 1), 1);
    EXPECT_EQ(dbg_fputs_(b, c, a, "t.log", "abc"), 3);
    EXPECT_EQ(dbg_fprintf_(a, a, a, "t.log", "%d", 10), 2);
    EXPECT_EQ(dbg_binwrite_(b, b, b, "b.dat", "xy", 2), 2);
    EXPECT_EQ(dbg_fclose_(c, c, c, "t.log"), 1);
    EXPECT_EQ(dbg_fclose_(a, b, c, "b.dat"), 1);
    EXPECT_EQ(fake::streams.files[0].written, "abc10");
    EXPECT_EQ(fake::streams.files[1].written, "xy");
}

}  // namespace
}  // namespace marlit
