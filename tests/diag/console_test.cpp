/*
 * Checks dbg_puts_ and dbg_printf_ against a fake platform whose stream results the tests can set.
 * A test makes the calls, then compares the returned count with the log in fake::calls and the
 * text collected in the fake console. Logs are compared whole, so an extra platform call fails a
 * test just as a missing one does.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/fake/fake_os.h"
#include "marlit_platform.h"

namespace marlit {
namespace {

using Calls = std::vector<std::string>;
using ConsoleTest = fake::FakeOsTest;

TEST_F(ConsoleTest, PutsCountsTheTextWhenThePlatformReportsZero) {
    struct Case {
        int32_t fputs_result;
        const char *text;
        int32_t expected;
    };
    const Case cases[] = {
        {0, "hello", 5},
        {3, "hello", 3},
        {-1, "hello", 0},
        {0, "", 0},
    };
    for (const Case &c : cases) {
        // Without the reset, the log and the written text of earlier rows would still be there,
        // and the exact comparisons below would fail from the second row on.
        fake::reset();
        fake::streams.fputs_result = c.fputs_result;
        EXPECT_EQ(dbg_puts_(0, 0, 0, c.text), c.expected) << c.fputs_result << " " << c.text;
        EXPECT_EQ(fake::calls, (Calls{"_getstdfilex(1)", "fputs"}));
        EXPECT_EQ(fake::streams.console.written, c.fputs_result < 0 ? "" : c.text);
    }
}

TEST_F(ConsoleTest, PutsAddsNoLineEnd) {
    EXPECT_EQ(dbg_puts_(7, 8, 9, "a"), 1);
    EXPECT_EQ(dbg_puts_(UINTPTR_MAX, 0, 0, "b"), 1);
    EXPECT_EQ(fake::streams.console.written, "ab");
}

TEST_F(ConsoleTest, NullTextOrFormatMakesNoCall) {
    const char *none = nullptr;
    EXPECT_EQ(dbg_puts_(0, 0, 0, none), 0);
    EXPECT_EQ(dbg_printf_(0, 0, 0, none), 0);
    EXPECT_EQ(fake::calls, Calls{});
}

TEST_F(ConsoleTest, PrintfHandsTheArgumentsOn) {
    char expected[64];
    // The C library's own formatting is the reference: "007|ab|123456789", 16 characters.
    std::snprintf(expected, sizeof expected, "%03d|%s|%lu", 7, "ab", 123456789UL);
    EXPECT_EQ(dbg_printf_(1, 2, 3, "%03d|%s|%lu", 7, "ab", 123456789UL),
              static_cast<int32_t>(std::strlen(expected)));
    EXPECT_EQ(fake::calls, Calls{"vprintf"});
    EXPECT_EQ(fake::streams.console.written, expected);
}

TEST_F(ConsoleTest, PrintfReportsOnlyPositiveCounts) {
    EXPECT_EQ(dbg_printf_(0, 0, 0, "%s", ""), 0) << "empty output";
    for (const int32_t result : {-1, 0, 4}) {
        fake::streams.vprintf_result = result;
        EXPECT_EQ(dbg_printf_(0, 0, 0, "%d", 99), result > 0 ? result : 0) << result;
    }
    // One call for the empty string and three from the loop.
    EXPECT_EQ(fake::calls, (Calls{"vprintf", "vprintf", "vprintf", "vprintf"}));
}

}  // namespace
}  // namespace marlit
