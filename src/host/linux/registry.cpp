// The registry on Linux: a read-only store kept in one text file in the
// registry editor's export format (docs/registry.md). Its path is
// $MARLIT_REGISTRY, else <sysconfdir>/marlit/registry.reg (settings.cpp).
//
// The file is checked into a snapshot of its keys (snapshot.cpp), and a
// key's values are parsed into it when the key is first opened, under the
// lock (move_to), so that a query finds them there. A key is opened against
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
// - while there is no good snapshot, a version is read only once it has
//   settled: a lookup waits for that, a bounded while (host::settle_wait_bound),
//   so that neither a fresh process nor any thread ever answers from a file
//   that a writer has not finished;
// - a new file in the path (a rename, or a delete and create) is read at
//   once, and is good at once if it reads the same twice and parses; if its
//   stamp was that recent, it is read again once it has settled. The good
//   snapshot's file is kept open, so no new file can take its inode number;
// - a change in place (the same inode) is read only once it has settled: a
//   writer between two of its writes is never seen half done;
// - a version that is cut off, malformed, unreadable, too large or changing
//   through every read leaves the last good snapshot in use;
// - a path with nothing there, or something other than a regular file,
//   holds no keys.
//
// One lock guards the snapshots, the open keys and what the store knows of
// the file; it is never held across a stat, a read or a parse. One thread
// reads the file at a time (store_read.cpp), and the others wait for its
// result.
//
// The store's states, and what moves it between them:
//
//   state           answers from        moves on when a lookup's stat finds
//   no file         no keys             a file: read it (waits while unsettled)
//   good, proven    the good snapshot   another stamp: read it
//   good, unproven  the good snapshot   its stamp settled: read it again
//   reading         as before           (the reader takes its outcome in)
//
// A read's outcome: good makes a new good snapshot; malformed, changing or
// unreadable leave the state as it was (a malformed version is not read
// again until its stamp changes); gone, or not a regular file, is no file.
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

