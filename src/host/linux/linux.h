// Internals of the Linux host layer that its tests reach: the registry
// store's settling rule and the clock's calendar arithmetic. The registry
// file format itself is src/regfile/.
#ifndef MARLIT_HOST_LINUX_LINUX_H
#define MARLIT_HOST_LINUX_LINUX_H

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "host/host.h"

namespace marlit::host {

// ---- Registry store ----

// Whether a file whose newest timestamp (modification or change) is `newest`
// can be told, by its timestamps alone, from the same file written again
// after `now`: a timestamp is coarser than the writes it stamps, so one that
// is not older than the clock's tick and the file system's granularity may be
// shared with a later write. Whole-second timestamps (both nanosecond parts
// zero) suggest a file system that keeps no finer ones.
bool timestamps_settled(const struct timespec &mtime, const struct timespec &ctime,
                        const struct timespec &now);

// ---- Clock ----

// A UTC date and time, proleptic Gregorian, with no time-zone data involved.
struct UtcTime {
    int64_t year;
    uint32_t month;        // 1-12
    uint32_t day;          // 1-31
    uint32_t day_of_week;  // 0 = Sunday
    uint32_t hour;
    uint32_t minute;
    uint32_t second;
};

// Breaks seconds since 1970-01-01 00:00:00 UTC (negative before it) down
// into a calendar date and a time of day.
UtcTime utc_from_seconds(int64_t seconds);

// GetSystemTime at the real-time clock reading `now`. It keeps the date of
// each reading, which the next one reuses when it falls on the same day.
void system_time_at(const struct timespec &now, os::SYSTEMTIME *time);

}  // namespace marlit::host

#endif  // MARLIT_HOST_LINUX_LINUX_H
