#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "host/host.h"
#include "host/linux/linux.h"
#include "marlit_platform.h"
#include "platform/platform.h"

namespace marlit {
namespace {

// The clock the host layer reads. Not time(): glibc answers that from the
// coarse clock, which can still show the previous second for a few
// milliseconds after the real-time clock has passed it.
time_t realtime_seconds() {
    timespec now{};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

uint64_t ticks_of(const os::FILETIME &ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32U) | ft.dwLowDateTime;
}

TEST(HostClockTest, SecondsClockAgreesWithTime) {
    const auto before = static_cast<uint64_t>(realtime_seconds());
    uint64_t stored = 0;
    const uint64_t seconds = _QKTimer_ImplGetSeconds(&stored);
    const auto after = static_cast<uint64_t>(realtime_seconds());
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    EXPECT_EQ(stored, seconds);
}

// The first reading of a day works the date out, later ones reuse it; both
// must give the C library's breakdown of the same second.
TEST(HostClockTest, SystemTimeIsTheUtcBreakdownOfTheClock) {
    for (int reading = 0; reading < 3; ++reading) {
        os::SYSTEMTIME now{};
        time_t before = 0;
        time_t after = 0;
        do {
            before = realtime_seconds();
            os::GetSystemTime(&now);
            after = realtime_seconds();
        } while (before != after);
        tm utc{};
        ASSERT_NE(gmtime_r(&before, &utc), nullptr);
        EXPECT_EQ(now.wYear, utc.tm_year + 1900);
        EXPECT_EQ(now.wMonth, utc.tm_mon + 1);
        EXPECT_EQ(now.wDay, utc.tm_mday);
        EXPECT_EQ(now.wDayOfWeek, utc.tm_wday);
        EXPECT_EQ(now.wHour, utc.tm_hour);
        EXPECT_EQ(now.wMinute, utc.tm_min);
        EXPECT_EQ(now.wSecond, utc.tm_sec);
        EXPECT_LT(now.wMilliseconds, 1000);
    }
}

// The date is worked out on the first reading of a day and reused after it;
// a reading past midnight, or before it when the clock is set back, must show
// its own day. The last millisecond of a day still belongs to it.
TEST(HostClockTest, SystemTimeShowsTheDayOfEachReadingAcrossMidnight) {
    const time_t kNewYear2000 = 946684800;
    const time_t kLeapDay2000 = 951782400;
    const time_t kMarch2000 = 951868800;
    const time_t readings[] = {
        kNewYear2000 - 1, kNewYear2000, kNewYear2000 + 1, kLeapDay2000 - 1, kLeapDay2000,
        kMarch2000 - 1,   kMarch2000,   kMarch2000 - 1,   kNewYear2000 - 1, kNewYear2000 - 2,
    };
    for (const time_t seconds : readings) {
        os::SYSTEMTIME got{};
        host::system_time_at(timespec{seconds, 999999999}, &got);
        tm utc{};
        ASSERT_NE(gmtime_r(&seconds, &utc), nullptr);
        EXPECT_EQ(got.wYear, utc.tm_year + 1900) << seconds;
        EXPECT_EQ(got.wMonth, utc.tm_mon + 1) << seconds;
        EXPECT_EQ(got.wDay, utc.tm_mday) << seconds;
        EXPECT_EQ(got.wDayOfWeek, utc.tm_wday) << seconds;
        EXPECT_EQ(got.wHour, utc.tm_hour) << seconds;
        EXPECT_EQ(got.wMinute, utc.tm_min) << seconds;
        EXPECT_EQ(got.wSecond, utc.tm_sec) << seconds;
        EXPECT_EQ(got.wMilliseconds, 999) << seconds;
    }
}

// The breakdown must agree with the C library's for every instant; leap days,
// the century years (1900 and 2100 are not leap years, 1600 and 2000 are)
// and instants before 1970 are where calendar arithmetic goes wrong.
TEST(HostClockTest, BreakdownAgreesWithGmtime) {
    std::vector<int64_t> instants;
    const int64_t kDay = 86400;
    // Around midnight of 28 February to 2 March of every fourth year, and of
    // each century year, from 1600 to 2400.
    for (int year = 1600; year <= 2400; ++year) {
        if (year % 4 != 0) continue;
        tm feb28{};
        feb28.tm_year = year - 1900;
        feb28.tm_mon = 1;
        feb28.tm_mday = 28;
        const int64_t start = ::timegm(&feb28);
        for (int64_t d = 0; d < 3; ++d) {
            for (const int64_t s : {-1, 0, 1, 43200}) instants.push_back(start + d * kDay + s);
        }
    }
    // Year and day ends near 1970, and a wide pseudo-random spread from year
    // 1 to year 9999.
    for (const int64_t s :
         {INT64_C(-1), INT64_C(0), INT64_C(1), INT64_C(31535999), INT64_C(31536000),
          INT64_C(951782399), INT64_C(951868800), INT64_C(4107542399), INT64_C(4107542400)}) {
        instants.push_back(s);
    }
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    const int64_t first = INT64_C(-62135596800);  // 0001-01-01
    const int64_t span = INT64_C(253402300800) - first;
    for (int i = 0; i < 200000; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        instants.push_back(first +
                           static_cast<int64_t>((state >> 11U) % static_cast<uint64_t>(span)));
    }

    for (const int64_t s : instants) {
        const auto t = static_cast<time_t>(s);
        tm expected{};
        ASSERT_NE(::gmtime_r(&t, &expected), nullptr) << s;
        const host::UtcTime got = host::utc_from_seconds(s);
        ASSERT_EQ(got.year, expected.tm_year + 1900LL) << s;
        ASSERT_EQ(got.month, static_cast<uint32_t>(expected.tm_mon + 1)) << s;
        ASSERT_EQ(got.day, static_cast<uint32_t>(expected.tm_mday)) << s;
        ASSERT_EQ(got.day_of_week, static_cast<uint32_t>(expected.tm_wday)) << s;
        ASSERT_EQ(got.hour, static_cast<uint32_t>(expected.tm_hour)) << s;
        ASSERT_EQ(got.minute, static_cast<uint32_t>(expected.tm_min)) << s;
        ASSERT_EQ(got.second, static_cast<uint32_t>(expected.tm_sec)) << s;
    }
}

TEST(HostClockTest, FileTimesOfKnownDates) {
    struct Case {
        os::SYSTEMTIME time;
        uint64_t ticks;
    };
    const Case cases[] = {
        {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
        {{1601, 1, 1, 1, 0, 0, 0, 1}, 10000},
        {{1601, 1, 1, 2, 0, 0, 0, 0}, 864000000000ULL},
        {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ULL},
        {{1970, 1, 4, 1, 0, 0, 1, 0}, 116444736010000000ULL},
        {{2001, 9, 0, 9, 1, 46, 40, 0}, 116444736000000000ULL + 1000000000ULL * 10000000ULL},
        {{2000, 3, 3, 1, 0, 0, 0, 0}, 116444736000000000ULL + 951868800ULL * 10000000ULL},
        {{2000, 2, 2, 29, 23, 59, 59, 999},
         116444736000000000ULL + 951868799ULL * 10000000ULL + 9990000ULL},
        {{1900, 3, 4, 1, 0, 0, 0, 0}, 116444736000000000ULL - 2203891200ULL * 10000000ULL},
        {{2100, 3, 1, 1, 0, 0, 0, 0}, 116444736000000000ULL + 4107542400ULL * 10000000ULL},
    };
    for (const Case &c : cases) {
        os::FILETIME ft{};
        EXPECT_EQ(os::SystemTimeToFileTime(&c.time, &ft), 1) << c.time.wYear;
        EXPECT_EQ(ticks_of(ft), c.ticks)
            << c.time.wYear << "-" << c.time.wMonth << "-" << c.time.wDay;
    }
}

TEST(HostClockTest, InvalidRecordsAreRefusedAndLeaveTheFileTime) {
    const os::SYSTEMTIME bad[] = {
        {1600, 12, 0, 31, 0, 0, 0, 0}, {2001, 13, 0, 1, 0, 0, 0, 0},   {2001, 0, 0, 1, 0, 0, 0, 0},
        {2001, 2, 0, 29, 0, 0, 0, 0},  {1900, 2, 0, 29, 0, 0, 0, 0},   {2001, 4, 0, 31, 0, 0, 0, 0},
        {2001, 1, 0, 0, 0, 0, 0, 0},   {2001, 1, 0, 1, 24, 0, 0, 0},   {2001, 1, 0, 1, 0, 60, 0, 0},
        {2001, 1, 0, 1, 0, 0, 60, 0},  {2001, 1, 0, 1, 0, 0, 0, 1000},
    };
    for (const os::SYSTEMTIME &t : bad) {
        os::FILETIME ft{7, 9};
        EXPECT_EQ(os::SystemTimeToFileTime(&t, &ft), 0)
            << t.wYear << "-" << t.wMonth << "-" << t.wDay;
        EXPECT_EQ(ft.dwLowDateTime, 7U);
        EXPECT_EQ(ft.dwHighDateTime, 9U);
    }
}

TEST(HostModuleTest, DisablingThreadNotificationsSucceeds) {
    int marker = 0;
    EXPECT_NE(os::DisableThreadLibraryCalls(&marker), 0);
}

}  // namespace
}  // namespace marlit
