// Internals of the Linux host layer shared by its files or reached by its
// tests: the settings, the locks' fork count, the registry store's settling
// rule and file calls, and the clock's calendar arithmetic. The registry file
// format itself is src/regfile/.
#ifndef MARLIT_HOST_LINUX_LINUX_H
#define MARLIT_HOST_LINUX_LINUX_H

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "host/host.h"
#include "regfile.h"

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

// What the store asks of the file system and the clock, each as the system
// call of that name does it (-1 and errno on failure): store_file.cpp hands
// them to the system, and a test links a scripted file in their place.
int store_stat(const char *path, struct stat *st);
int store_open(const char *path);  // read-only
int store_fstat(int fd, struct stat *st);
ssize_t store_pread(int fd, void *into, size_t size, off_t at);
void store_close(int fd);
timespec store_now();  // CLOCK_REALTIME

// Whether a file whose newest timestamp (modification or change) is `newest`
// can be told, by its timestamps alone, from the same file written again
// after `now`: a timestamp is coarser than the writes it stamps, so one that
// is not older than the clock's tick and the file system's granularity may be
// shared with a later write. Whole-second timestamps (both nanosecond parts
// zero) suggest a file system that keeps no finer ones.
bool timestamps_settled(const struct timespec &mtime, const struct timespec &ctime,
                        const struct timespec &now);

// How many keys may be open at once (registry.cpp).
inline constexpr uint32_t kMaxOpenKeys = 65536;

// ---- Registry snapshots (snapshot.cpp) ----

// What proves a file unchanged.
struct Stamp {
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtime;
    timespec ctime;
};

inline Stamp stamp_of(const struct stat &st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

inline bool same_file(const Stamp &a, const Stamp &b) { return a.dev == b.dev && a.ino == b.ino; }

inline bool same_stamp(const Stamp &a, const Stamp &b) {
    const auto same_time = [](const timespec &x, const timespec &y) {
        return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
    };
    return same_file(a, b) && a.size == b.size && same_time(a.mtime, b.mtime) &&
           same_time(a.ctime, b.ctime);
}

// A key: root and folded path (an offset into the units pool). Every key
// above a section is a key too, so a path may be a prefix of a longer one's.
// Its values are entered in the value table when it is first opened, from
// its sections (`first` to `last`, places in the section table + 1; 0: none).
// A key's path is its parent's, a backslash and its own name: only the name
// is kept (folded), so that a regedit export's keys keep a fifth of the
// units that whole paths took.
struct KeyEntry {
    uint32_t hash;
    uint32_t parent;  // its place in the key table + 1; 0 for a root
    uint32_t name;    // where its folded name lies in the units
    uint16_t units;   // of the whole path
    uint16_t name_units;
    uint8_t root;
    bool entered;  // its values are in the value table
    uint32_t first;
    uint32_t last;
    uint32_t values;  // lines of values in its sections
};

// A section of the file: the bytes from its line to the next section's, and
// the next section of the same key (its place + 1; 0: none).
struct Section {
    uint32_t begin;
    uint32_t end;
    uint32_t next;
};

struct ValueSlot;

// One version of the file, checked whole: it lives at the start of its own
// mapping, followed by its tables and pools, and keeps the file's bytes.
// Its keys never change once checked; a key's values are entered, under the
// store's lock, when the key is first opened. What every lookup reads comes
// first: the stamp that the stat is compared with, then where the values are.
struct Snapshot {
    Stamp stamp;
    bool confirmed;  // read once its timestamps had settled
    ValueSlot *slots;
    uint32_t slot_mask;
    uint32_t probe_lines;  // no value lies further from its home slot, itself included
    uint8_t *records;
    uint32_t records_used;
    uint32_t records_cap;
    KeyEntry *keys;       // in the order they were found
    uint32_t *key_index;  // key_mask + 1 slots: a key's place in `keys` + 1, or 0
    uint32_t key_mask;
    uint32_t keys_used;
    uint16_t *units;
    uint32_t units_used;
    uint32_t units_cap;
    void *base;
    size_t mapped;
    uint32_t holders;  // open keys that answer from it; the store's, under its lock
    // Only for entering a key's values, the first time it is opened: after
    // what every open and close touches.
    Section *sections;
    uint32_t sections_used;
    uint32_t sections_cap;
    const uint8_t *text;  // the file's bytes: its header line, then its sections' values
    bool utf16;
    size_t table_bytes;   // from the snapshot's start through its value table
    uint32_t header_end;  // where the header line ends in them
    void *text_base;      // the mapping that holds them, when the snapshot owns it
    size_t text_mapped;
};

// FNV-1a over pairs of units, mixed down to the low bits: a product never
// carries high bits down, so the mixing brings every bit to the low ones
// that pick a table slot.
inline uint32_t hash_units(uint32_t seed, const uint16_t *units, uint32_t n) {
    uint32_t h = 2166136261U ^ seed;
    uint32_t i = 0;
    for (; i + 1 < n; i += 2) {
        h = (h ^ (units[i] | static_cast<uint32_t>(units[i + 1]) << 16U)) * 16777619U;
    }
    if (i < n) h = (h ^ units[i]) * 16777619U;
    h ^= h >> 16U;
    h *= 0x85EBCA6BU;
    h ^= h >> 13U;
    h *= 0xC2B2AE35U;
    return h ^ (h >> 16U);
}

// A key path's hash: FNV-1a a unit at a time, so that a key's state goes on
// from its parent's (a key is entered by its name alone), then mixed as
// hash_units is.
inline uint32_t key_state(uint32_t state, const uint16_t *units, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) state = (state ^ units[i]) * 16777619U;
    return state;
}
inline uint32_t key_start(uint32_t root) { return 2166136261U ^ root; }
inline uint32_t key_hash(uint32_t state) {
    uint32_t h = state;
    h ^= h >> 16U;
    h *= 0x85EBCA6BU;
    h ^= h >> 13U;
    h *= 0xC2B2AE35U;
    return h ^ (h >> 16U);
}

