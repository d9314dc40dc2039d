// The registry file in memory: a snapshot of one version of it, checked
// whole into one mapping. Its keys are a small hash table of folded paths;
// its values a table of one cache line per value (ValueSlot), laid out so
// that a lookup reads one line, whose address follows from the hash alone.
// A key's values are parsed into the table from its sections when it is
// first opened, so that a first lookup costs a check of the file and the
// parse of one key. The store (registry.cpp) decides which version is read
// and when.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include "host/linux/linux.h"
#include "regfile.h"

namespace marlit::host {

using regfile::fold_units;
using regfile::Root;

// The value table: a slot of one cache line per value, placed by the hash of
// its key and folded name with Robin Hood probing (a value is never further
// from its home slot than one it passed over), so that a lookup reads its
// home line and seldom the next, misses included. A value whose name and
// data fit in the slot is kept there whole; the line is then all a lookup
// reads, and it can be fetched from the hash alone, before the stat that
// proves the snapshot. A longer one is a record in the pool.
struct alignas(64) ValueSlot {
    uint32_t hash;
    uint16_t key;  // the key's slot in the key table; in the record when pooled
    uint8_t type;
    uint8_t flags;
    uint8_t name_units;
    uint8_t unused;
    uint16_t size;                 // of the data
    std::array<uint8_t, 52> held;  // the folded name, then the data; or the record's offset
};
static_assert(sizeof(ValueSlot) == 64);

namespace {

constexpr uint32_t kRoots = 5;
constexpr size_t kHugePage = size_t{2} << 20U;
constexpr uint8_t kUsed = 1;
constexpr uint8_t kPooled = 2;

// A pooled value: this header, the folded name, then the data.
struct Record {
    uint32_t key;
    uint32_t type;
    uint32_t size;
    uint32_t name_units;
};

size_t page_size() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

// The smallest power of two of slots that `count` fill to `tenths` tenths at most.
uint64_t table_slots(uint64_t count, uint64_t tenths) {
    uint64_t slots = 8;
    while (slots * tenths < 10 * count) slots *= 2;
    return slots;
}

template <typename T>
uint64_t aligned(uint64_t at) {
    return (at + alignof(T) - 1) / alignof(T) * alignof(T);
}

// What a file holds at most, to size the snapshot.
struct Counts {
    uint64_t keys = kRoots;
    uint64_t values = 0;
    uint64_t units = 0;
    uint64_t records = 0;  // were every value pooled
    uint64_t sections = 0;
};

// Upper bounds of the counts from one scan of the file's lines, which takes a
// tenth of the time of a parse that counts exactly (0.7 ms against 8.4 on a
// 5.7 MB export). A key for each section and each backslash in it past
// where it stops matching the section line before it (the keys above it
// that that one had not entered: over a sorted export, a few in all rather
// than one per level of every section); a section for each; a value for
// each line that starts as a value does; no more
// units of path than a section line has; and no pooled value larger than
// its header and four bytes for each byte of its line (a name or a string
// is at most two bytes a character, one character a byte). The parse that
// follows finds any malformation; the bounds need only hold where there is
// none.
Counts bound_counts(const uint8_t *bytes, size_t size) {
    const bool utf16 = regfile::encoding_of(bytes, size) == regfile::Encoding::kUtf16;
    const size_t unit = utf16 ? 2 : 1;
    const auto at = [&](size_t i) -> uint32_t {
        return utf16 ? bytes[i] | static_cast<uint32_t>(bytes[i + 1]) << 8U : bytes[i];
    };
    // The next '\n' at or after i, or the end.
    const auto line_end = [&](size_t i) {
        for (;;) {
            const void *found = i < size ? std::memchr(bytes + i, '\n', size - i) : nullptr;
            if (found == nullptr) return size;
            const auto n = static_cast<size_t>(static_cast<const uint8_t *>(found) - bytes);
            if (!utf16 || (n % 2 == 0 && n + 1 < size && bytes[n + 1] == 0)) return n;
            i = n + 1;
        }
    };
    Counts c;
    size_t previous = 0;  // the last section line's first character, and its end
    size_t previous_end = 0;
    for (size_t line = utf16 ? 2 : 0; line < size;) {
        size_t i = line;
        while (i + unit <= size && (at(i) == ' ' || at(i) == '\t' || at(i) == '\r')) i += unit;
        const size_t end = line_end(i);
        const uint32_t first = i + unit <= end ? at(i) : 0;
        if (first == '[') {
            c.units += (end - i) / unit;
            c.keys += 1;
            c.sections += 1;
            // The keys above it that the section before it did not have: a
            // key whose path as written is a prefix of the last section's,
            // up to a backslash there, was entered with it.
            // Eight bytes at a time: sections of an export share long
            // prefixes, and a byte at a time this was a tenth of a first
            // lookup on the one in bench/README.
            const size_t most = std::min(end - i, previous_end - previous);
            size_t same = 0;
            const auto eight = [&](size_t from) {
                uint64_t v = 0;
                std::memcpy(&v, bytes + from + same, sizeof v);
                return v;
            };
            while (same + 8 <= most && eight(i) == eight(previous)) same += 8;
            while (same < most && bytes[i + same] == bytes[previous + same]) ++same;
            for (size_t k = i + same / unit * unit; k + unit <= end; k += unit) {
                c.keys += at(k) == '\\' ? 1U : 0U;
            }
            previous = i;
            previous_end = end;
        } else if (first == '"' || first == '@') {
            ++c.values;
        }
        line = end + unit;
    }
    c.records = (sizeof(Record) + 2 * alignof(Record)) * c.values + 4 * uint64_t{size};
    return c;
}

// A snapshot of `stamp` with tables and pools for `c`, or null without memory.
Snapshot *new_snapshot(const Counts &c, const Stamp &stamp, bool confirmed) {
    // Keys are looked up once per open, through an index of half-empty
    // slots of 4 bytes; the keys themselves lie in the order they were
    // found, so that only as many lines are touched as there are keys, not as
    // many as the bound allows. Values fill their table up to four fifths.
    const uint64_t key_slots = table_slots(c.keys, 5);
    const uint64_t value_slots = table_slots(c.values, 8);
    if (key_slots > UINT32_MAX || value_slots > UINT32_MAX || c.units > UINT32_MAX ||
        c.records > UINT32_MAX || c.sections > UINT32_MAX) {
        return nullptr;
    }
    // Each count is below 2^32, so no sum here overflows 64 bits.
    const uint64_t slots_at = aligned<ValueSlot>(sizeof(Snapshot));
    uint64_t at = slots_at + value_slots * sizeof(ValueSlot);
    const uint64_t keys_at = aligned<KeyEntry>(at);
    at = keys_at + c.keys * sizeof(KeyEntry);
    const uint64_t index_at = aligned<uint32_t>(at);
    at = index_at + key_slots * sizeof(uint32_t);
    const uint64_t sections_at = aligned<Section>(at);
    at = sections_at + c.sections * sizeof(Section);
    const uint64_t records_at = aligned<Record>(at);
    at = records_at + c.records;
    const uint64_t units_at = aligned<uint16_t>(at);
    at = units_at + c.units * sizeof(uint16_t);
    const uint64_t page = page_size();
    // More than a 32-bit address space can hold, on such hosts.
    if (at > SIZE_MAX - page) return nullptr;
    const auto bytes = static_cast<size_t>((at + page - 1) / page * page);
    void *base = nullptr;
    size_t mapped = 0;
    const auto table_bytes = static_cast<size_t>(slots_at + value_slots * sizeof(ValueSlot));
    auto *start = static_cast<uint8_t *>(map_memory(bytes, table_bytes, &mapped, &base, false));
    if (start == nullptr) return nullptr;
    // Fresh anonymous memory is zero: every table slot starts empty.
    auto *s = reinterpret_cast<Snapshot *>(start);
    *s = Snapshot{};
    s->base = base;
    s->mapped = mapped;
    s->confirmed = confirmed;
    s->stamp = stamp;
    s->slots = reinterpret_cast<ValueSlot *>(start + slots_at);
    s->slot_mask = static_cast<uint32_t>(value_slots - 1);
    s->keys = reinterpret_cast<KeyEntry *>(start + keys_at);
    s->key_index = reinterpret_cast<uint32_t *>(start + index_at);
    s->key_mask = static_cast<uint32_t>(key_slots - 1);
    s->records = start + records_at;
    s->records_cap = static_cast<uint32_t>(c.records);
    s->units = reinterpret_cast<uint16_t *>(start + units_at);
    s->units_cap = static_cast<uint32_t>(c.units);
    s->sections = reinterpret_cast<Section *>(start + sections_at);
    s->sections_cap = static_cast<uint32_t>(c.sections);
    s->table_bytes = table_bytes;
    return s;
}

// Whether `k` has the folded path `path`, `units` long: its names compared
// from the last one up.
bool same_path(const Snapshot &s, const KeyEntry &k, const uint16_t *path, uint32_t units) {
    if (k.units != units) return false;
    const KeyEntry *e = &k;
    // The names and backslashes of a path add up to its units, so `end`
    // comes to 0 at the root.
    uint32_t end = units;
    while (e->parent != 0) {
        const uint32_t n = e->name_units;
        end -= n;
        if (std::memcmp(s.units + e->name, path + end, n * sizeof(uint16_t)) != 0) return false;
        e = &s.keys[e->parent - 1];
        if (e->parent != 0 && path[--end] != '\\') return false;
    }
    return true;
}

// The key's place in the index: the one that holds it, or the empty one
// where it belongs. `path` is folded.
uint32_t key_slot(const Snapshot &s, Root root, uint32_t hash, const uint16_t *path,
                  uint32_t units) {
    for (uint32_t i = hash & s.key_mask;; i = (i + 1) & s.key_mask) {
        if (s.key_index[i] == 0) return i;
        const KeyEntry &k = s.keys[s.key_index[i] - 1];
        if (k.hash == hash && k.root == static_cast<uint8_t>(root) &&
            same_path(s, k, path, units)) {
            return i;
        }
    }
}

// Enters a key new to the index at `slot`; its name is in the pool.
uint32_t add_key(Snapshot &s, uint32_t slot, Root root, uint32_t hash, uint32_t parent,
                 uint32_t units, uint32_t name, uint32_t name_units) {
    s.keys[s.keys_used] = {hash,
                           parent,
                           name,
                           static_cast<uint16_t>(units),
                           static_cast<uint16_t>(name_units),
                           static_cast<uint8_t>(root),
                           false,
                           0,
                           0,
                           0};
    s.key_index[slot] = ++s.keys_used;
    return s.keys_used - 1;
}

const Record &record_of(const Snapshot &s, const ValueSlot &slot) {
    uint32_t at = 0;
    std::memcpy(&at, slot.held.data(), sizeof at);
    return *reinterpret_cast<const Record *>(s.records + at);
}

// Whether `slot` holds the value `name` (folded) of `key`; then its data.
bool holds(const Snapshot &s, const ValueSlot &slot, uint32_t key, const uint16_t *name,
           uint32_t units, Value *value) {
    if ((slot.flags & kPooled) == 0) {
        if (slot.key != key || slot.name_units != units) return false;
        // A few units at most: compared here rather than by a call.
        for (uint32_t i = 0; i < units; ++i) {
            uint16_t held = 0;
            std::memcpy(&held, slot.held.data() + size_t{2} * i, sizeof held);
            if (held != name[i]) return false;
        }
        *value = {slot.type, slot.size, slot.held.data() + units * sizeof(uint16_t)};
        return true;
    }
    const Record &r = record_of(s, slot);
    const auto *stored = reinterpret_cast<const uint16_t *>(&r + 1);
    if (r.key != key || r.name_units != units ||
        std::memcmp(stored, name, units * sizeof(uint16_t)) != 0) {
        return false;
    }
    *value = {r.type, r.size, reinterpret_cast<const uint8_t *>(stored + units)};
    return true;
}

uint32_t distance(const Snapshot &s, uint32_t at, uint32_t hash) {
    return (at - hash) & s.slot_mask;
}

// The slot of the value `name` (folded) of `key`, or -1.
int64_t find_slot(const Snapshot &s, uint32_t key, uint32_t hash, const uint16_t *name,
                  uint32_t units, Value *value) {
    for (uint32_t i = hash & s.slot_mask, d = 0;; i = (i + 1) & s.slot_mask, ++d) {
        const ValueSlot &slot = s.slots[i];
        // Robin Hood order: a value would be before one nearer its home.
        if ((slot.flags & kUsed) == 0 || distance(s, i, slot.hash) < d) return -1;
        if (slot.hash == hash && holds(s, slot, key, name, units, value)) return i;
    }
}

// Enters the keys and sections of a snapshot in the checking parse.
struct Checker {
    Snapshot *s;
    uint32_t key;  // of the section being parsed
    // What the key table was sized for; past it (the bound was wrong)
    // nothing more goes in, and the snapshot is not used.
    uint64_t keys_cap;
    bool overflow;
    // The last section's path, folded: where each of its names ends, the
    // hash state there, and the key it leads to. Sections of an export share
    // long prefixes with the one before them, whose keys are then known
    // without hashing them again.
    Root root = Root{};
    uint32_t units = 0;
    uint32_t depth = 0;
    std::array<uint16_t, regfile::kMaxKeyPath> path{};
    std::array<uint32_t, regfile::kMaxKeyPath + 1> states{};
    std::array<uint16_t, regfile::kMaxKeyPath + 1> ends{};
    std::array<uint32_t, regfile::kMaxKeyPath + 1> keys{};
};

// Enters the values of one key from its sections.
struct Builder {
    Snapshot *s;
    uint32_t key;
    uint32_t record;  // where the value being parsed starts in the pool
    uint32_t name_units;
    uint32_t hash;
    bool overflow;
};

bool check_key(void *context, Root root, const uint16_t *path, uint32_t units) {
    auto &b = *static_cast<Checker *>(context);
    Snapshot &s = *b.s;
    if (units == 0) {
        b.key = static_cast<uint32_t>(root);  // the roots are entered first, in order
        return false;
    }
    if (units > s.units_cap - s.units_used || units > regfile::kMaxKeyPath) {
        b.overflow = true;
        return false;
    }
    // Folded where the names of its new keys will be kept.
    uint16_t *folded = s.units + s.units_used;
    fold_units(path, units, folded);
    // The names it shares with the last section, whole.
    uint32_t same = 0;
    if (b.depth > 0 && root == b.root) {
        const uint32_t most = std::min(units, b.units);
        while (same < most && folded[same] == b.path[same]) ++same;
    }
    uint32_t shared = 0;
    while (shared < b.depth && b.ends[shared] <= same &&
           (b.ends[shared] < same || same == units || folded[same] == '\\')) {
        ++shared;
    }
    // The hash state at the end of each further name.
    uint32_t depth = shared;
    uint32_t from = shared == 0 ? 0 : b.ends[shared - 1];
    uint32_t state = shared == 0 ? key_start(static_cast<uint32_t>(root)) : b.states[shared - 1];
    for (uint32_t i = from; i < units; ++i) {
        if (folded[i] == '\\' && i > from) {
            b.states[depth] = state;
            b.ends[depth++] = static_cast<uint16_t>(i);
        }
        state = (state ^ folded[i]) * 16777619U;
    }
    // Unless the section is a key of the last one.
    if (depth == 0 || b.ends[depth - 1] != units) {
        b.states[depth] = state;
        b.ends[depth++] = static_cast<uint16_t>(units);
    }
    // The nearest key already entered, from the section's own up to those
    // shared: a key found has every key above it too.
    uint32_t known = depth;  // how many of the names lead to it
    uint32_t parent = shared == 0 ? static_cast<uint32_t>(root) + 1 : b.keys[shared - 1] + 1;
    while (known > shared) {
        const uint32_t i =
            key_slot(s, root, key_hash(b.states[known - 1]), folded, b.ends[known - 1]);
        if (s.key_index[i] != 0) {
            parent = s.key_index[i];
            // And the keys above it, up to those shared.
            b.keys[known - 1] = parent - 1;
            for (uint32_t d = known - 1; d > shared; --d)
                b.keys[d - 1] = s.keys[b.keys[d]].parent - 1;
            break;
        }
        --known;
    }
    b.root = root;
    b.depth = depth;
    b.units = units;
    std::memcpy(b.path.data() + same, folded + same, (units - same) * sizeof(uint16_t));
    if (known == depth) {
        b.key = parent - 1;
        return false;
    }
    // Only the names of the keys below it are kept.
    const uint32_t first = known == 0 ? 0 : b.ends[known - 1] + 1U;
    std::memmove(folded, folded + first, (units - first) * sizeof(uint16_t));
    for (uint32_t d = known; d < depth; ++d) {
        if (s.keys_used >= b.keys_cap) {
            b.overflow = true;
            b.depth = 0;
            return false;
        }
        const uint32_t begin = d == 0 ? 0 : b.ends[d - 1] + 1U;
        const uint32_t hash = key_hash(b.states[d]);
        // Known to be new: the first empty slot of its probe, no path compared.
        const uint32_t slot = key_slot(s, root, hash, nullptr, UINT32_MAX);
        parent = 1 + add_key(s, slot, root, hash, parent, b.ends[d], s.units_used + begin - first,
                             b.ends[d] - begin);
        b.keys[d] = parent - 1;
    }
    s.units_used += units - first;
    b.key = parent - 1;
    // Its values are checked, not kept.
    return false;
}

// Where each section lies, and the header line's end.
void check_line(void *context, const regfile::Line &line) {
    auto &b = *static_cast<Checker *>(context);
    Snapshot &s = *b.s;
    if (line.kind == regfile::Line::kHeader) s.header_end = static_cast<uint32_t>(line.whole.end);
    if (line.kind == regfile::Line::kValue) ++s.keys[b.key].values;
    if (line.kind != regfile::Line::kSection || b.overflow) return;
    // A section's own line is not kept: its values are parsed under a line
    // of the store's making.
    if (s.sections_used > 0) {
        s.sections[s.sections_used - 1].end = static_cast<uint32_t>(line.whole.begin);
    }
    if (s.sections_used == s.sections_cap) {
        b.overflow = true;
        return;
    }
    const auto begin = static_cast<uint32_t>(line.whole.end);
    s.sections[s.sections_used] = {begin, begin, 0};
    const uint32_t place = ++s.sections_used;
    KeyEntry &k = s.keys[b.key];
    if (k.last != 0) {
        s.sections[k.last - 1].next = place;
    } else {
        k.first = place;
    }
    k.last = place;
}

// Every value of the section parsed goes to the key being entered.
bool build_key(void * /*context*/, Root /*root*/, const uint16_t * /*path*/, uint32_t /*units*/) {
    return true;
}

// Each value is parsed into the pool as a record; one that fits a slot is
// then moved there and its room in the pool used again.
uint8_t *build_value_start(void *context, const uint16_t *name, uint32_t units,
                           uint32_t *capacity) {
    auto &b = *static_cast<Builder *>(context);
    Snapshot &s = *b.s;
    if (s.records_cap - s.records_used < sizeof(Record) + 2 * uint64_t{units}) {
        b.overflow = true;
        return nullptr;
    }
    b.record = s.records_used;
    b.name_units = units;
    auto *r = reinterpret_cast<Record *>(s.records + b.record);
    auto *folded = reinterpret_cast<uint16_t *>(r + 1);
    fold_units(name, units, folded);
    // Its slot comes in while the parser reads the data.
    b.hash = hash_units(b.key, folded, units);
    __builtin_prefetch(&s.slots[b.hash & s.slot_mask]);
    auto *data = reinterpret_cast<uint8_t *>(folded + units);
    *capacity = static_cast<uint32_t>(s.records + s.records_cap - data);
    return data;
}

void build_value_end(void *context, uint32_t type, uint32_t size) {
    auto &b = *static_cast<Builder *>(context);
    Snapshot &s = *b.s;
    auto *r = reinterpret_cast<Record *>(s.records + b.record);
    const auto *name = reinterpret_cast<const uint16_t *>(r + 1);
    const uint32_t units = b.name_units;
    // The first parse counted room for all of it; a value no larger is the
    // most there can be.
    const uint32_t room = s.records_cap - b.record - uint32_t{sizeof(Record)} - 2 * units;
    size = std::min(size, room);
    *r = {b.key, type, size, units};

    ValueSlot entry{};
    entry.hash = b.hash;
    entry.flags = kUsed;
    const size_t name_bytes = size_t{2} * units;
    if (b.key < UINT16_MAX && type <= UINT8_MAX && size <= entry.held.size() &&
        name_bytes <= entry.held.size() - size) {
        entry.key = static_cast<uint16_t>(b.key);
        entry.type = static_cast<uint8_t>(type);
        entry.name_units = static_cast<uint8_t>(units);
        entry.size = static_cast<uint16_t>(size);
        std::memcpy(entry.held.data(), name, name_bytes + size);
    } else {
        entry.flags |= kPooled;
        std::memcpy(entry.held.data(), &b.record, sizeof b.record);
        s.records_used = static_cast<uint32_t>(
            aligned<Record>(uint64_t{b.record} + sizeof(Record) + name_bytes + size));
    }
    Value found{};
    const int64_t same = find_slot(s, b.key, entry.hash, name, units, &found);
    if (same >= 0) {
        regfile::redefine(s.slots[same], entry);
        return;
    }
    for (uint32_t i = entry.hash & s.slot_mask, d = 0;; i = (i + 1) & s.slot_mask, ++d) {
        ValueSlot &slot = s.slots[i];
        if ((slot.flags & kUsed) == 0) {
            slot = entry;
            s.probe_lines = std::max(s.probe_lines, d + 1);
            return;
        }
        const uint32_t theirs = distance(s, i, slot.hash);
        if (theirs < d) {
            std::swap(slot, entry);
            s.probe_lines = std::max(s.probe_lines, d + 1);
            d = theirs;
        }
    }
}

}  // namespace

// Huge pages spare lookups spread over a big table misses in the address
// cache; the rest of a mapping, written in order and read seldom, keeps small
// pages, so that only what is written is resident.
void *map_memory(size_t bytes, size_t huge_bytes, size_t *base_bytes, void **base, bool advise_huge,
                 bool populate) {
    const bool huge = huge_bytes >= kHugePage && bytes <= SIZE_MAX - 2 * kHugePage;
    // Whole huge pages, from an aligned start.
    const size_t asked = huge ? (bytes + kHugePage - 1) / kHugePage * kHugePage + kHugePage : bytes;
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : 0);
    void *p = ::mmap(nullptr, asked, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    *base = p;
    *base_bytes = asked;
    if (!huge) {
        (void)::madvise(p, asked, MADV_NOHUGEPAGE);
        return p;
    }
    const size_t off = reinterpret_cast<uintptr_t>(p) % kHugePage;
    uint8_t *start = static_cast<uint8_t *>(p) + (off == 0 ? 0 : kHugePage - off);
    const size_t advised =
        std::min((huge_bytes + kHugePage - 1) / kHugePage * kHugePage, asked - kHugePage);
    (void)::madvise(start, advised, advise_huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    (void)::madvise(start + advised, asked - kHugePage - advised, MADV_NOHUGEPAGE);
    return start;
}

void unmap_snapshot(Snapshot *s) {
    if (s == nullptr) return;
    if (s->text_base != nullptr) (void)::munmap(s->text_base, s->text_mapped);
    (void)::munmap(s->base, s->mapped);
}

int64_t find_key(const Snapshot &s, Root root, const uint16_t *path, uint32_t units) {
    const uint32_t hash = key_hash(key_state(key_start(static_cast<uint32_t>(root)), path, units));
    const uint32_t i = key_slot(s, root, hash, path, units);
    return s.key_index[i] != 0 ? int64_t{s.key_index[i] - 1} : -1;
}

void key_path(const Snapshot &s, uint32_t key, uint16_t *out) {
    const KeyEntry *e = &s.keys[key];
    uint32_t end = e->units;
    while (e->parent != 0) {
        end -= e->name_units;
        std::memcpy(out + end, s.units + e->name, e->name_units * sizeof(uint16_t));
        e = &s.keys[e->parent - 1];
        if (e->parent != 0) out[--end] = '\\';
    }
}

bool find_value(const Snapshot &s, uint32_t key, uint32_t hash, const uint16_t *name,
                uint32_t units, Value *value) {
    return find_slot(s, key, hash, name, units, value) >= 0;
}

void prefetch_value(const ValueSlot *slots, uint32_t mask, uint32_t lines, uint32_t hash) {
    if (slots == nullptr) return;
    for (uint32_t k = 0; k < lines; ++k) __builtin_prefetch(&slots[(hash + k) & mask]);
}

Snapshot *parse_snapshot(const uint8_t *bytes, size_t size, const Stamp &stamp, bool confirmed,
                         bool *malformed, void *owned, size_t owned_bytes) {
    *malformed = false;
    const Counts counts = bound_counts(bytes, size);
    Snapshot *s = size <= UINT32_MAX ? new_snapshot(counts, stamp, confirmed) : nullptr;
    if (s == nullptr) return nullptr;
    Checker b{s, 0, counts.keys, false};
    b.depth = 0;
    for (uint32_t r = 0; r < kRoots; ++r) {
        const auto root = static_cast<Root>(r);
        const uint32_t hash = key_hash(key_start(r));
        (void)add_key(*s, key_slot(*s, root, hash, nullptr, UINT32_MAX), root, hash, 0, 0, 0, 0);
    }
    const regfile::Visitor checker{&b, check_key, nullptr, nullptr, check_line};
    *malformed = !regfile::parse(bytes, size, &checker).ok;
    if (*malformed || b.overflow) {
        unmap_snapshot(s);
        return nullptr;
    }
    if (s->sections_used > 0) s->sections[s->sections_used - 1].end = static_cast<uint32_t>(size);
    s->text = bytes;
    s->utf16 = regfile::encoding_of(bytes, size) == regfile::Encoding::kUtf16;
    if (owned != nullptr) {
        // Only the header line and the sections' values are kept, one after
        // the other (the section lines are over half of a regedit export),
        // and the rest of the copy is given back.
        auto *text = static_cast<uint8_t *>(owned);
        size_t kept = s->header_end;
        for (uint32_t i = 0; i < s->sections_used; ++i) {
            Section &section = s->sections[i];
            const size_t n = section.end - section.begin;
            std::memmove(text + kept, text + section.begin, n);
            section = {static_cast<uint32_t>(kept), static_cast<uint32_t>(kept + n), section.next};
            kept += n;
        }
        const size_t page = page_size();
        const size_t used = std::max((kept + page - 1) / page * page, page);
        if (used < owned_bytes) (void)::munmap(text + used, owned_bytes - used);
        s->text_base = owned;
        s->text_mapped = std::min(used, owned_bytes);
    }
    return s;
}

void enter_values(Snapshot &s, uint32_t key) {
    KeyEntry &k = s.keys[key];
    if (k.entered) return;
    k.entered = true;
    // A key that fills huge pages of the table by itself is looked up all
    // over it: they spare its lookups misses in the address cache.
    if (uint64_t{k.values} * sizeof(ValueSlot) >= kHugePage) {
        (void)::madvise(&s, s.table_bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
    }
    // The parser takes a whole file: each section's values are parsed after
    // the file's own header line and a section line, in order, so that a
    // later definition wins. Which key the line names does not matter.
    constexpr std::string_view kLine = "[HKEY_LOCAL_MACHINE]\n";
    const size_t unit = s.utf16 ? 2 : 1;
    const size_t line = kLine.size() * unit;
    Builder b{&s, key, 0, 0, 0, false};
    const regfile::Visitor builder{&b, build_key, build_value_start, build_value_end};
    for (uint32_t at = k.first; at != 0; at = s.sections[at - 1].next) {
        const Section &section = s.sections[at - 1];
        const size_t body = section.end - section.begin;
        void *base = nullptr;
        size_t mapped = 0;
        auto *text =
            static_cast<uint8_t *>(map_memory(s.header_end + line + body, 0, &mapped, &base));
        // Without memory the key has the values entered so far.
        if (text == nullptr) return;
        std::memcpy(text, s.text, s.header_end);
        for (size_t i = 0; i < kLine.size(); ++i) {
            text[s.header_end + i * unit] = static_cast<uint8_t>(kLine[i]);
        }
        std::memcpy(text + s.header_end + line, s.text + section.begin, body);
        // It parsed as part of the whole file, so it parses alone.
        (void)regfile::parse(text, s.header_end + line + body, &builder);
        (void)::munmap(base, mapped);
    }
}

}  // namespace marlit::host
