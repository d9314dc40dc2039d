#include <gtest/gtest.h>

#include <ctime>

#include "host/host.h"
#include "marlit_platform.h"
#include "platform/platform.h"

namespace marlit {
namespace {

uint64_t ticks_of(const os::FILETIME &ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32U) | ft.dwLowDateTime;
}

TEST(HostClockTest, SecondsClockAgreesWithTime) {
    const auto before = static_cast<uint64_t>(::time(nullptr));
    uint64_t stored = 0;
    const uint64_t seconds = _QKTimer_ImplGetSeconds(&stored);
    const auto after = static_cast<uint64_t>(::time(nullptr));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    EXPECT_EQ(stored, seconds);
}

TEST(HostClockTest, SystemTimeIsValidUtc) {
    os::SYSTEMTIME now{};
    os::GetSystemTime(&now);
    const time_t t = ::time(nullptr);
    tm utc{};
    gmtime_r(&t, &utc);
    EXPECT_EQ(now.wYear, utc.tm_year + 1900);
    EXPECT_GE(now.wMonth, 1);
    EXPECT_LE(now.wMonth, 12);
    EXPECT_LT(now.wMilliseconds, 1000);
    EXPECT_LT(now.wDayOfWeek, 7);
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
