// The registry on Linux: a read-only store kept in one text file in the
// registry editor's export format (docs/registry.md). Its path is
// $MARLIT_REGISTRY, else <sysconfdir>/marlit/registry.reg (settings.cpp).
//
// The file is parsed into a snapshot (snapshot.cpp). A key is opened against
// the last good snapshot; its first query, and each query of a predefined
// root, compares one stat of the path with the snapshot's file (device,
// inode, size, and both timestamps to the nanosecond), and the key answers
// from the snapshot that query found for as long as it is open.
//
// Lookups answer from the last good snapshot: the newest one read whole,
// twice alike where its timestamps were too recent to tell a later write by,
// and parsed without error. File timestamps are coarser than writes, so a
// version whose newest timestamp is not yet settled (host::timestamps_settled)
// may still be written to under the same stamp:
// - a new file in the path (a rename, or a delete and create) is read at
//   once, and is good at once if it reads the same twice and parses; if its
//   stamp was that recent, it is read again once it has settled;
// - a change in place (the same inode) is read only once it has settled: a
//   writer between two of its writes is never seen half done;
// - a version that is cut off, malformed, unreadable, too large or changing
//   through every read leaves the last good snapshot in use;
// - a path with nothing there, or something other than a regular file,
//   holds no keys.
//
// One lock guards the snapshots, the open keys and what the store knows of
// the file; it is never held across a stat, a read or a parse. One thread
// reads the file at a time, and the others wait for its result.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "host/host.h"
#include "host/linux/linux.h"
#include "regfile.h"

#ifndef MARLIT_SYSCONFDIR
#error "MARLIT_SYSCONFDIR must name the installed system configuration directory"
#endif

