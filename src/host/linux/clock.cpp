#include <array>
#include <ctime>

#include "host/host.h"

namespace marlit::os {

void GetSystemTime(SYSTEMTIME *time) {
    timespec now{};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    (void)::gmtime_r(&now.tv_sec, &parts);
    time->wYear = static_cast<uint16_t>(parts.tm_year + 1900);
    time->wMonth = static_cast<uint16_t>(parts.tm_mon + 1);
    time->wDayOfWeek = static_cast<uint16_t>(parts.tm_wday);
    time->wDay = static_cast<uint16_t>(parts.tm_mday);
    time->wHour = static_cast<uint16_t>(parts.tm_hour);
    time->wMinute = static_cast<uint16_t>(parts.tm_min);
    time->wSecond = static_cast<uint16_t>(parts.tm_sec);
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
