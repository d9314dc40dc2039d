/*
 * Checks the QKTimer functions against a fake system clock that the tests set by hand. Start
 * stores the current reading as a mark, and Stop returns the reading minus the mark and adds it to
 * the elapsed total. Readings count a million per whole second in 32 bits, so marks, intervals and
 * totals wrap modulo 2^32. The fake also logs the system calls, which shows how often the clock is
 * asked.
 */
#include "host/fake/fake_os.h"
#include "host/host.h"
#include "marlit_platform.h"
#include "platform/platform.h"

namespace marlit {
namespace {

using TimerTest = fake::FakeOsTest;

TEST_F(TimerTest, InitClearsAllFieldsResetKeepsSpare) {
    QKTimer t{1, 2, 3};
    QKTimer_Init(&t);
    EXPECT_EQ(t.start, 0U);
    EXPECT_EQ(t.elapsed, 0U);
    EXPECT_EQ(t.spare, 0U);

    t = {1, 2, 3};
    QKTimer_Reset(&t);
    EXPECT_EQ(t.start, 0U);
    EXPECT_EQ(t.elapsed, 0U);
    EXPECT_EQ(t.spare, 3U);
    EXPECT_TRUE(fake::calls.empty()) << "clearing a record reads no clock";
}

TEST_F(TimerTest, SecondsClockConvertsTheSystemTime) {
    struct Case {
        int64_t unix_seconds;
        uint64_t seconds;
        uint32_t reading;
    };
    // The reading is seconds * 1000000 modulo 2^32: 4295000000 - 4294967296 leaves 32704. For -1
    // the wrapped tick count 2^64 - 10^7 divided by 10^7 gives 1844674407369 seconds.
    const Case cases[] = {
        {0, 0, 0},
        {1, 1, 1000000},
        {1000000000, 1000000000, 2764472320U},  // 10^15 mod 2^32
        {4294, 4294, 4294000000U},
        {4295, 4295, 32704},
        // Before 1970 the unsigned subtraction wraps instead of going negative.
        {-1, (0 - 10000000ULL) / 10000000ULL, 2575025216U},
    };
    for (const Case &c : cases) {
        fake::set_clock_seconds(c.unix_seconds);
        uint64_t stored = 0;
        EXPECT_EQ(_QKTimer_ImplGetSeconds(&stored), c.seconds) << c.unix_seconds;
        EXPECT_EQ(stored, c.seconds) << c.unix_seconds;
        EXPECT_EQ(_QKTimer_ImplGetTime(), c.reading) << c.unix_seconds;
    }
}

TEST_F(TimerTest, PartsOfASecondAreDropped) {
    // The clock counts 10000000 ticks a second, so this is one tick short of four seconds past the
    // zero point and must read as 3.
    fake::clock.file_time = 116444736000000000ULL + 3 * 10000000ULL + 9999999ULL;
    EXPECT_EQ(_QKTimer_ImplGetSeconds(nullptr), 3U);
}

TEST_F(TimerTest, EachReadingQueriesTheClockOnce) {
    const std::vector<std::string> one_reading = {"GetSystemTime", "SystemTimeToFileTime"};
    QKTimer t{};
    QKTimer_Start(&t);
    EXPECT_EQ(fake::calls, one_reading);
    // The log accumulates, so it is emptied before the next reading is checked.
    fake::calls.clear();
    QKTimer_Stop(&t);
    EXPECT_EQ(fake::calls, one_reading);
    fake::calls.clear();
    _QKTimer_ImplGetTime();
    EXPECT_EQ(fake::calls, one_reading);
}

// Runs Start at one clock second and Stop at another, from a given total.
uint32_t measure(int64_t start_second, int64_t stop_second, uint32_t elapsed_before = 0) {
    // 77 is a marker that shows Start and Stop leave the spare field alone.
    QKTimer t{0, elapsed_before, 77};
    fake::set_clock_seconds(start_second);
    QKTimer_Start(&t);
    fake::set_clock_seconds(stop_second);
    const uint32_t interval = QKTimer_Stop(&t);
    EXPECT_EQ(t.spare, 77U);
    // This sum wraps in 32 bits just as the total does.
    EXPECT_EQ(t.elapsed, elapsed_before + interval);
    return t.elapsed;
}

TEST_F(TimerTest, IntervalsAreWholeSecondsModuloTwoToThe32) {
    struct Case {
        const char *name;
        int64_t start;
        int64_t stop;
        uint32_t before;
        uint32_t elapsed;
    };
    // Unsigned subtraction keeps an interval right when the reading wraps: from 4294000000 to
    // 32704 is 1000000. An interval of 4295 seconds is itself too long and comes out as 32704.
    const Case cases[] = {
        {"three seconds", 100, 103, 0, 3000000},
        {"same second adds nothing", 100, 100, 5, 5},
        {"reading wraps between 4294 and 4295", 4294, 4295, 0, 1000000},
        {"4294 seconds are exact", 10, 4304, 0, 4294000000U},
        {"4295 seconds wrap", 10, 4305, 0, 32704},
        {"total wraps", 0, 1, 4294000000U, 32704},
        {"clock of 10^9 seconds", 1000000000, 1000000002, 0, 2000000},
        {"clock before 1970", -3, -1, 0, 2000000},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(measure(c.start, c.stop, c.before), c.elapsed) << c.name;
    }
}

TEST_F(TimerTest, RecordHasNoRunningState) {
    QKTimer t{};
    QKTimer_Init(&t);
    fake::set_clock_seconds(2);
    // Stop on a just-cleared record adds the reading itself.
    EXPECT_EQ(QKTimer_Stop(&t), 2000000U);
    EXPECT_EQ(t.elapsed, 2000000U);

    // One Start, then Stops at T + 1 and T + 2: both measure from the same mark.
    QKTimer_Init(&t);
    fake::set_clock_seconds(50);
    // Start returns whole seconds, while the mark it stores and the result of Stop are in
    // millionths.
    EXPECT_EQ(QKTimer_Start(&t), 50U);
    fake::set_clock_seconds(51);
    EXPECT_EQ(QKTimer_Stop(&t), 1000000U);
    fake::set_clock_seconds(52);
    EXPECT_EQ(QKTimer_Stop(&t), 2000000U);
    // Stop neither moves nor clears the mark, so the first second is counted twice: 1000000 +
    // 2000000.
    EXPECT_EQ(t.elapsed, 3000000U);
    EXPECT_EQ(t.start, 50000000U);

    // A second Start simply moves the mark.
    fake::set_clock_seconds(60);
    QKTimer_Start(&t);
    fake::set_clock_seconds(61);
    QKTimer_Start(&t);
    fake::set_clock_seconds(62);
    EXPECT_EQ(QKTimer_Stop(&t), 1000000U);
}

TEST_F(TimerTest, StartReturnsLowWordOfTheSecondsClock) {
    // 0x100000005 seconds do not fit in 32 bits; the cut leaves 5.
    fake::set_clock_seconds(0x100000005LL);
    QKTimer t{};
    EXPECT_EQ(QKTimer_Start(&t), 5U);
}

}  // namespace
}  // namespace marlit