namespace marlit::host {

namespace {

// How long after a timestamp a later write may still carry the same one: a
// clock tick plus the file system's granularity, with room to spare.
constexpr int64_t kFineMargin = 50'000'000;       // ns
constexpr int64_t kCoarseMargin = 2'000'000'000;  // ns, for whole-second file systems

}  // namespace

bool timestamps_settled(const timespec &mtime, const timespec &ctime, const timespec &now) {
    const auto ns = [](const timespec &t) {
        return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    const int64_t newest = std::max(ns(mtime), ns(ctime));
    const bool whole_seconds = mtime.tv_nsec == 0 && ctime.tv_nsec == 0;
    return newest + (whole_seconds ? kCoarseMargin : kFineMargin) < ns(now);
}

}  // namespace marlit::host

namespace marlit::os {

namespace {

using host::find_key;
using host::KeyEntry;
using host::same_file;
using host::same_stamp;
using host::Snapshot;
using host::Stamp;
using host::stamp_of;
using regfile::fold_units;
using regfile::Root;

constexpr LONG ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
// Read access, with the WOW64 view bits, which mean nothing here.
constexpr uint32_t kReadAccess = KEY_READ | 0x0300U;

// Keys are opened and closed by getenv, one per call, from any number of
// threads; an open that finds every slot taken waits a while for one.
constexpr uint32_t kMaxOpenKeys = 64;
constexpr HKEY kFirstHandle = 0x100;  // handles are kFirstHandle + slot
constexpr int kSlotWaits = 1000;      // of kPause each
constexpr size_t kMaxPath = 4096;

// How often a read that saw the file change is repeated before the store
// gives up on the file for this lookup.
constexpr int kReadAttempts = 4;
// How many reads by other threads a lookup waits for before it answers from
// what the store has.
constexpr uint64_t kLoadsWaitedFor = 2;
constexpr timespec kPause = {0, 100'000};
// Nearly every lookup finds its value, or that there is none, within this
// many lines from its home slot; a line beyond those, which the stat has not
// brought in, costs more than the rest of the lookup.
constexpr uint32_t kPrefetchedLines = 8;

bool settled(const Stamp &stamp, const timespec &now) {
    return host::timestamps_settled(stamp.mtime, stamp.ctime, now);
}

void unmap(Snapshot *s) { host::unmap_snapshot(s); }

// ---- Reading the file ----

bool gone(int error) { return error == ENOENT || error == ENOTDIR; }

bool small_enough(const struct stat &st) {
    return st.st_size >= 0 && static_cast<uint64_t>(st.st_size) <= regfile::kMaxFileSize;
}

// Reads `size` bytes from the start; false when fewer are there.
bool read_all(int fd, uint8_t *into, size_t size) {
    size_t at = 0;
    while (at < size) {
        const ssize_t n = host::store_pread(fd, into + at, size - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// Whether the file still holds exactly `bytes` and nothing after them.
bool reads_the_same(int fd, const uint8_t *bytes, size_t size) {
    std::array<uint8_t, 4096> chunk;  // small: callers may run on small stacks
    for (size_t at = 0; at <= size;) {
        const size_t want = std::min(chunk.size(), size - at + 1);
        const ssize_t n = host::store_pread(fd, chunk.data(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        const auto got = static_cast<size_t>(n);
        if (at + got > size || std::memcmp(chunk.data(), bytes + at, got) != 0) return false;
        if (got == 0) return at == size;
        at += got;
    }
    return true;
}

enum class Outcome : uint8_t {
    kGood,        // `snapshot` is new and good
    kBad,         // read whole, but malformed
    kChanged,     // the file changed while it was read
    kUnsettled,   // changed in place too recently to be read
    kUnreadable,  // cannot be opened or read, is too large, or no memory
    kGone,        // nothing in the path, or not a regular file
};

struct Read {
    Outcome outcome;
    Snapshot *snapshot;
    Stamp stamp;
    bool settled;
};

// Unmaps a mapping at the end of a scope.
struct Mapping {
    void *base = nullptr;
    size_t bytes = 0;
    Mapping() = default;
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    ~Mapping() {
        if (base != nullptr) (void)::munmap(base, bytes);
    }
};

// One read of the file as it is now. `in_place` is the stamp of the good
// snapshot's file, or null: a new version of that same file counts only once
// its timestamps have settled.
Read read_once(const char *path, const Stamp *in_place) {
    Read r{Outcome::kUnreadable, nullptr, {}, false};
    const timespec now = host::store_now();
    const int fd = host::store_open(path);
    if (fd < 0) {
        if (gone(errno)) r.outcome = Outcome::kGone;
        return r;
    }
    struct stat before {};
    struct stat after {};
    Mapping copy;
    uint8_t *bytes = nullptr;
    size_t size = 0;
    bool whole = false;
    const bool stated = host::store_fstat(fd, &before) == 0;
    if (stated && !S_ISREG(before.st_mode)) {
        r.outcome = Outcome::kGone;
    } else if (!stated || !small_enough(before)) {
        r.outcome = Outcome::kUnreadable;
    } else {
        r.stamp = stamp_of(before);
        r.settled = settled(r.stamp, now);
        size = static_cast<size_t>(before.st_size);
        if (!r.settled && in_place != nullptr && same_file(r.stamp, *in_place)) {
            r.outcome = Outcome::kUnsettled;
        } else if ((bytes = static_cast<uint8_t *>(host::map_memory(
                        std::max(size, size_t{1}), &copy.bytes, &copy.base))) == nullptr) {
            r.outcome = Outcome::kUnreadable;
        } else {
            // While the timestamps cannot show a write, a second read must agree.
            whole = read_all(fd, bytes, size) && (r.settled || reads_the_same(fd, bytes, size)) &&
                    host::store_fstat(fd, &after) == 0 && same_stamp(r.stamp, stamp_of(after));
            if (!whole) r.outcome = Outcome::kChanged;
        }
    }
    host::store_close(fd);
    if (!whole) return r;
    bool malformed = false;
    r.snapshot = host::parse_snapshot(bytes, size, r.stamp, r.settled, &malformed);
    r.outcome = r.snapshot != nullptr ? Outcome::kGood
                : malformed           ? Outcome::kBad
                                      : Outcome::kUnreadable;
    return r;
}

Read load(const char *path, const Stamp *in_place) {
    Read r = read_once(path, in_place);
    for (int attempt = 1; attempt < kReadAttempts && r.outcome == Outcome::kChanged; ++attempt) {
        r = read_once(path, in_place);
    }
    return r;
}

// ---- The store ----

// A key is opened against the last good snapshot; its first query proves,
// with the stat that every answer needs, that the snapshot is still the
// file's, else moves the key to the file as it is now. From then on it
// answers from that snapshot. A key takes one line: a query reads, before it
// takes the lock, what it needs to fetch the lines its lookup will read and
// whether a stat is due, from the line it reads under the lock. Those fields
// are written under the lock, whenever the key changes.
struct alignas(64) OpenKey {
    Snapshot *snapshot;  // null: the slot is free
    const void *owner;   // the thread that opened it, by its thread pointer
    Root root;
    std::atomic<bool> proven;
    std::atomic<uint32_t> key;
    std::atomic<const host::ValueSlot *> slots;
    std::atomic<uint32_t> mask;
    std::atomic<uint32_t> lines;  // to fetch before the stat
};

// A version of the file that was read and did not become good.
struct Tried {
    bool any;
    bool final;  // it had settled: the same stamp cannot hold other bytes
    Stamp stamp;
};

// All zero at load. What every lookup reads comes first, in as few lines as
// it takes: the lock, the good snapshot, where the path was; then the
// memo, which every getenv's open compares with its path.
struct alignas(64) Store {
    Lock lock;
    Snapshot *good;            // the last good snapshot of `path`, or null
    const char *path_seen_at;  // where the path's text was when last compared
    uint32_t forks;            // host::forks_seen() when this process's state was last made whole
    // The last open of a path under a root, as given (before folding), in
    // the good snapshot: getenv opens one key again and again.
    bool memo_valid;
    Root memo_root;
    uint32_t memo_units;
    int64_t memo_key;
    std::array<uint16_t, regfile::kMaxKeyPath + 1> memo_path;  // terminated

    Tried tried;
    bool loading;          // a thread is reading the file, without the lock
    uint64_t loads;        // reads finished
    uint32_t path_length;  // 0: no path yet
    std::array<char, kMaxPath> path;
    std::array<OpenKey, kMaxOpenKeys> keys;
};

Store g;

// Points an open key at `key` of `s`, and its hints with it.
void move_to(OpenKey &open, Snapshot *s, uint32_t key) {
    open.snapshot = s;
    open.key.store(key, std::memory_order_relaxed);
    open.slots.store(s->slots, std::memory_order_relaxed);
    open.mask.store(s->slot_mask, std::memory_order_relaxed);
    open.lines.store(std::min(s->probe_lines, kPrefetchedLines), std::memory_order_relaxed);
}

// Opens `key` in `s` for the calling thread.
void fill(OpenKey &open, Snapshot *s, uint32_t key, Root root, bool proven) {
    open.snapshot = s;
    open.owner = __builtin_thread_pointer();
    open.root = root;
    open.proven.store(proven, std::memory_order_relaxed);
    move_to(open, s, key);
}

// Frees the slot. A query of a free slot finds it free under the lock.
void empty(OpenKey &open) {
    open.snapshot = nullptr;
    open.owner = nullptr;
    open.proven.store(false, std::memory_order_relaxed);
    open.slots.store(nullptr, std::memory_order_relaxed);
}

// `s`, when neither the store nor an open key holds it any longer: the
// caller's to unmap once it has let go of the lock.
Snapshot *unheld(Snapshot *s) {
    if (s == nullptr || s == g.good) return nullptr;
    for (const OpenKey &k : g.keys) {
        if (k.snapshot == s) return nullptr;
    }
    return s;
}

const char *registry_path() {
    const char *path = host::setting(host::Setting::kRegistry);
    return path != nullptr && path[0] != '\0' ? path : MARLIT_SYSCONFDIR "/marlit/registry.reg";
}

// Snapshots to unmap once the lock is let go: a few per operation at most,
// except in a child's first call, which may unmap more under the lock.
struct Unneeded {
    std::array<Snapshot *, 4> s;
    uint32_t count = 0;
    void add(Snapshot *snapshot) {
        if (snapshot == nullptr) return;
        if (count < s.size()) {
            s[count++] = snapshot;
        } else {
            unmap(snapshot);
        }
    }
    Unneeded() = default;
    Unneeded(const Unneeded &) = delete;
    Unneeded &operator=(const Unneeded &) = delete;
    ~Unneeded() {
        for (uint32_t i = 0; i < count; ++i) unmap(s[i]);
    }
};

// In a child of fork, only the forking thread lives on: a read another thread
// had under way will never end, and keys that others opened will never be
// closed.
[[gnu::noinline, gnu::cold]] void make_whole_after_fork(Unneeded &unneeded) {
    g.forks = host::forks_seen();
    g.loading = false;
    const void *self = __builtin_thread_pointer();
    for (OpenKey &k : g.keys) {
        if (k.snapshot != nullptr && k.owner != self) {
            Snapshot *held = k.snapshot;
            empty(k);
            unneeded.add(unheld(held));
        }
    }
}

void after_fork(Unneeded &unneeded) {
    if (g.forks != host::forks_seen()) make_whole_after_fork(unneeded);
}

// Makes `s` the good snapshot; what the memo found in the one before does
// not hold in it.
void make_good(Snapshot *s, Unneeded &unneeded) {
    Snapshot *before = g.good;
    g.good = s;
    g.memo_valid = false;
    unneeded.add(unheld(before));
}

void forget(Unneeded &unneeded) {
    make_good(nullptr, unneeded);
    g.tried = Tried{};
}

// Whether the store's state is of `path`. The setting's text stays where it
// is until the environment changes, so it is compared only when it moved.
bool is_path(const char *path) {
    if (path == g.path_seen_at) return true;
    if (g.path_length == 0 || std::strncmp(g.path.data(), path, g.path_length + 1) != 0) {
        return false;
    }
    g.path_seen_at = path;
    return true;
}

// What the store knows is of one path; another path starts afresh.
void follow(const char *path, Unneeded &unneeded) {
    if (is_path(path)) return;
    forget(unneeded);
    const size_t length = std::strlen(path);
    g.path_length = 0;
    g.path_seen_at = nullptr;
    if (length < kMaxPath) {
        std::memcpy(g.path.data(), path, length + 1);
        g.path_length = static_cast<uint32_t>(length);
        g.path_seen_at = path;
    }
}

enum class Step : uint8_t { kAnswer, kForget, kRead };

// What to make of the file as one stat of it found it.
[[gnu::noinline]] Step step_for(int error, const struct stat &st) {
    if (gone(error) || (error == 0 && !S_ISREG(st.st_mode))) return Step::kForget;
    // Unreadable or too large: what the store has stands.
    if (error != 0 || !small_enough(st)) return Step::kAnswer;
    const Stamp stamp = stamp_of(st);
    const Snapshot *good = g.good;
    if (good != nullptr && good->confirmed && same_stamp(stamp, good->stamp)) return Step::kAnswer;
    const bool tried = g.tried.any && same_stamp(stamp, g.tried.stamp);
    if (tried && g.tried.final) return Step::kAnswer;
    // The good snapshot's own file, changed in place or read too soon after a
    // write, and a version already found wanting, are read once settled.
    if ((good != nullptr && same_file(stamp, good->stamp)) || tried) {
        return settled(stamp, host::store_now()) ? Step::kRead : Step::kAnswer;
    }
    return Step::kRead;
}

// Takes in what a read found; under the lock.
void take(const Read &r, Unneeded &unneeded) {
    ++g.loads;
    switch (r.outcome) {
        case Outcome::kGood:
            make_good(r.snapshot, unneeded);
            g.tried = Tried{};
            break;
        case Outcome::kBad:
            g.tried = {true, r.settled, r.stamp};
            break;
        case Outcome::kGone:
            forget(unneeded);
            break;
        case Outcome::kChanged:
        case Outcome::kUnsettled:
        case Outcome::kUnreadable:
            break;
    }
}

// Reads the file, holding the lock before and after but not during; under
// the lock, with no other read under way.
[[gnu::noinline, gnu::cold]] void read_without_the_lock(const char *path, Unneeded &unneeded) {
    g.loading = true;
    const bool have = g.good != nullptr;
    const Stamp in_place = have ? g.good->stamp : Stamp{};
    ReleaseLock(&g.lock);
    const Read r = load(path, have ? &in_place : nullptr);
    AcquireLock(&g.lock);
    g.loading = false;
    // Another path may have taken over meanwhile.
    if (is_path(path)) {
        take(r, unneeded);
    } else {
        unneeded.add(r.snapshot);
    }
}

// Whether what one stat found is the good snapshot's file, unchanged since a
// read that it could not have been changed in without a stat showing it.
bool still_good(int error, const struct stat &st) {
    const Snapshot *good = g.good;
    return error == 0 && good != nullptr && good->confirmed &&
           same_stamp(stamp_of(st), good->stamp);
}

// Acts on what a stat found, other than the file unchanged: false when
// another thread is reading the file and the caller should wait for it.
[[gnu::noinline]] bool bring_up_to_date(int error, const struct stat &st, const char *path,
                                        uint64_t *waited_since, Unneeded &unneeded) {
    const Step step = step_for(error, st);
    if (step == Step::kForget) forget(unneeded);
    if (step != Step::kRead) return true;
    if (g.loading) {
        // Another thread's read may well be of this very version.
        if (*waited_since == UINT64_MAX) *waited_since = g.loads;
        return g.loads - *waited_since >= kLoadsWaitedFor;
    }
    read_without_the_lock(path, unneeded);
    return true;
}

[[gnu::noinline]] void pause() { (void)::nanosleep(&kPause, nullptr); }

// Brings the store up to date with the file, then runs `use` on the good
// snapshot (null: no keys) under the lock; what it lets go of is unmapped
// after.
template <typename Use>
LONG with_current(const Use &use) {
    uint64_t waited_since = UINT64_MAX;
    for (;;) {
        const char *path = registry_path();
        struct stat st;  // read only where the stat succeeded
        const int error = host::store_stat(path, &st) == 0 ? 0 : errno;
        Unneeded unneeded;  // unmapped after the lock is let go
        AcquireLock(&g.lock);
        after_fork(unneeded);
        follow(path, unneeded);
        if (!still_good(error, st) && !bring_up_to_date(error, st, path, &waited_since, unneeded)) {
            ReleaseLock(&g.lock);
            pause();
            continue;
        }
        const LONG result = use(g.good, unneeded);
        ReleaseLock(&g.lock);
        return result;
    }
}

// HKEY_CLASSES_ROOT (0x80000000) to HKEY_CURRENT_CONFIG (0x80000005), all
// but HKEY_PERFORMANCE_DATA (0x80000004), which the file cannot hold.
bool predefined(HKEY key, Root *root) {
    const HKEY n = key - 0x80000000U;
    if (n > 5 || n == 4) return false;
    *root = static_cast<Root>(n == 5 ? 4 : n);
    return true;
}

OpenKey *open_key(HKEY key) {
    if (key < kFirstHandle || key - kFirstHandle >= kMaxOpenKeys) return nullptr;
    OpenKey &open = g.keys[key - kFirstHandle];
    return open.snapshot != nullptr ? &open : nullptr;
}

// Length of a terminated wide string, or limit + 1 when it is longer.
uint32_t bounded_length(const uint16_t *s, uint32_t limit) {
    uint32_t n = 0;
    while (n <= limit && s[n] != 0) ++n;
    return n;
}

// Whether the memo holds `path` (as given, terminated) under `root`; it is
// walked only as far as it matches, so no unit past its end is read.
bool memo_holds(Root root, const uint16_t *path) {
    if (!g.memo_valid || g.memo_root != root) return false;
    // The memo's units are none of them 0 before its end, so each that
    // matches shows that `path` goes on.
    const uint16_t *held = g.memo_path.data();
    const uint32_t units = g.memo_units;
    uint32_t i = 0;
    for (; i + 4 <= units; i += 4) {
        if (path[i] != held[i] || path[i + 1] != held[i + 1] || path[i + 2] != held[i + 2] ||
            path[i + 3] != held[i + 3]) {
            return false;
        }
    }
    for (; i < units; ++i) {
        if (path[i] != held[i]) return false;
    }
    return path[units] == 0;
}

// A key under a root in the good snapshot, by its path as given (`units`
// long), through the memo.
int64_t find_top_key(Root root, const uint16_t *path, uint32_t units) {
    if (memo_holds(root, path)) return g.memo_key;
    std::array<uint16_t, regfile::kMaxKeyPath> folded;
    fold_units(path, units, folded.data());
    g.memo_key = find_key(*g.good, root, folded.data(), units);
    g.memo_valid = true;
    g.memo_root = root;
    g.memo_units = units;
    std::memcpy(g.memo_path.data(), path, units * sizeof(uint16_t));
    g.memo_path[units] = 0;
    return g.memo_key;
}

// A value name, folded, as queries look it up.
struct Name {
    uint32_t units;
    uint32_t hash;  // for the key it is looked up in
    bool too_long;  // no such value can be in the file
    std::array<uint16_t, regfile::kMaxValueName> folded;
};

// Folds and measures the name in one pass while it is plain ASCII, as names
// mostly are.
void fold_name(const uint16_t *name, uint32_t key, Name *n) {
    uint32_t units = 0;
    uint32_t any = 0;
    if (name != nullptr) {
        for (; units < regfile::kMaxValueName && name[units] != 0; ++units) {
            any |= name[units];
            n->folded[units] = regfile::fold_ascii(name[units]);
        }
    }
    n->too_long = units == regfile::kMaxValueName && name[units] != 0;
    n->units = n->too_long ? 0 : units;
    if (any >= 0x80 && !n->too_long) [[unlikely]] {
        fold_units(name, units, n->folded.data());
    }
    n->hash = host::hash_units(key, n->folded.data(), n->units);
}

// Copies a value of a few dozen bytes, in a few moves rather than by a call
// or a loop.
void copy_small(uint8_t *to, const uint8_t *from, uint32_t n) {
    if (n >= 16) {
        for (uint32_t i = 0; i + 16 < n; i += 16) std::memcpy(to + i, from + i, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 4) {
        const uint32_t half = n >= 8 ? 8 : 4;
        std::memcpy(to, from, half);
        std::memcpy(to + n - half, from + n - half, half);
    } else {
        for (uint32_t i = 0; i < n; ++i) to[i] = from[i];
    }
}

// A value's data, type and size into the caller's places, as
// RegQueryValueExW reports them.
LONG answer(const Snapshot &s, uint32_t key, const Name &n, uint32_t hash, uint32_t *type,
            uint8_t *data, uint32_t *size) {
    host::Value v{};
    if (!host::find_value(s, key, hash, n.folded.data(), n.units, &v)) return ERROR_FILE_NOT_FOUND;
    // As much of the data as fits is copied even when it does not all fit.
    if (data != nullptr) {
        const uint32_t bytes = std::min(v.size, *size);
        if (bytes <= 64) {
            copy_small(data, v.data, bytes);
        } else {
            std::memcpy(data, v.data, bytes);
        }
    }
    if (type != nullptr) *type = v.type;
    if (size == nullptr) return ERROR_SUCCESS;
    const bool fits = data == nullptr || v.size <= *size;
    *size = v.size;
    return fits ? ERROR_SUCCESS : ERROR_MORE_DATA;
}

// The path of a null path: none at all.
constexpr uint16_t kNone = 0;

// Opens `found` in `s` into a free slot; false when there is none.
bool take_slot(Snapshot *s, int64_t found, Root root, bool proven, HKEY *result) {
    uint32_t slot = 0;
    while (slot < kMaxOpenKeys && g.keys[slot].snapshot != nullptr) ++slot;
    if (slot == kMaxOpenKeys) return false;
    fill(g.keys[slot], s, static_cast<uint32_t>(found), root, proven);
    *result = kFirstHandle + slot;
    return true;
}

// A key the last good snapshot has is opened without a stat: its first query
// makes the one a lookup needs, and finds the file as it is now, wherever the
// path leads by then. getenv's key, under a root, is the memo's.
bool open_remembered(HKEY key, const uint16_t *path, uint32_t access, HKEY *result) {
    Root root{};
    if (result == nullptr || !predefined(key, &root) || (access & ~kReadAccess) != 0) return false;
    Unneeded unneeded;
    LockGuard guard(g.lock);
    after_fork(unneeded);
    return memo_holds(root, path != nullptr ? path : &kNone) && g.memo_key >= 0 &&
           take_slot(g.good, g.memo_key, root, false, result);
}

[[gnu::noinline]] LONG open_slowly(HKEY key, const uint16_t *path, uint32_t access, HKEY *result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    Root root{};
    const bool top = predefined(key, &root);
    std::array<uint16_t, regfile::kMaxKeyPath> full;
    uint32_t base_units = 0;
    if (!top) {
        Unneeded unneeded;
        LockGuard guard(g.lock);
        after_fork(unneeded);
        const OpenKey *parent = open_key(key);
        if (parent == nullptr) return ERROR_INVALID_HANDLE;
        root = parent->root;
        const Snapshot &s = *parent->snapshot;
        const KeyEntry &k = s.keys[parent->key.load(std::memory_order_relaxed)];
        base_units = k.units;
        std::memcpy(full.data(), s.units + k.path, base_units * sizeof(uint16_t));
    }
    if ((access & ~kReadAccess) != 0) return ERROR_ACCESS_DENIED;
    const uint16_t *given = path != nullptr ? path : &kNone;

    const uint32_t sub_units = bounded_length(given, regfile::kMaxKeyPath);
    const uint32_t joint = base_units > 0 && sub_units > 0 ? 1 : 0;
    // No longer path can be in the file.
    if (base_units + joint + sub_units > regfile::kMaxKeyPath) return ERROR_FILE_NOT_FOUND;
    const uint32_t units = base_units + joint + sub_units;
    if (!top) {
        if (joint != 0) full[base_units] = '\\';
        fold_units(given, sub_units, full.data() + base_units + joint);
    }
    // Only ever of the good snapshot, which the memo is of.
    const auto find = [&](const Snapshot &s) {
        return top ? find_top_key(root, given, units) : find_key(s, root, full.data(), units);
    };
    const char *file = registry_path();
    for (int wait = 0;; ++wait) {
        LONG opened = ERROR_FILE_NOT_FOUND;
        {
            Unneeded unneeded;
            LockGuard guard(g.lock);
            after_fork(unneeded);
            follow(file, unneeded);
            const int64_t found = g.good != nullptr ? find(*g.good) : -1;
            if (found >= 0) {
                opened = take_slot(g.good, found, root, false, result) ? ERROR_SUCCESS
                                                                       : ERROR_TOO_MANY_OPEN_FILES;
            }
        }
        if (opened == ERROR_FILE_NOT_FOUND) {
            opened = with_current([&](Snapshot *s, Unneeded & /*unneeded*/) -> LONG {
                const int64_t found = s != nullptr ? find(*s) : -1;
                if (found < 0) return ERROR_FILE_NOT_FOUND;
                return take_slot(s, found, root, true, result) ? ERROR_SUCCESS
                                                               : ERROR_TOO_MANY_OPEN_FILES;
            });
        }
        if (opened != ERROR_TOO_MANY_OPEN_FILES || wait == kSlotWaits) return opened;
        (void)::nanosleep(&kPause, nullptr);
    }
}

// Moves an unproven key to the file as it is now (`now`, the good
// snapshot), finding it there by its path; false when it is not there.
[[gnu::noinline]] bool move_key(OpenKey &open, Snapshot *now, Unneeded &unneeded) {
    Snapshot *before = open.snapshot;
    const KeyEntry &k = before->keys[open.key.load(std::memory_order_relaxed)];
    const int64_t found = find_key(*now, open.root, before->units + k.path, k.units);
    if (found < 0) return false;
    move_to(open, now, static_cast<uint32_t>(found));
    unneeded.add(unheld(before));
    return true;
}

// A key's first query: it proves, with the stat that every answer needs, the
// snapshot the key was opened against, or moves the key to the file as it is
// now; the lines that the lookup reads come in during the stat.
LONG query_to_prove(HKEY key, OpenKey &hint, const uint16_t *name, uint32_t *type, uint8_t *data,
                    uint32_t *size) {
    Name n;
    const uint32_t key_index = hint.key.load(std::memory_order_relaxed);
    fold_name(name, key_index, &n);
    host::prefetch_value(hint.slots.load(std::memory_order_relaxed),
                         hint.mask.load(std::memory_order_relaxed),
                         hint.lines.load(std::memory_order_relaxed), n.hash);
    return with_current([&](Snapshot *now, Unneeded &unneeded) -> LONG {
        OpenKey *open = open_key(key);
        if (open == nullptr) return ERROR_INVALID_HANDLE;
        if (n.too_long) return ERROR_FILE_NOT_FOUND;
        if (!open->proven.load(std::memory_order_relaxed)) {
            if (now == nullptr) return ERROR_FILE_NOT_FOUND;
            if (open->snapshot != now && !move_key(*open, now, unneeded)) {
                return ERROR_FILE_NOT_FOUND;
            }
            open->proven.store(true, std::memory_order_relaxed);
        }
        const uint32_t k = open->key.load(std::memory_order_relaxed);
        return answer(*open->snapshot, k, n,
                      k == key_index ? n.hash : host::hash_units(k, n.folded.data(), n.units), type,
                      data, size);
    });
}

// A query of a predefined root, or of a key already proven (or not open).
[[gnu::noinline]] LONG query_slowly(HKEY key, const uint16_t *name, uint32_t *type, uint8_t *data,
                                    uint32_t *size) {
    Name n;
    fold_name(name, 0, &n);
    Root root{};
    if (predefined(key, &root)) {
        return with_current([&](const Snapshot *s, Unneeded & /*unneeded*/) -> LONG {
            const uint16_t none = 0;
            const int64_t found = s != nullptr ? find_key(*s, root, &none, 0) : -1;
            if (found < 0 || n.too_long) return ERROR_FILE_NOT_FOUND;
            const auto k = static_cast<uint32_t>(found);
            return answer(*s, k, n, host::hash_units(k, n.folded.data(), n.units), type, data,
                          size);
        });
    }
    Unneeded unneeded;
    LockGuard guard(g.lock);
    after_fork(unneeded);
    const OpenKey *open = open_key(key);
    if (open == nullptr) return ERROR_INVALID_HANDLE;
    if (n.too_long) return ERROR_FILE_NOT_FOUND;
    // A key proven meanwhile by another thread's query, if the hint said it
    // was not, answers from its snapshot all the same.
    const uint32_t k = open->key.load(std::memory_order_relaxed);
    return answer(*open->snapshot, k, n, host::hash_units(k, n.folded.data(), n.units), type, data,
                  size);
}

}  // namespace

LONG RegOpenKeyExW(HKEY key, const uint16_t *path, uint32_t /*options*/, uint32_t access,
                   HKEY *result) {
    if (open_remembered(key, path, access, result)) return ERROR_SUCCESS;
    return open_slowly(key, path, access, result);
}

// The seam's signature keeps `reserved` writable, as the API's is; any
// non-null one is refused.
LONG RegQueryValueExW(HKEY key, const uint16_t *name,
                      uint32_t *reserved,  // NOLINT(readability-non-const-parameter)
                      uint32_t *type, uint8_t *data, uint32_t *size) {
    if (reserved != nullptr || (data != nullptr && size == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    const HKEY index = key - kFirstHandle;  // far past the slots for a predefined root
    if (key >= kFirstHandle && index < kMaxOpenKeys &&
        !g.keys[index].proven.load(std::memory_order_relaxed)) {
        return query_to_prove(key, g.keys[index], name, type, data, size);
    }
    return query_slowly(key, name, type, data, size);
}

LONG RegCloseKey(HKEY key) {
    Root root{};
    if (predefined(key, &root)) return ERROR_SUCCESS;
    Unneeded unneeded;
    LockGuard guard(g.lock);
    after_fork(unneeded);
    OpenKey *open = open_key(key);
    if (open == nullptr) return ERROR_INVALID_HANDLE;
    Snapshot *held = open->snapshot;
    empty(*open);
    // The good snapshot, as a key's mostly is, stays.
    if (held != g.good) unneeded.add(unheld(held));
    return ERROR_SUCCESS;
}

}  // namespace marlit::os
