// A scriptable stand-in for marlit::os, linked into the unit tests in place of
// the host layer. Each area keeps its script in a plain struct that a test
// assigns; every call is appended to `calls` in the order made.
#ifndef MARLIT_TESTS_FAKE_OS_H
#define MARLIT_TESTS_FAKE_OS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace marlit::fake {

// One entry per platform call, e.g. "GetSystemTime" or "DisableThreadLibraryCalls".
extern std::vector<std::string> calls;

// Module notifications.
struct ModuleScript {
    int32_t disable_result = 1;
    std::vector<void *> disabled;  // module handles passed, in order
};
extern ModuleScript module;

// Clock: GetSystemTime fills a record, and SystemTimeToFileTime reports
// `file_time` for that same record (a record it did not fill is a test failure).
struct ClockScript {
    uint64_t file_time = 116444736000000000ULL;  // 1970-01-01 00:00:00 UTC
    const void *filled = nullptr;
};
extern ClockScript clock;

// Sets the clock to whole seconds relative to 1970 (negative: before 1970).
void set_clock_seconds(int64_t unix_seconds);

// ---- Streams (fake_streams.cpp) ----
// Calls are logged as "_getstdfilex(1)", "fopen(<name>,<mode>)", "fputs",
// "vfprintf", "vprintf", "fwrite(<size>,<count>)" and "fclose". Writing to a
// stream that is closed or was never opened, or closing one twice, fails the
// running test.

// One stream handed out by the fake, with everything written to it.
struct FakeStream {
    std::string name;
    std::string mode;
    std::string written;
    bool closed = false;
};

struct StreamScript {
    bool fopen_fails = false;
    // 0 (success without a count, as some C libraries report), a positive
    // count, or negative (failure: nothing is written).
    int32_t fputs_result = 0;
    // Unset: the length of the formatted text, which is written. Set: that
    // result, and the text is written only when it is not negative.
    std::optional<int32_t> vfprintf_result;
    std::optional<int32_t> vprintf_result;
    // Unset: the whole count. Set: that many bytes are written (at most count).
    std::optional<uint32_t> fwrite_result;
    int32_t fclose_result = 0;

    // Every stream fopen returned, in order (stable addresses).
    std::deque<FakeStream> files;
    // Standard output as returned by _getstdfilex(1).
    FakeStream console{"<stdout>", "w", "", false};
};
extern StreamScript streams;

// ---- End of streams ----

// Clears the call log and restores every area's default script.
void reset();

// Other files of the fake add their area's reset here from a static
// initialiser, so that reset() covers every area linked into a test.
std::vector<void (*)()> &area_resets();

// Fixture for tests that drive code through the fake.
class FakeOsTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
};

}  // namespace marlit::fake

#endif  // MARLIT_TESTS_FAKE_OS_H
