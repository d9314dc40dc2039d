#include <array>
#include <ctime>

#include "host/host.h"
#include "host/linux/linux.h"

namespace marlit::host {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Days in a 400-year cycle of the Gregorian calendar, and from 0000-03-01 to
// 1970-01-01.
constexpr int64_t kDaysPerEra = 146097;
constexpr int64_t kDaysFromMarchOfYearZero = 719468;

// Quotient rounded down, for negative dividends too.
int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

}  // namespace

UtcTime utc_from_seconds(int64_t seconds) {
    const int64_t days = floor_div(seconds, kSecondsPerDay);
    const auto second_of_day = static_cast<uint32_t>(seconds - days * kSecondsPerDay);

    // Years are counted from March on, so the leap day is the last day of a
    // year and the months before it have a fixed length pattern. Within a
    // 400-year era, every fourth year is a leap year except the last of each
    // of the first three centuries.
    const int64_t z = days + kDaysFromMarchOfYearZero;
    const int64_t era = floor_div(z, kDaysPerEra);
    const auto day_of_era = static_cast<uint32_t>(z - era * kDaysPerEra);  // 0-146096
    const uint32_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const uint32_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);  // 0 = March 1
    // March to February run 31 30 31 30 31 31 30 31 30 31 31 28/29: five
    // months take 153 days, which this line spreads evenly.
    const uint32_t month_from_march = (5 * day_of_year + 2) / 153;  // 0-11
    const uint32_t month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;

    UtcTime t{};
    t.year = era * 400 + year_of_era + (month <= 2 ? 1 : 0);
    t.month = month;
    t.day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
    // 1970-01-01 was a Thursday.
    t.day_of_week = static_cast<uint32_t>(days - floor_div(days + 4, 7) * 7 + 4);
    t.hour = second_of_day / 3600;
    t.minute = second_of_day / 60 % 60;
    t.second = second_of_day % 60;
    return t;
}

}  // namespace marlit::host

namespace marlit::os {

// Plain calendar arithmetic rather than gmtime_r: the C library's breakdown
// sets up its time-zone state on first use, reading TZ and /etc/localtime and
// keeping an allocation, none of which a UTC clock needs.
void GetSystemTime(SYSTEMTIME *time) {
    timespec now{};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    const host::UtcTime t = host::utc_from_seconds(static_cast<int64_t>(now.tv_sec));
    time->wYear = static_cast<uint16_t>(t.year);
    time->wMonth = static_cast<uint16_t>(t.month);
    time->wDayOfWeek = static_cast<uint16_t>(t.day_of_week);
    time->wDay = static_cast<uint16_t>(t.day);
    time->wHour = static_cast<uint16_t>(t.hour);
    time->wMinute = static_cast<uint16_t>(t.minute);
    time->wSecond = static_cast<uint16_t>(t.second);
    time->wMilliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
}

namespace {

bool is_leap(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

constexpr std::array<uint32_t, 12> kDaysBeforeMonth = {0,   31,  59,  90,  120, 151,
                                                       181, 212, 243, 273, 304, 334};

uint32_t days_in_month(uint32_t year, uint32_t month) {
    if (month == 2) {
        return is_leap(year) ? 29 : 28;
    }
    return month == 4 || month == 6 || month == 9 || month == 11 ? 30 : 31;
}

}  // namespace

BOOL SystemTimeToFileTime(const SYSTEMTIME *time, FILETIME *file_time) {
    const uint32_t year = time->wYear;
    const uint32_t month = time->wMonth;
    if (year < 1601 || year > 30827 || month < 1 || month > 12 || time->wDay < 1 ||
        time->wDay > days_in_month(year, month) || time->wHour > 23 || time->wMinute > 59 ||
        time->wSecond > 59 || time->wMilliseconds > 999) {
        return 0;
    }
    // 1601 starts a 400-year cycle of the Gregorian calendar, so the leap days
    // before a year are plain quotients of the years since then.
    const uint64_t years = year - 1601;
    uint64_t days = years * 365 + years / 4 - years / 100 + years / 400;
    days += kDaysBeforeMonth[month - 1] + (month > 2 && is_leap(year) ? 1 : 0);
    days += time->wDay - 1U;
    const uint64_t seconds = ((days * 24 + time->wHour) * 60 + time->wMinute) * 60 + time->wSecond;
    const uint64_t ticks = (seconds * 1000 + time->wMilliseconds) * 10000;
    file_time->dwLowDateTime = static_cast<uint32_t>(ticks);
    file_time->dwHighDateTime = static_cast<uint32_t>(ticks >> 32U);
    return 1;
}

}  // namespace marlit::os