namespace marlit::os {

namespace {

using host::find_key;
using host::KeyEntry;
using host::ReadOutcome;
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
// threads, so there is a slot for more threads than a process can start
// (threads-max is far below this on any machine with room for their
// stacks); slots are used from the first, so only as many lines are touched
// as keys were ever open at once. An open that finds every slot taken waits
// a while for one.
constexpr uint32_t kMaxOpenKeys = host::kMaxOpenKeys;
constexpr HKEY kFirstHandle = 0x100;  // handles are kFirstHandle + slot
constexpr int kSlotWaits = 1000;      // of kPause each
constexpr size_t kMaxPath = 4096;     // PATH_MAX

// How many reads by other threads a lookup waits for before it answers from
// what the store has: the second is of a version that changed after the
// lookup's stat at the latest.
constexpr uint64_t kLoadsWaitedFor = 2;
// A reader's copy and parse of a small file take about this long: a waiter
// looks again at this rate.
constexpr timespec kPause = {0, 100'000};
// While a file with no good version before it settles: a fiftieth of the
// settling time, so a waiter is late by little and stats the file seldom.
constexpr timespec kSettlePause = {0, 1'000'000};
// Nearly every lookup finds its value, or that there is none, within this
// many lines from its home slot; a line beyond those, which the stat has not
// brought in, costs more than the rest of the lookup.
constexpr uint32_t kPrefetchedLines = 8;

void unmap(Snapshot *s) { host::unmap_snapshot(s); }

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
    uint64_t loads;   // reads finished
    bool loading;     // a thread is reading the file, without the lock
    bool holds_file;  // good_file is the good snapshot's file, open
    int good_file;
    uint32_t path_length;  // 0: no path yet
    // Free slots: the last `free_count` entries of `free_slots` taken, then
    // the never used ones from `used_slots` on.
    uint32_t free_count;
    uint32_t used_slots;
    std::array<char, kMaxPath> path;
    std::array<uint32_t, kMaxOpenKeys> free_slots;
    std::array<OpenKey, kMaxOpenKeys> keys;
};

// Constant-initialised, so that loading the library writes none of its 4 MiB
// of key slots: they stay untouched zero pages until a key takes one.
constinit Store store{};

// Points an open key at `key` of `s`, and its hints with it; the key's
// values are entered unless the caller knows they are.
void move_to(OpenKey &open, Snapshot *s, uint32_t key, bool entered = false) {
    if (!entered) host::enter_values(*s, key);
    if (open.snapshot != nullptr) --open.snapshot->holders;
    ++s->holders;
    open.snapshot = s;
    open.key.store(key, std::memory_order_relaxed);
    open.slots.store(s->slots, std::memory_order_relaxed);
    open.mask.store(s->slot_mask, std::memory_order_relaxed);
    open.lines.store(std::min(s->probe_lines, kPrefetchedLines), std::memory_order_relaxed);
}

// `s`, when neither the store nor an open key holds it any longer: the
// caller's to unmap once it has let go of the lock.
Snapshot *unheld(Snapshot *s) {
    return s != nullptr && s != store.good && s->holders == 0 ? s : nullptr;
}

const char *registry_path() {
    const char *path = host::setting(host::Setting::kRegistry);
    return path != nullptr && path[0] != '\0' ? path : MARLIT_SYSCONFDIR "/marlit/registry.reg";
}

// Snapshots to unmap and a file to close once the lock is let go: a few per
// operation at most, except in a child's first call, which may unmap more
// under the lock.
struct Unneeded {
    std::array<Snapshot *, 4> s;
    uint32_t count = 0;
    int file = -1;
    void add(Snapshot *snapshot) {
        if (snapshot == nullptr) return;
        if (count < s.size()) {
            s[count++] = snapshot;
        } else {
            unmap(snapshot);
        }
    }
    void close(int fd) {
        if (file >= 0) host::store_close(file);
        file = fd;
    }
    Unneeded() = default;
    Unneeded(const Unneeded &) = delete;
    Unneeded &operator=(const Unneeded &) = delete;
    ~Unneeded() {
        for (uint32_t i = 0; i < count; ++i) unmap(s[i]);
        if (file >= 0) host::store_close(file);
    }
};

// Frees the slot. A query of a free slot finds it free under the lock.
void empty(OpenKey &open, Unneeded &unneeded) {
    Snapshot *held = open.snapshot;
    --held->holders;
    open.snapshot = nullptr;
    open.owner = nullptr;
    open.proven.store(false, std::memory_order_relaxed);
    open.slots.store(nullptr, std::memory_order_relaxed);
    store.free_slots[store.free_count++] = static_cast<uint32_t>(&open - store.keys.data());
    unneeded.add(unheld(held));
}

// In a child of fork, only the forking thread lives on: a read another thread
// had under way will never end, and keys that others opened will never be
// closed.
[[gnu::noinline, gnu::cold]] void make_whole_after_fork(Unneeded &unneeded) {
    store.forks = host::forks_seen();
    store.loading = false;
    const void *self = __builtin_thread_pointer();
    for (uint32_t i = 0; i < store.used_slots; ++i) {
        OpenKey &k = store.keys[i];
        if (k.snapshot != nullptr && k.owner != self) empty(k, unneeded);
    }
}

// The store's lock, held for one step of an operation: taken with what a
// fork left half done put right first, and let go before what the step no
// longer needs is unmapped.
class Locked {
public:
    Locked() {
        AcquireLock(&store.lock);
        if (store.forks != host::forks_seen()) make_whole_after_fork(unneeded_);
    }
    ~Locked() { ReleaseLock(&store.lock); }  // then unneeded_ goes
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
    Unneeded &unneeded() { return unneeded_; }

private:
    Unneeded unneeded_;
};

// Makes `s` the good snapshot, read from `file` (kept open while it is
// good); what the memo found in the one before does not hold in it.
void make_good(Snapshot *s, int file, Unneeded &unneeded) {
    Snapshot *before = store.good;
    store.good = s;
    store.memo_valid = false;
    if (store.holds_file) unneeded.close(store.good_file);
    store.holds_file = file >= 0;
    store.good_file = file;
    unneeded.add(unheld(before));
}

void forget(Unneeded &unneeded) {
    make_good(nullptr, -1, unneeded);
    store.tried = Tried{};
}

// Whether the store's state is of `path`. The setting's text stays where it
// is until the environment changes, so it is compared only when it moved.
bool is_path(const char *path) {
    if (path == store.path_seen_at) return true;
    if (store.path_length == 0 ||
        std::strncmp(store.path.data(), path, store.path_length + 1) != 0) {
        return false;
    }
    store.path_seen_at = path;
    return true;
}

// What the store knows is of one path; another path starts afresh.
void follow(const char *path, Unneeded &unneeded) {
    if (is_path(path)) return;
    forget(unneeded);
    const size_t length = std::strlen(path);
    store.path_length = 0;
    store.path_seen_at = nullptr;
    if (length < kMaxPath) {
        std::memcpy(store.path.data(), path, length + 1);
        store.path_length = static_cast<uint32_t>(length);
        store.path_seen_at = path;
    }
}

bool settled(const Stamp &stamp) {
    return host::timestamps_settled(stamp.mtime, stamp.ctime, host::store_now());
}

enum class Step : uint8_t { kAnswer, kForget, kRead };

// What to make of the file as one stat of it found it.
[[gnu::noinline]] Step step_for(int error, const struct stat &st) {
    if (host::gone(error) || (error == 0 && !S_ISREG(st.st_mode))) return Step::kForget;
    // Unreadable or too large: what the store has stands.
    if (error != 0 || !host::small_enough(st)) return Step::kAnswer;
    const Stamp stamp = stamp_of(st);
    const Snapshot *good = store.good;
    if (good != nullptr && good->confirmed && same_stamp(stamp, good->stamp)) return Step::kAnswer;
    const bool tried = store.tried.any && same_stamp(stamp, store.tried.stamp);
    if (tried && store.tried.final) return Step::kAnswer;
    // The good snapshot's own file, changed in place or read too soon after a
    // write, and a version already found wanting, are read once settled.
    if ((good != nullptr && host::same_file(stamp, good->stamp)) || tried) {
        return settled(stamp) ? Step::kRead : Step::kAnswer;
    }
    return Step::kRead;
}

// Takes in what a read found; under the lock.
void take(const host::FileRead &r, Unneeded &unneeded) {
    ++store.loads;
    switch (r.outcome) {
        case ReadOutcome::kGood:
            make_good(r.snapshot, r.file, unneeded);
            store.tried = Tried{};
            break;
        case ReadOutcome::kBad:
            store.tried = {true, r.settled, r.stamp};
            break;
        case ReadOutcome::kGone:
            forget(unneeded);
            break;
        case ReadOutcome::kChanged:
        case ReadOutcome::kUnsettled:
        case ReadOutcome::kUnreadable:
            break;
    }
}

// Reads the file, holding the lock before and after but not during; under
// the lock, with no other read under way. Returns the outcome.
[[gnu::noinline, gnu::cold]] ReadOutcome read_without_the_lock(const char *path,
                                                               Unneeded &unneeded) {
    store.loading = true;
    const bool have = store.good != nullptr;
    const Stamp good = have ? store.good->stamp : Stamp{};
    ReleaseLock(&store.lock);
    const host::FileRead r = host::read_file(path, have ? &good : nullptr);
    AcquireLock(&store.lock);
    store.loading = false;
    // Another path may have taken over meanwhile.
    if (is_path(path)) {
        take(r, unneeded);
    } else {
        unneeded.add(r.snapshot);
        if (r.file >= 0) host::store_close(r.file);
    }
    return r.outcome;
}

// Whether what one stat found is the good snapshot's file, unchanged since a
// read that it could not have been changed in without a stat showing it.
bool still_good(int error, const struct stat &st) {
    const Snapshot *good = store.good;
    return error == 0 && good != nullptr && good->confirmed &&
           same_stamp(stamp_of(st), good->stamp);
}

// What a lookup does after a stat that did not find the good file unchanged.
enum class Then : uint8_t { kAnswer, kWaitForReader, kWaitToSettle };

// A lookup's state across its tries: how long it has waited, and for what.
struct Waiting {
    uint64_t since_loads = UINT64_MAX;  // store.loads when it began waiting for a reader
    int64_t settle_deadline = -1;       // in ns of store_now, once it waits for a file to settle
    int64_t slept = 0;                  // ns paused in all; the bound, should the clock stand still
};

int64_t now_ns() {
    const timespec t = host::store_now();
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Acts on what a stat found, other than the file unchanged.
[[gnu::noinline]] Then bring_up_to_date(int error, const struct stat &st, const char *path,
                                        Waiting &waiting, Unneeded &unneeded) {
    const Step step = step_for(error, st);
    if (step == Step::kForget) forget(unneeded);
    if (step != Step::kRead) return Then::kAnswer;
    if (store.loading) {
        // Another thread's read may well be of this very version.
        if (waiting.since_loads == UINT64_MAX) waiting.since_loads = store.loads;
        if (store.loads - waiting.since_loads < kLoadsWaitedFor) return Then::kWaitForReader;
    } else if (read_without_the_lock(path, unneeded) != ReadOutcome::kUnsettled) {
        return Then::kAnswer;
    }
    // With no good version, a file still being written, or written a moment
    // ago, is waited for, up to a bound, rather than answered without.
    if (store.good != nullptr) return Then::kAnswer;
    // Once it has settled, the next try reads it, or waits for that read,
    // which ends: a busy machine may take longer than the bound for it.
    const Stamp stamp = stamp_of(st);
    if (settled(stamp)) return Then::kWaitForReader;
    const int64_t now = now_ns();
    const int64_t bound = host::settle_wait_bound(stamp);
    if (waiting.settle_deadline < 0) waiting.settle_deadline = now + bound;
    const bool in_time = now < waiting.settle_deadline && waiting.slept <= bound;
    return in_time ? Then::kWaitToSettle : Then::kAnswer;
}

// Brings the store up to date with the file, then runs `use` on the good
// snapshot (null: no keys) under the lock; what it lets go of is unmapped
// after.
template <typename Use>
LONG with_current(const Use &use) {
    Waiting waiting;
    for (;;) {
        const char *path = registry_path();
        struct stat st;  // read only where the stat succeeded
        const int error = host::store_stat(path, &st) == 0 ? 0 : errno;
        Then then = Then::kAnswer;
        {
            Locked locked;
            follow(path, locked.unneeded());
            if (!still_good(error, st)) {
                then = bring_up_to_date(error, st, path, waiting, locked.unneeded());
            }
            if (then == Then::kAnswer) return use(store.good, locked.unneeded());
        }
        const timespec &pause = then == Then::kWaitToSettle ? kSettlePause : kPause;
        waiting.slept += pause.tv_nsec;
        (void)::nanosleep(&pause, nullptr);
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
    OpenKey &open = store.keys[key - kFirstHandle];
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
    if (!store.memo_valid || store.memo_root != root) return false;
    // The memo's units are none of them 0 before its end, so each that
    // matches shows that `path` goes on.
    const uint16_t *held = store.memo_path.data();
    const uint32_t units = store.memo_units;
    // A loop unrolled by four measured the same as this one (getenv / stat
    // 1.14 against 1.15 at 10 values, 1.18 against 1.17 at 100,000).
    for (uint32_t i = 0; i < units; ++i) {
        if (path[i] != held[i]) return false;
    }
    return path[units] == 0;
}

// A key under a root in the good snapshot, by its path as given (`units`
// long), through the memo.
int64_t find_top_key(Root root, const uint16_t *path, uint32_t units) {
    if (memo_holds(root, path)) return store.memo_key;
    std::array<uint16_t, regfile::kMaxKeyPath> folded;
    fold_units(path, units, folded.data());
    store.memo_key = find_key(*store.good, root, folded.data(), units);
    store.memo_valid = true;
    // The memo's key has its values, so that its opens need not look.
    if (store.memo_key >= 0) host::enter_values(*store.good, static_cast<uint32_t>(store.memo_key));
    store.memo_root = root;
    store.memo_units = units;
    std::memcpy(store.memo_path.data(), path, units * sizeof(uint16_t));
    store.memo_path[units] = 0;
    return store.memo_key;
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
bool take_slot(Snapshot *s, int64_t found, Root root, bool proven, HKEY *result,
               bool entered = false) {
    uint32_t slot = 0;
    if (store.free_count > 0) {
        slot = store.free_slots[--store.free_count];
    } else if (store.used_slots < kMaxOpenKeys) {
        slot = store.used_slots++;
    } else {
        return false;
    }
    OpenKey &open = store.keys[slot];
    open.snapshot = nullptr;
    open.owner = __builtin_thread_pointer();
    open.root = root;
    open.proven.store(proven, std::memory_order_relaxed);
    move_to(open, s, static_cast<uint32_t>(found), entered);
    *result = kFirstHandle + slot;
    return true;
}

// A key the last good snapshot has is opened without a stat: its first query
// makes the one a lookup needs, and finds the file as it is now, wherever the
// path leads by then. getenv's key, under a root, is the memo's.
bool open_remembered(HKEY key, const uint16_t *path, uint32_t access, HKEY *result) {
    Root root{};
    if (result == nullptr || !predefined(key, &root) || (access & ~kReadAccess) != 0) return false;
    const Locked locked;
    return memo_holds(root, path != nullptr ? path : &kNone) && store.memo_key >= 0 &&
           take_slot(store.good, store.memo_key, root, false, result, true);
}

[[gnu::noinline]] LONG open_slowly(HKEY key, const uint16_t *path, uint32_t access, HKEY *result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    Root root{};
    const bool top = predefined(key, &root);
    std::array<uint16_t, regfile::kMaxKeyPath> full;
    uint32_t base_units = 0;
    if (!top) {
        const Locked locked;
        const OpenKey *parent = open_key(key);
        if (parent == nullptr) return ERROR_INVALID_HANDLE;
        root = parent->root;
        const Snapshot &s = *parent->snapshot;
        const KeyEntry &k = s.keys[parent->key.load(std::memory_order_relaxed)];
        base_units = k.units;
        key_path(s, parent->key.load(std::memory_order_relaxed), full.data());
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
            Locked locked;
            follow(file, locked.unneeded());
            const int64_t found = store.good != nullptr ? find(*store.good) : -1;
            if (found >= 0) {
                opened = take_slot(store.good, found, root, false, result)
                             ? ERROR_SUCCESS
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
    std::array<uint16_t, regfile::kMaxKeyPath> path;
    key_path(*before, open.key.load(std::memory_order_relaxed), path.data());
    const int64_t found = find_key(*now, open.root, path.data(), k.units);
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
        return with_current([&](Snapshot *s, Unneeded & /*unneeded*/) -> LONG {
            const uint16_t none = 0;
            const int64_t found = s != nullptr ? find_key(*s, root, &none, 0) : -1;
            if (found < 0 || n.too_long) return ERROR_FILE_NOT_FOUND;
            const auto k = static_cast<uint32_t>(found);
            host::enter_values(*s, k);
            return answer(*s, k, n, host::hash_units(k, n.folded.data(), n.units), type, data,
                          size);
        });
    }
    const Locked locked;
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
        !store.keys[index].proven.load(std::memory_order_relaxed)) {
        return query_to_prove(key, store.keys[index], name, type, data, size);
    }
    return query_slowly(key, name, type, data, size);
}

LONG RegCloseKey(HKEY key) {
    Root root{};
    if (predefined(key, &root)) return ERROR_SUCCESS;
    Locked locked;
    OpenKey *open = open_key(key);
    if (open == nullptr) return ERROR_INVALID_HANDLE;
    empty(*open, locked.unneeded());
    return ERROR_SUCCESS;
}

}  // namespace marlit::os
