/*
 * Drives the Linux debug-file and console operations and checks both their return values and the
 * bytes that arrive on disk. The fixture gives each test its own directory and name strings that
 * stay valid as long as a slot may refer to them. Console calls take no file name, so their output
 * is caught by swapping the descriptor behind stdout. Contents are compared only after the file is
 * closed or the capture ended, because buffered bytes may not have reached the disk before that.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>

#include "diag/diag.h"
#include "host/host.h"
#include "marlit_platform.h"

namespace marlit {
namespace {

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty string, the same result as an empty file.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string &path, const std::string &content) {
    // The temporary stream is destroyed at the end of the statement, so the content is on disk
    // before a test reopens the file.
    std::ofstream(path, std::ios::binary) << content;
}

// Debug files in a fresh temporary directory, removed afterwards together
// with whatever a test left open.
class HostDebugFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so it needs a writable string, and dir_ is
        // copied only once the real name is known.
        std::string pattern = ::testing::TempDir() + "marlit_diag_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }

    void TearDown() override {
        // A slot with a name is still open, for instance after an ASSERT ended the test early. It
        // is closed while paths_ still owns the string that the slot's name points to.
        for (const DebugFile &slot : debug_files) {
            if (slot.name != nullptr) {
                dbg_fclose_(0, 0, 0, slot.name);
            }
        }
        // Files go first because rmdir removes only an empty directory. Names that never became
        // files just fail to be removed.
        for (const std::string &path : paths_) {
            (void)std::remove(path.c_str());
        }
        (void)::rmdir(dir_.c_str());
    }

    // The debug-file table keeps the name pointer, so each path stays put
    // until the test ends.
    const char *path(const char *file) {
        paths_.push_back(dir_ + "/" + file);
        return paths_.back().c_str();
    }

    std::string dir_;
    // A deque does not move its existing elements on push_back. In a vector, growth could relocate
    // short strings and invalidate pointers already handed out.
    std::deque<std::string> paths_;
};

TEST_F(HostDebugFileTest, TextAndFormattedOutputReachTheFileAsWritten) {
    const char *name = path("text.log");
    ASSERT_EQ(dbg_fopen_(0, 0, 0, name, 0), 1);
    EXPECT_EQ(dbg_fputs_(0, 0, 0, name, "hello"), 5) << "this host's fputs reports no count";
    EXPECT_EQ(dbg_fputs_(0, 0, 0, name, " world\n"), 7);
    EXPECT_EQ(dbg_fputs_(0, 0, 0, name, ""), 0);
    char formatted[64];
    // The C library formats the same arguments to give the expected text, "-12| 2.50|x  |beef" and
    // a newline, 19 characters.
    std::snprintf(formatted, sizeof formatted, "%d|%5.2f|%-3s|%x\n", -12, 2.5, "x", 0xbeefU);
    EXPECT_EQ(dbg_fprintf_(0, 0, 0, name, "%d|%5.2f|%-3s|%x\n", -12, 2.5, "x", 0xbeefU),
              static_cast<int32_t>(std::strlen(formatted)));
    EXPECT_EQ(dbg_fprintf_(0, 0, 0, name, "%s", ""), 0);
    EXPECT_EQ(dbg_fclose_(0, 0, 0, name), 1);
    EXPECT_EQ(read_file(name), std::string("hello world\n") + formatted);
}

TEST_F(HostDebugFileTest, BinaryOutputReachesTheFileByteForByte) {
    const char *name = path("data.bin");
    // Bytes that text handling could alter or stop at: a leading NUL ends a C string, and line
    // ends and 0x1A are special to some text modes.
    const char data[] = {'\0', '\n', '\r', '\x1a', '\xff', 'A'};
    ASSERT_EQ(dbg_fopen_(0, 0, 0, name, 1), 1);
    EXPECT_EQ(dbg_binwrite_(0, 0, 0, name, data, sizeof data), 6);
    EXPECT_EQ(dbg_binwrite_(0, 0, 0, name, data, 0), 0);
    // Nothing to read, so no data is needed either; the C library's fwrite
    // must not see the null pointer.
    EXPECT_EQ(dbg_binwrite_(0, 0, 0, name, nullptr, 0), 0);
    EXPECT_EQ(dbg_binwrite_(0, 0, 0, name, data + 5, 1), 1);
    EXPECT_EQ(dbg_fclose_(0, 0, 0, name), 1);
    // The explicit length keeps the string from ending at the leading NUL. The final A is the
    // one-byte write from data + 5; the zero-length writes leave no trace.
    EXPECT_EQ(read_file(name), std::string(data, sizeof data) + "A");
}

TEST_F(HostDebugFileTest, AppendKeepsEarlierContentWriteEmpties) {
    struct Case {
        uint32_t flags;
        const char *expected;
    };
    // Bit 0 selects binary and bit 1 appends, so 0 and 1 replace "old" while 2 and 3 extend it to
    // "oldnew".
    const Case cases[] = {{0, "new"}, {1, "new"}, {2, "oldnew"}, {3, "oldnew"}};
    for (const Case &c : cases) {
        const char *name = path(("file" + std::to_string(c.flags)).c_str());
        write_file(name, "old");
        ASSERT_EQ(dbg_fopen_(0, 0, 0, name, c.flags), 1) << c.flags;
        // The write operation has to match the mode the file was opened in: dbg_binwrite_ for
        // binary, dbg_fputs_ for text.
        if ((c.flags & 1U) != 0) {
            EXPECT_EQ(dbg_binwrite_(0, 0, 0, name, "new", 3), 3);
        } else {
            EXPECT_EQ(dbg_fputs_(0, 0, 0, name, "new"), 3);
        }
        EXPECT_EQ(dbg_fclose_(0, 0, 0, name), 1);
        EXPECT_EQ(read_file(name), c.expected) << c.flags;
    }
    // Opened for writing and closed at once, the file is left empty.
    const char *name = path("emptied.log");
    write_file(name, "old");
    ASSERT_EQ(dbg_fopen_(0, 0, 0, name, 0), 1);
    EXPECT_EQ(dbg_fclose_(0, 0, 0, name), 1);
    EXPECT_EQ(read_file(name), "");
}

TEST_F(HostDebugFileTest, AFileThatCannotBeOpenedTakesNoSlot) {
    const char *name = path("missing/dir/x.log");
    EXPECT_EQ(dbg_fopen_(0, 0, 0, name, 0), 0);
    EXPECT_EQ(dbg_findslot_(name), -1);
}

TEST_F(HostDebugFileTest, HostFputsReportsZeroOrNegative) {
    const char *name = path("raw.log");
    os::Stream *stream = os::fopen(name, "w");
    ASSERT_NE(stream, nullptr);
    // The host's own success value is 0 and carries no length, so the count that dbg_fputs_
    // returns cannot be this value passed on.
    EXPECT_EQ(os::fputs("abc", stream), 0);
    EXPECT_EQ(os::fclose(stream), 0);

    // A stream open for reading only refuses writes; the layer's streams are FILEs.
    FILE *read_only = std::fopen(name, "r");
    ASSERT_NE(read_only, nullptr);
    EXPECT_LT(os::fputs("abc", reinterpret_cast<os::Stream *>(read_only)), 0);
    (void)std::fclose(read_only);
    EXPECT_EQ(read_file(name), "abc");

    EXPECT_EQ(os::_getstdfilex(1), reinterpret_cast<os::Stream *>(stdout));
}

// Standard output sent to a file for the span of a test.
class StdoutCapture {
public:
    explicit StdoutCapture(std::string path) : path_(std::move(path)) {
        // Text buffered earlier must go to the real output; without this flush it would end up in
        // the captured file.
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_GE(::dup2(fd, STDOUT_FILENO), 0);
        ::close(fd);
    }
    // A copy would hold the same saved descriptor, and both objects would restore and close it.
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;
    ~StdoutCapture() { restore(); }

    std::string finish() {
        restore();
        return read_file(path_);
    }

private:
    void restore() {
        // A saved_ of -1 means nothing is left to undo, so the destructor does nothing after
        // finish() has already restored the output.
        if (saved_ >= 0) {
            // Captured text still in the stdio buffer must be pushed out while the descriptor
            // points at the file.
            std::fflush(stdout);
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }

    std::string path_;
    int saved_ = -1;
};

TEST_F(HostDebugFileTest, ConsoleOutputGoesToStandardOutputWithoutLineEnds) {
    // Results are stored and checked only after finish(), because a failing EXPECT prints to
    // standard output and would mix its message into the captured text.
    int32_t hello = 0;
    int32_t a = 0;
    int32_t b = 0;
    int32_t formatted = 0;
    int32_t empty = 0;
    StdoutCapture capture(path("stdout.txt"));
    hello = dbg_puts_(0, 0, 0, "hello");
    a = dbg_puts_(0, 0, 0, "a");
    b = dbg_puts_(0, 0, 0, "b");
    formatted = dbg_printf_(0, 0, 0, "[%d:%s]", 42, "x");
    empty = dbg_printf_(0, 0, 0, "%s", "");
    const std::string out = capture.finish();
    EXPECT_EQ(hello, 5);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(formatted, 6);
    EXPECT_EQ(empty, 0);
    EXPECT_EQ(out, "helloab[42:x]");
}

}  // namespace
}  // namespace marlit
