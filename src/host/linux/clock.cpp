#include <array>
#include <atomic>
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
    const int64_t days = seconds >= 0 ? static_cast<int64_t>(static_cast<uint64_t>(seconds) / 86400)
                                      : floor_div(seconds, kSecondsPerDay);
    const auto second_of_day = static_cast<uint32_t>(seconds - days * kSecondsPerDay);

    // Years are counted from March on, so that the leap day is the last day
    // of a year. Every 400-year era is 146097 days long; whole eras are taken
    // off only for days that the 32-bit steps below cannot hold (before
    // year 0 or some million years on).
    int64_t z = days + kDaysFromMarchOfYearZero;
    int64_t era_years = 0;
    if (z < 0 || z >= kDaysPerEra * 7000) {
        const int64_t era = floor_div(z, kDaysPerEra);
        z -= era * kDaysPerEra;
        era_years = era * 400;
    }
    const auto day_number = static_cast<uint32_t>(z);

    // Four times the day, plus three, over the days of four centuries gives
    // the century; the same step over the 1461 days of four years, done as a
    // multiplication by 2^32 * 4 / 1461 rounded up, gives the year of the
    // century in the high half and the day of the year in the low half.
    const uint32_t n1 = 4 * day_number + 3;
    const uint32_t century = n1 / 146097;             // 0-3
    const uint32_t day_of_century = n1 % 146097 / 4;  // 0-36524
    const uint64_t p = uint64_t{2939745} * (4 * day_of_century + 3);
    const auto year_of_century = static_cast<uint32_t>(p >> 32U);         // 0-99
    const uint32_t day_of_year = static_cast<uint32_t>(p) / 2939745 / 4;  // 0 = March 1
    // March to February run 31 30 31 30 31 31 30 31 30 31 31 28/29: an affine
    // map of slope 153/5 days per month, here scaled by 2^16.
    const uint32_t n3 = 2141 * day_of_year + 197913;
    const uint32_t month_from_zero = n3 >> 16U;  // 3-14, March to February
    const bool january_or_february = day_of_year >= 306;

    UtcTime t{};
    t.year = era_years + int64_t{century} * 100 + year_of_century + (january_or_february ? 1 : 0);
    t.month = january_or_february ? month_from_zero - 12 : month_from_zero;
    t.day = (n3 & 0xFFFFU) / 2141 + 1;
    // 1970-01-01 was a Thursday.
    t.day_of_week = static_cast<uint32_t>(days + 4 - floor_div(days + 4, 7) * 7);
    t.hour = second_of_day / 3600;
    t.minute = second_of_day / 60 % 60;
    t.second = second_of_day % 60;
    return t;
}

namespace {

#if __GCC_ATOMIC_LLONG_LOCK_FREE == 2
// The date of the latest reading, so that the calendar arithmetic runs about
// once a day. One word holds the day number (plus one, so that zero-filled
// storage means none) and its date: a reader in another thread sees either
// the whole of one day's entry or the whole of another's.
std::atomic<uint64_t> latest_date;

uint64_t pack_date(uint64_t day_number, const os::SYSTEMTIME &t) {
    return (day_number + 1) | uint64_t{t.wYear} << 32U | uint64_t{t.wMonth} << 48U |
           uint64_t{t.wDay} << 52U | uint64_t{t.wDayOfWeek} << 57U;
}

void unpack_date(uint64_t packed, os::SYSTEMTIME *t) {
    t->wYear = static_cast<uint16_t>(packed >> 32U);
    t->wMonth = static_cast<uint16_t>(packed >> 48U & 0xFU);
    t->wDay = static_cast<uint16_t>(packed >> 52U & 0x1FU);
    t->wDayOfWeek = static_cast<uint16_t>(packed >> 57U & 0x7U);
}
#endif

}  // namespace

