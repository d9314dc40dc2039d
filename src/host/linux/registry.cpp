// The registry on Linux: a read-only store kept in one text file in the
// registry editor's export format (docs/registry.md). Its path is
// $MARLIT_REGISTRY, else <sysconfdir>/marlit/registry.reg (settings.cpp). A
// missing, unreadable, oversized or malformed file holds no keys.
//
// The file is parsed (src/regfile/ holds its grammar and name folding) into
// a snapshot: its key paths and value names, folded, in two hash tables, and
// the values' data, all in memory mapped for it. Each
// open, and each query of a predefined root, first proves with one stat of
// the path that the file is still the one parsed (device, inode, size, and
// both timestamps to the nanosecond), else parses it again; so an edit shows
// at the next call. An open key answers from the snapshot it was opened in.
//
// File timestamps are coarser than writes: an edit within the same tick as
// the read can leave every field equal. A snapshot whose file changed too
// shortly before it was read is therefore unconfirmed, and read again at the
// next lookup. A read during which the file changed is repeated.
//
// One lock serialises every operation; the snapshots and the open keys are
// only touched under it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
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

using regfile::fold_units;
using regfile::Root;

constexpr LONG ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
// Read access, with the WOW64 view bits, which mean nothing here.
constexpr uint32_t kReadAccess = KEY_READ | 0x0300U;

constexpr uint32_t kMaxOpenKeys = 8;
constexpr HKEY kFirstHandle = 0x100;  // handles are kFirstHandle + slot
constexpr uint32_t kRoots = 5;

// How often a read that saw the file change is repeated before the file
// counts as missing for this lookup.
constexpr int kReadAttempts = 4;