// Fresh zero-filled memory of at least `bytes`, or null; what to unmap is
// set in *base and *base_bytes. The first `huge_bytes`, when there are
// enough of them, are aligned for huge pages and advised to have them.
// With `advise_huge` false they are aligned only, for advice given later;
// with `populate`, memory that will all be written is had in one call.
void *map_memory(size_t bytes, size_t huge_bytes, size_t *base_bytes, void **base,
                 bool advise_huge = true, bool populate = false);

// Checks file bytes whole into a new snapshot of their keys; null when they
// are malformed or there is no memory for it (*malformed tells which). The
// snapshot answers from the bytes: with `owned` (the mapping `owned_bytes`
// long that holds them) it unmaps them with itself, else the caller keeps
// them while it is used.
Snapshot *parse_snapshot(const uint8_t *bytes, size_t size, const Stamp &stamp, bool confirmed,
                         bool *malformed, void *owned = nullptr, size_t owned_bytes = 0);
void unmap_snapshot(Snapshot *s);

// Enters the values of `key` in the value table, from its sections, unless
// they are there already. Under the store's lock: a query reads the table.
void enter_values(Snapshot &s, uint32_t key);

// The key's slot in the key table, or -1. `path` is folded.
int64_t find_key(const Snapshot &s, regfile::Root root, const uint16_t *path, uint32_t units);

// Writes the folded path of `key` (its units long) to `out`.
void key_path(const Snapshot &s, uint32_t key, uint16_t *out);

// A value as a lookup sees it, wherever it is kept.
struct Value {
    uint32_t type;
    uint32_t size;
    const uint8_t *data;
};

// Whether `key` has the value `name` (folded; `hash` is hash_units(key,
// name, units)); then *value is it.
bool find_value(const Snapshot &s, uint32_t key, uint32_t hash, const uint16_t *name,
                uint32_t units, Value *value);

// Starts fetching the first `lines` slots from the home of `hash` in a table
// of `slots` (`mask` + 1 of them). A prefetch never faults, so the table
// need not still exist.
void prefetch_value(const ValueSlot *slots, uint32_t mask, uint32_t lines, uint32_t hash);

// ---- Reading the registry file (store_read.cpp) ----

enum class ReadOutcome : uint8_t {
    kGood,        // `snapshot` is new and good
    kBad,         // read whole, but malformed
    kChanged,     // the file changed while it was read
    kUnsettled,   // changed too recently to be read
    kUnreadable,  // cannot be opened or read, is too large, or no memory
    kGone,        // nothing in the path, or not a regular file
};

struct FileRead {
    ReadOutcome outcome;
    Snapshot *snapshot;
    Stamp stamp;
    bool settled;
    int file;  // with a good snapshot: the file, still open; else -1
};

// One version of the file at `path`, read whole and parsed. `good` is the
// stamp of the good snapshot's file, or null: a version of that same file,
// or any version while there is no good one, is read only once its
// timestamps have settled; another file is read at once, twice alike while
// its timestamps are unsettled. A read that saw the file change is repeated
// a few times.
FileRead read_file(const char *path, const Stamp *good);

// How long a lookup with no good version waits for a file whose timestamps
// have not settled before it answers that there are no keys, in ns.
int64_t settle_wait_bound(const Stamp &stamp);

// Nothing in the path, by a stat's or open's errno.
bool gone(int error);
// Not larger than a registry file may be.
bool small_enough(const struct stat &st);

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
