// Internals shared by the Linux host layer: the registry file parser, and the
// UTF-8 and UTF-16 conversions that the code pages, the parser and file
// deletion share.
#ifndef MARLIT_HOST_LINUX_LINUX_H
#define MARLIT_HOST_LINUX_LINUX_H

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace marlit::host {

// ---- Registry file (Windows registry-editor export format) ----

// Longest key path (below its root) and value name, in UTF-16 units; a file
// holding a longer one is malformed.
inline constexpr uint32_t kMaxKeyPath = 512;
inline constexpr uint32_t kMaxValueName = 1024;
// A larger registry file counts as missing.
inline constexpr size_t kMaxRegistryFile = size_t{64} * 1024 * 1024;

// The predefined roots that may head a key section.
enum class Root : uint8_t {
    kClassesRoot,
    kCurrentUser,
    kLocalMachine,
    kUsers,
    kCurrentConfig,
};

// What the parser reports. Every member may be null. Paths and names are
// UTF-16, not terminated; a path has no root and no leading backslash.
struct RegistryVisitor {
    void *context;
    // A key section starts; returns whether its values are wanted.
    bool (*key)(void *context, Root root, const uint16_t *path, uint32_t units);
    // A value of a wanted key; returns where its data goes (up to *capacity
    // bytes), or null to skip it.
    uint8_t *(*value_start)(void *context, const uint16_t *name, uint32_t units,
                            uint32_t *capacity);
    // The end of a value that value_start took: its type and its full size,
    // which may exceed the capacity (then only the capacity was written).
    void (*value_end)(void *context, uint32_t type, uint32_t size);
};

// The first error of a file, if any: 1-based line and a short English text,
// and the 1-based column (in characters) where the parser stopped.
struct ParseResult {
    bool ok;
    uint32_t line;
    const char *message;
    uint32_t column = 0;
};

// Parses a whole registry file held in memory. Never reads outside
// [data, data + size); a visitor's calls made before an error stand.
ParseResult parse_registry(const uint8_t *data, size_t size, const RegistryVisitor *visitor);

// Whether a file whose newest timestamp (modification or change) is `newest`
// can be told, by its timestamps alone, from the same file written again
// after `now`: a timestamp is coarser than the writes it stamps, so one that
// is not older than the clock's tick and the file system's granularity may be
// shared with a later write. Whole-second timestamps (both nanosecond parts
// zero) suggest a file system that keeps no finer ones.
bool timestamps_settled(const struct timespec &mtime, const struct timespec &ctime,
                        const struct timespec &now);

// ---- Text ----

// Decodes one UTF-8 sequence at text[*i], i < size, and advances *i past it.
// A malformed sequence (truncated, overlong, a surrogate, above U+10FFFF)
// sets *bad and gives U+FFFD, with *i at the first byte that did not belong.
uint32_t next_utf8(const uint8_t *text, size_t size, size_t *i, bool *bad);

// Strict UTF-16 to UTF-8: a lone surrogate fails. Writes at most `capacity`
// bytes and nothing on failure; returns the byte count, or -1 on failure or
// when the result does not fit. With a null `out` it only measures.
int64_t utf16_to_utf8(const uint16_t *wide, size_t units, char *out, size_t capacity);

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
