// Internals of the Linux host layer shared by its files or reached by its
// tests: the settings, the locks' fork count, the registry store's settling
// rule and the clock's calendar arithmetic. The registry file format itself
// is src/regfile/.
#ifndef MARLIT_HOST_LINUX_LINUX_H
#define MARLIT_HOST_LINUX_LINUX_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace marlit::host {

// ---- Settings ----

enum class Setting : uint8_t {
    kRegistry,  // MARLIT_REGISTRY
    kCodePage,  // MARLIT_CODEPAGE
};

// The setting's text as secure_getenv gives it now, or null. A change made
// with setenv, putenv, unsetenv or clearenv, by pointing environ elsewhere, or
// by rewriting the variable's own entry, is seen at the next call.
const char *setting(Setting which);

// ---- Locks ----

// How many times this process has been the child of a fork since the library
// was loaded (forks before the first lock was taken not counted): state that
// a thread of the parent left half done is told apart by it.
extern std::atomic<uint32_t> g_forks_seen;
inline uint32_t forks_seen() { return g_forks_seen.load(std::memory_order_relaxed); }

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

}  // namespace marlit::host

#endif  // MARLIT_HOST_LINUX_LINUX_H
