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
// ---- Registry, code pages and file deletion (fake_registry.cpp) ----

// RegOpenKeyExW returns `open_result` and `handle`; RegQueryValueExW returns
// `query_result`, and when that is 0 reports `type`, sets the size to
// data.size() and copies as much of `data` as the size passed allows. The
// arguments of the last open and query are kept. The default finds no key,
// so that the test runner's own getenv calls, which reach ours, see nothing.
struct RegistryScript {
    int32_t open_result = 2;  // ERROR_FILE_NOT_FOUND
    uintptr_t handle = 0x5150;
    int32_t query_result = 0;
    uint32_t type = 1;  // REG_SZ
    std::vector<uint8_t> data;

    uintptr_t opened_root = 0;
    std::u16string opened_path;
    uint32_t open_options = 0;
    uint32_t open_access = 0;
    uintptr_t queried_handle = 0;
    std::u16string queried_name;
    const void *query_reserved = nullptr;
    uint32_t query_size = 0;  // the size passed in
    uint16_t first_unit_at_query = 0xFFFF;
    const uint8_t *query_buffer = nullptr;
    std::vector<uintptr_t> closed;

    // `data` as a REG_SZ holds it: UTF-16 units and a terminator.
    void set_text(const std::u16string &text);
};
extern RegistryScript registry;

// MultiByteToWideChar widens each byte (Latin-1); WideCharToMultiByte narrows
// each unit below 0x80 to one byte and any other to `wide_unit_bytes` bytes of
// '?' (2 imitates a double-byte code page). Both follow the platform: length
// -1 includes the terminator, size 0 measures, and output that does not fit
// is written up to the size and then reported as 0.
struct CodePageScript {
    struct Call {
        uint32_t code_page;
        uint32_t flags;
        int32_t length;
        const void *out;
        int32_t out_size;
        const void *default_char;
        const void *used_default;
    };
    uint32_t wide_unit_bytes = 1;
    std::vector<Call> to_wide;
    std::vector<Call> to_narrow;
};
extern CodePageScript code_page;

// DeleteFileW returns `delete_result` and keeps each path pointer.
struct FilesScript {
    int32_t delete_result = 1;
    std::vector<const uint16_t *> deleted;
};
extern FilesScript files;

// ---- End of registry, code pages and file deletion ----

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