// Plain calendar arithmetic rather than gmtime_r: the C library's breakdown
// sets up its time-zone state on first use, reading TZ and /etc/localtime and
// keeping an allocation, none of which a UTC clock needs.
void system_time_at(const timespec &now, os::SYSTEMTIME *time) {
    time->wMilliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
#if __GCC_ATOMIC_LLONG_LOCK_FREE == 2
    const bool cacheable = now.tv_sec >= 0 && now.tv_sec < INT64_C(0xFFFFFFFE) * 86400;
    if (cacheable) {
        const auto seconds = static_cast<uint64_t>(now.tv_sec);
        const uint64_t day_number = seconds / 86400;
        const uint64_t date = latest_date.load(std::memory_order_relaxed);
        if ((date & 0xFFFFFFFFU) == day_number + 1) {
            unpack_date(date, time);
            const auto second_of_day = static_cast<uint32_t>(seconds - day_number * 86400);
            time->wHour = static_cast<uint16_t>(second_of_day / 3600);
            time->wMinute = static_cast<uint16_t>(second_of_day / 60 % 60);
            time->wSecond = static_cast<uint16_t>(second_of_day % 60);
            return;
        }
    }
#endif
    const UtcTime t = utc_from_seconds(static_cast<int64_t>(now.tv_sec));
    time->wYear = static_cast<uint16_t>(t.year);
    time->wMonth = static_cast<uint16_t>(t.month);
    time->wDayOfWeek = static_cast<uint16_t>(t.day_of_week);
    time->wDay = static_cast<uint16_t>(t.day);
    time->wHour = static_cast<uint16_t>(t.hour);
    time->wMinute = static_cast<uint16_t>(t.minute);
    time->wSecond = static_cast<uint16_t>(t.second);
#if __GCC_ATOMIC_LLONG_LOCK_FREE == 2
    if (cacheable && t.year <= UINT16_MAX) {
        latest_date.store(pack_date(static_cast<uint64_t>(now.tv_sec) / 86400, *time),
                          std::memory_order_relaxed);
    }
#endif
}

}  // namespace marlit::host

namespace marlit::os {

void GetSystemTime(SYSTEMTIME *time) {
    timespec now{};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    host::system_time_at(now, time);
}

namespace {

// Year % 4 first: three years in four need no division at all.
bool is_leap(uint32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

constexpr std::array<uint8_t, 12> kDaysInMonth = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr std::array<uint16_t, 12> kDaysBeforeMonth = {0,   31,  59,  90,  120, 151,
                                                       181, 212, 243, 273, 304, 334};

}  // namespace

BOOL SystemTimeToFileTime(const SYSTEMTIME *time, FILETIME *file_time) {
    const uint32_t year = time->wYear;
    const uint32_t month_index = time->wMonth - 1U;  // wraps for month 0
    if (year < 1601 || year > 30827 || month_index > 11 || time->wHour > 23 || time->wMinute > 59 ||
        time->wSecond > 59 || time->wMilliseconds > 999) {
        return 0;
    }
    const uint32_t leap_day = month_index >= 1 && is_leap(year) ? 1 : 0;  // in February or after
    const uint32_t day_index = time->wDay - 1U;
    if (day_index >= kDaysInMonth[month_index] + (month_index == 1 ? leap_day : 0)) {
        return 0;
    }
    // 1601 starts a 400-year cycle of the Gregorian calendar, so the leap days
    // before a year are plain quotients of the years since then.
    const uint32_t years = year - 1601;
    const uint32_t leap_days = years / 4 - years / 100 + years / 400;
    const uint32_t days = years * 365 + leap_days + kDaysBeforeMonth[month_index] +
                          (month_index >= 2 ? leap_day : 0) + day_index;
    const uint32_t second_of_day = time->wHour * 3600U + time->wMinute * 60U + time->wSecond;
    const uint64_t seconds = uint64_t{days} * 86400 + second_of_day;
    const uint64_t ticks = seconds * 10000000 + uint64_t{time->wMilliseconds} * 10000;
    file_time->dwLowDateTime = static_cast<uint32_t>(ticks);
    file_time->dwHighDateTime = static_cast<uint32_t>(ticks >> 32U);
    return 1;
}

}  // namespace marlit::os