// FNV-1a over pairs of units, then mixed so that every bit reaches the low
// ones that pick a table slot (a product never carries high bits down).
uint32_t hash_units(uint32_t seed, const uint16_t *units, uint32_t n) {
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

// ---- Snapshots ----

// What proves a file unchanged.
struct Stamp {
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtime;
    timespec ctime;
};

Stamp stamp_of(const struct stat &st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool same_time(const timespec &a, const timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_stamp(const Stamp &a, const Stamp &b) {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && same_time(a.mtime, b.mtime) &&
           same_time(a.ctime, b.ctime);
}

// A key: root and folded path (an offset into the units pool). Every key
// above a section is a key too, so a path may be a prefix of a longer one's.
struct KeyEntry {
    uint32_t hash;
    uint32_t path;
    uint16_t units;
    uint8_t root;
    bool used;
};

// Values live in a dense array; the hash table holds only their numbers, so
// that its spare slots cost little.
struct ValueEntry {
    uint32_t key;
    uint32_t name;  // offset into the units pool
    uint32_t name_units;
    uint32_t type;
    uint32_t size;
    uint32_t data;  // offset into the data pool
};

struct ValueSlot {
    uint32_t hash;
    uint32_t entry_plus_one;  // 0: the slot is empty
};

// Lives at the start of its own mapping, followed by its tables and pools.
struct Snapshot {
    size_t mapped;
    uint32_t refs;  // the current-snapshot pointer and each open key
    bool valid;     // false: the file was malformed and holds no keys
    bool confirmed;
    Stamp stamp;
    KeyEntry *keys;
    uint32_t key_mask;
    ValueSlot *value_slots;
    uint32_t value_mask;
    ValueEntry *values;
    uint32_t value_count;
    uint16_t *units;
    uint32_t units_used;
    uint32_t units_cap;
    uint8_t *data;
    uint32_t data_used;
    uint32_t data_cap;
    // The last key looked up (-1: missing): getenv opens one key again and again.
    int64_t memo_key;
    uint32_t memo_units;
    uint8_t memo_root;
    std::array<uint16_t, regfile::kMaxKeyPath> memo_path;
};

size_t page_size() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

void *map_memory(size_t bytes) {
    void *p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void release(Snapshot *s) {
    if (s != nullptr && --s->refs == 0) (void)::munmap(s, s->mapped);
}

// The smallest power of two of at least twice `count` slots.
uint64_t table_slots(uint64_t count) {
    uint64_t slots = 8;
    while (slots < 2 * count) slots *= 2;
    return slots;
}

template <typename T>
uint64_t aligned(uint64_t at) {
    return (at + alignof(T) - 1) / alignof(T) * alignof(T);
}

// What a first parse counts, to size the snapshot exactly.
struct Counts {
    uint64_t keys = kRoots;
    uint64_t values = 0;
    uint64_t units = 0;
    uint64_t data = 0;
};

bool count_key(void *context, Root /*root*/, const uint16_t *path, uint32_t units) {
    auto &c = *static_cast<Counts *>(context);
    c.units += units;
    for (uint32_t i = 0; i < units; ++i) c.keys += path[i] == '\\' ? 1 : 0;
    c.keys += units > 0 ? 1 : 0;
    return true;
}

uint8_t *count_value_start(void *context, const uint16_t * /*name*/, uint32_t units,
                           uint32_t *capacity) {
    auto &c = *static_cast<Counts *>(context);
    ++c.values;
    c.units += units;
    static uint8_t nowhere;
    *capacity = 0;
    return &nowhere;
}

void count_value_end(void *context, uint32_t /*type*/, uint32_t size) {
    static_cast<Counts *>(context)->data += size;
}

// A snapshot of `stamp` with tables and pools for `c`, or null without memory.
Snapshot *new_snapshot(const Counts &c, const Stamp &stamp, bool confirmed, bool valid) {
    const uint64_t key_slots = valid ? table_slots(c.keys) : 1;
    const uint64_t value_slots = valid ? table_slots(c.values) : 1;
    const uint64_t units = valid ? c.units : 0;
    const uint64_t data = valid ? c.data : 0;
    if (key_slots > UINT32_MAX || value_slots > UINT32_MAX || units > UINT32_MAX ||
        data > UINT32_MAX) {
        return nullptr;
    }
    // Each count is below 2^32, so no sum here overflows 64 bits.
    uint64_t at = sizeof(Snapshot);
    const uint64_t keys_at = aligned<KeyEntry>(at);
    at = keys_at + key_slots * sizeof(KeyEntry);
    const uint64_t slots_at = aligned<ValueSlot>(at);
    at = slots_at + value_slots * sizeof(ValueSlot);
    const uint64_t values_at = aligned<ValueEntry>(at);
    at = values_at + (valid ? c.values : 0) * sizeof(ValueEntry);
    const uint64_t units_at = aligned<uint16_t>(at);
    at = units_at + units * sizeof(uint16_t);
    const uint64_t data_at = at;
    at += data;
    const uint64_t page = page_size();
    // More than a 32-bit address space can hold, on such hosts.
    if (at > SIZE_MAX - page) return nullptr;
    const auto mapped = static_cast<size_t>((at + page - 1) / page * page);
    auto *base = static_cast<uint8_t *>(map_memory(mapped));
    if (base == nullptr) return nullptr;
    // Fresh anonymous memory is zero: every table slot starts empty.
    auto *s = reinterpret_cast<Snapshot *>(base);
    *s = Snapshot{};
    s->mapped = mapped;
    s->refs = 1;
    s->valid = valid;
    s->confirmed = confirmed;
    s->stamp = stamp;
    s->keys = reinterpret_cast<KeyEntry *>(base + keys_at);
    s->key_mask = static_cast<uint32_t>(key_slots - 1);
    s->value_slots = reinterpret_cast<ValueSlot *>(base + slots_at);
    s->value_mask = static_cast<uint32_t>(value_slots - 1);
    s->values = reinterpret_cast<ValueEntry *>(base + values_at);
    s->units = reinterpret_cast<uint16_t *>(base + units_at);
    s->units_cap = static_cast<uint32_t>(units);
    s->data = base + data_at;
    s->data_cap = static_cast<uint32_t>(data);
    s->memo_units = UINT32_MAX;  // nothing looked up yet
    return s;
}

// The key's slot: the one that holds it, or the empty one where it belongs.
// `path` is folded.
uint32_t key_slot(const Snapshot &s, Root root, uint32_t hash, const uint16_t *path,
                  uint32_t units) {
    for (uint32_t i = hash & s.key_mask;; i = (i + 1) & s.key_mask) {
        const KeyEntry &k = s.keys[i];
        if (!k.used) return i;
        if (k.hash == hash && k.root == static_cast<uint8_t>(root) && k.units == units &&
            std::memcmp(s.units + k.path, path, units * sizeof(uint16_t)) == 0) {
            return i;
        }
    }
}

// The key's slot, or -1. `path` is folded.
int64_t find_key(const Snapshot &s, Root root, const uint16_t *path, uint32_t units) {
    if (!s.valid) return -1;
    const uint32_t hash = hash_units(static_cast<uint32_t>(root), path, units);
    const uint32_t i = key_slot(s, root, hash, path, units);
    return s.keys[i].used ? int64_t{i} : -1;
}

// find_key, remembering its last answer.
int64_t find_key_memo(Snapshot &s, Root root, const uint16_t *path, uint32_t units) {
    const auto r = static_cast<uint8_t>(root);
    if (s.memo_units == units && s.memo_root == r &&
        std::memcmp(s.memo_path.data(), path, units * sizeof(uint16_t)) == 0) {
        return s.memo_key;
    }
    s.memo_key = find_key(s, root, path, units);
    s.memo_units = units;
    s.memo_root = r;
    std::memcpy(s.memo_path.data(), path, units * sizeof(uint16_t));
    return s.memo_key;
}

// The key's slot, entered when new; the path is already in the pool.
uint32_t add_key(Snapshot &s, Root root, uint32_t path, uint32_t units) {
    const uint32_t hash = hash_units(static_cast<uint32_t>(root), s.units + path, units);
    const uint32_t i = key_slot(s, root, hash, s.units + path, units);
    KeyEntry &k = s.keys[i];
    if (!k.used) k = {hash, path, static_cast<uint16_t>(units), static_cast<uint8_t>(root), true};
    return i;
}

// The value's slot: the one that holds it, or the empty one where it belongs.
ValueSlot *value_slot(const Snapshot &s, uint32_t key, uint32_t hash, const uint16_t *name,
                      uint32_t units) {
    for (uint32_t i = hash & s.value_mask;; i = (i + 1) & s.value_mask) {
        ValueSlot *slot = &s.value_slots[i];
        if (slot->entry_plus_one == 0) return slot;
        if (slot->hash != hash) continue;
        const ValueEntry &v = s.values[slot->entry_plus_one - 1];
        if (v.key == key && v.name_units == units &&
            std::memcmp(s.units + v.name, name, units * sizeof(uint16_t)) == 0) {
            return slot;
        }
    }
}

// Fills a snapshot on the second parse.
struct Builder {
    Snapshot *s;
    uint32_t key;
    uint32_t name;
    uint32_t name_units;
};

uint32_t append_folded(Snapshot &s, const uint16_t *text, uint32_t units) {
    const uint32_t at = s.units_used;
    fold_units(text, units, s.units + at);
    s.units_used += units;
    return at;
}

bool build_key(void *context, Root root, const uint16_t *path, uint32_t units) {
    auto &b = *static_cast<Builder *>(context);
    Snapshot &s = *b.s;
    const uint32_t at = append_folded(s, path, units);
    // A section implies every key above it.
    for (uint32_t i = 1; i < units; ++i) {
        if (path[i] == '\\') (void)add_key(s, root, at, i);
    }
    b.key = add_key(s, root, at, units);
    return true;
}

uint8_t *build_value_start(void *context, const uint16_t *name, uint32_t units,
                           uint32_t *capacity) {
    auto &b = *static_cast<Builder *>(context);
    b.name = append_folded(*b.s, name, units);
    b.name_units = units;
    *capacity = b.s->data_cap - b.s->data_used;
    return b.s->data + b.s->data_used;
}

void build_value_end(void *context, uint32_t type, uint32_t size) {
    auto &b = *static_cast<Builder *>(context);
    Snapshot &s = *b.s;
    // A later definition of a value replaces the earlier one.
    const uint32_t hash = hash_units(b.key, s.units + b.name, b.name_units);
    ValueSlot *slot = value_slot(s, b.key, hash, s.units + b.name, b.name_units);
    if (slot->entry_plus_one == 0) *slot = {hash, ++s.value_count};
    const uint32_t stored = std::min(size, s.data_cap - s.data_used);
    s.values[slot->entry_plus_one - 1] = {b.key, b.name, b.name_units, type, stored, s.data_used};
    s.data_used += stored;
}

// Parses file bytes into a new snapshot; null without memory.
Snapshot *parse(const uint8_t *bytes, size_t size, const Stamp &stamp, bool confirmed) {
    Counts counts;
    const regfile::Visitor counter{&counts, count_key, count_value_start, count_value_end};
    const bool valid = regfile::parse(bytes, size, &counter).ok;
    Snapshot *s = new_snapshot(counts, stamp, confirmed, valid);
    if (s == nullptr || !valid) return s;
    Builder b{s, 0, 0, 0};
    for (uint32_t r = 0; r < kRoots; ++r) (void)add_key(*s, static_cast<Root>(r), 0, 0);
    const regfile::Visitor builder{&b, build_key, build_value_start, build_value_end};
    s->valid = regfile::parse(bytes, size, &builder).ok;
    return s;
}

// ---- Reading the file ----

const char *registry_path() {
    const char *path = host::setting(host::Setting::kRegistry);
    return path != nullptr && path[0] != '\0' ? path : MARLIT_SYSCONFDIR "/marlit/registry.reg";
}

bool usable(const struct stat &st) {
    return S_ISREG(st.st_mode) && st.st_size >= 0 &&
           static_cast<uint64_t>(st.st_size) <= regfile::kMaxFileSize;
}

// Reads `size` bytes from the start; false when fewer are there.
bool read_all(int fd, uint8_t *into, size_t size) {
    size_t at = 0;
    while (at < size) {
        const ssize_t n = ::pread(fd, into + at, size - at, static_cast<off_t>(at));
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
        const ssize_t n = ::pread(fd, chunk.data(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        const auto got = static_cast<size_t>(n);
        if (at + got > size || std::memcmp(chunk.data(), bytes + at, got) != 0) return false;
        if (got == 0) return at == size;
        at += got;
    }
    return true;
}

// One read of the file into fresh memory, which the caller unmaps. False
// when the file is unusable, or changed while it was read (*changed then).
bool read_once(const char *path, uint8_t **bytes, size_t *mapped, size_t *size, Stamp *stamp,
               bool *confirmed, bool *changed) {
    *changed = false;
    timespec now{};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat before {};
    struct stat after {};
    bool ok = ::fstat(fd, &before) == 0 && usable(before);
    if (ok) {
        *size = static_cast<size_t>(before.st_size);
        *mapped = std::max(*size, size_t{1});
        *bytes = static_cast<uint8_t *>(map_memory(*mapped));
        ok = *bytes != nullptr;
    }
    if (ok) {
        *stamp = stamp_of(before);
        *confirmed = host::timestamps_settled(stamp->mtime, stamp->ctime, now);
        // While the timestamps cannot show a write, a second read must agree.
        *changed = !read_all(fd, *bytes, *size) ||
                   (!*confirmed && !reads_the_same(fd, *bytes, *size)) ||
                   ::fstat(fd, &after) != 0 || !same_stamp(*stamp, stamp_of(after));
        if (*changed) (void)::munmap(*bytes, *mapped);
        ok = !*changed;
    }
    (void)::close(fd);
    return ok;
}

Snapshot *load(const char *path) {
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        uint8_t *bytes = nullptr;
        size_t mapped = 0;
        size_t size = 0;
        Stamp stamp{};
        bool confirmed = false;
        bool changed = false;
        if (read_once(path, &bytes, &mapped, &size, &stamp, &confirmed, &changed)) {
            Snapshot *s = parse(bytes, size, stamp, confirmed);
            (void)::munmap(bytes, mapped);
            return s;
        }
        if (!changed) return nullptr;
    }
    return nullptr;
}

// ---- The store ----

struct OpenKey {
    bool used;
    Root root;
    uint32_t key;
    Snapshot *snapshot;
    uint32_t units;
    std::array<uint16_t, regfile::kMaxKeyPath> path;  // folded
};

Lock g_lock;
Snapshot *g_current;
std::array<OpenKey, kMaxOpenKeys> g_keys;

// The snapshot of the file as it is now, or null when it holds no keys.
Snapshot *current() {
    struct stat st {};
    const char *path = registry_path();
    const bool readable = ::stat(path, &st) == 0 && usable(st);
    if (readable && g_current != nullptr && g_current->confirmed &&
        same_stamp(g_current->stamp, stamp_of(st))) {
        return g_current;
    }
    release(g_current);
    g_current = readable ? load(path) : nullptr;
    return g_current;
}

bool predefined(HKEY key, Root *root) {
    switch (key) {
        case 0x80000000U:
            *root = Root::kClassesRoot;
            return true;
        case 0x80000001U:
            *root = Root::kCurrentUser;
            return true;
        case HKEY_LOCAL_MACHINE:
            *root = Root::kLocalMachine;
            return true;
        case 0x80000003U:
            *root = Root::kUsers;
            return true;
        case 0x80000005U:
            *root = Root::kCurrentConfig;
            return true;
        default:
            return false;
    }
}

OpenKey *open_key(HKEY key) {
    if (key < kFirstHandle || key - kFirstHandle >= kMaxOpenKeys) return nullptr;
    OpenKey &open = g_keys[key - kFirstHandle];
    return open.used ? &open : nullptr;
}

// Length of a terminated wide string, or limit + 1 when it is longer.
uint32_t bounded_length(const uint16_t *s, uint32_t limit) {
    uint32_t n = 0;
    while (n <= limit && s[n] != 0) ++n;
    return n;
}

}  // namespace

LONG RegOpenKeyExW(HKEY key, const uint16_t *path, uint32_t /*options*/, uint32_t access,
                   HKEY *result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    LockGuard guard(g_lock);
    Root root{};
    const uint16_t *base = nullptr;
    uint32_t base_units = 0;
    if (!predefined(key, &root)) {
        const OpenKey *parent = open_key(key);
        if (parent == nullptr) return ERROR_INVALID_HANDLE;
        root = parent->root;
        base = parent->path.data();
        base_units = parent->units;
    }
    if ((access & ~kReadAccess) != 0) return ERROR_ACCESS_DENIED;

    std::array<uint16_t, regfile::kMaxKeyPath> full;
    const uint32_t sub_units = path != nullptr ? bounded_length(path, regfile::kMaxKeyPath) : 0;
    const uint32_t joint = base_units > 0 && sub_units > 0 ? 1 : 0;
    // No longer path can be in the file.
    if (base_units + joint + sub_units > regfile::kMaxKeyPath) return ERROR_FILE_NOT_FOUND;
    for (uint32_t i = 0; i < base_units; ++i) full[i] = base[i];
    if (joint != 0) full[base_units] = '\\';
    fold_units(path, sub_units, full.data() + base_units + joint);
    const uint32_t units = base_units + joint + sub_units;

    uint32_t slot = 0;
    while (slot < kMaxOpenKeys && g_keys[slot].used) ++slot;
    if (slot == kMaxOpenKeys) return ERROR_TOO_MANY_OPEN_FILES;
    Snapshot *s = current();
    const int64_t found = s != nullptr ? find_key_memo(*s, root, full.data(), units) : -1;
    if (found < 0) return ERROR_FILE_NOT_FOUND;

    OpenKey &open = g_keys[slot];
    open.used = true;
    open.root = root;
    open.key = static_cast<uint32_t>(found);
    open.snapshot = s;
    ++s->refs;
    open.units = units;
    std::memcpy(open.path.data(), full.data(), units * sizeof(uint16_t));
    *result = kFirstHandle + slot;
    return ERROR_SUCCESS;
}

// The seam's signature keeps `reserved` writable, as the API's is; any
// non-null one is refused.
LONG RegQueryValueExW(HKEY key, const uint16_t *name,
                      uint32_t *reserved,  // NOLINT(readability-non-const-parameter)
                      uint32_t *type, uint8_t *data, uint32_t *size) {
    if (reserved != nullptr || (data != nullptr && size == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    LockGuard guard(g_lock);
    Root root{};
    const Snapshot *s = nullptr;
    int64_t found = -1;
    if (predefined(key, &root)) {
        s = current();
        const uint16_t none = 0;
        found = s != nullptr ? find_key(*s, root, &none, 0) : -1;
    } else {
        const OpenKey *open = open_key(key);
        if (open == nullptr) return ERROR_INVALID_HANDLE;
        s = open->snapshot;
        found = open->key;
    }
    if (found < 0) return ERROR_FILE_NOT_FOUND;

    std::array<uint16_t, regfile::kMaxValueName> folded;
    const uint32_t units = name != nullptr ? bounded_length(name, regfile::kMaxValueName) : 0;
    if (units > regfile::kMaxValueName) return ERROR_FILE_NOT_FOUND;
    fold_units(name, units, folded.data());
    const auto key_slot = static_cast<uint32_t>(found);
    const uint32_t hash = hash_units(key_slot, folded.data(), units);
    const ValueSlot &slot = *value_slot(*s, key_slot, hash, folded.data(), units);
    if (slot.entry_plus_one == 0) return ERROR_FILE_NOT_FOUND;
    const ValueEntry &v = s->values[slot.entry_plus_one - 1];

    // As much of the data as fits is copied even when it does not all fit.
    if (data != nullptr) std::memcpy(data, s->data + v.data, std::min(v.size, *size));
    if (type != nullptr) *type = v.type;
    if (size == nullptr) return ERROR_SUCCESS;
    const bool fits = data == nullptr || v.size <= *size;
    *size = v.size;
    return fits ? ERROR_SUCCESS : ERROR_MORE_DATA;
}

LONG RegCloseKey(HKEY key) {
    LockGuard guard(g_lock);
    Root root{};
    if (predefined(key, &root)) return ERROR_SUCCESS;
    OpenKey *open = open_key(key);
    if (open == nullptr) return ERROR_INVALID_HANDLE;
    release(open->snapshot);
    open->used = false;
    open->snapshot = nullptr;
    return ERROR_SUCCESS;
}

}  // namespace marlit::os
