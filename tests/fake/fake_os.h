// A scriptable stand-in for marlit::os, linked into the unit tests in place of
// the host layer. Each area keeps its script in a plain struct that a test
// assigns; every call is appended to `calls` in the order made.
#ifndef MARLIT_TESTS_FAKE_OS_H
#define MARLIT_TESTS_FAKE_OS_H

#include <gtest/gtest.h>

#include <cstdint>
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
