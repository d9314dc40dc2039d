// Helpers shared by the string and memory routines.
//
// Callers rely on the scans reading nothing past a terminator or a match, not
// even the rest of an aligned word: their strings may end at the last byte of
// a mapping, and their own AddressSanitizer, valgrind or concurrent writers
// would see any such read. So scans go byte by byte; only the block routines,
// whose whole extent the caller names, move whole words.
#ifndef MARLIT_TEXT_TEXT_H
#define MARLIT_TEXT_TEXT_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace marlit::text {

using uchar = unsigned char;
using word = uintptr_t;

inline constexpr size_t kWordBytes = sizeof(word);

// A word at any address; the whole word must lie inside the caller's block.
inline word load(const void *p) {
    word w;
    __builtin_memcpy(&w, p, sizeof w);
    return w;
}

// For strings, whose end is their terminator rather than a count.
inline constexpr size_t kNoLimit = SIZE_MAX;

// The first of at most `limit` bytes at p that equals c, or that is zero when
// stop_at_zero is set; null when none of them does. Each byte is read only
// once the bytes before it have been looked at.
inline const uchar *scan(const uchar *p, uchar c, bool stop_at_zero, size_t limit) {
    const auto found = [c, stop_at_zero](uchar b) { return b == c || (stop_at_zero && b == 0); };
    if (limit == kNoLimit && stop_at_zero) {
        // A string: only its terminator ends the scan, so no count is kept.
        for (;; p += 8) {
            if (found(p[0])) return p;
            if (found(p[1])) return p + 1;
            if (found(p[2])) return p + 2;
            if (found(p[3])) return p + 3;
            if (found(p[4])) return p + 4;
            if (found(p[5])) return p + 5;
            if (found(p[6])) return p + 6;
            if (found(p[7])) return p + 7;
        }
    }
    for (; limit >= 4; p += 4, limit -= 4) {
        if (found(p[0])) return p;
        if (found(p[1])) return p + 1;
        if (found(p[2])) return p + 2;
        if (found(p[3])) return p + 3;
    }
    for (; limit != 0; ++p, --limit) {
        if (found(*p)) return p;
    }
    return nullptr;
}

// The versions of the block compare: each gives cstdlib_memcmp's result.
using MemcmpVersion = int32_t (*)(const void *a, const void *b, uint32_t n);
struct MemcmpChoice {
    const char *name;
    MemcmpVersion run;
};
int32_t memcmp_portable(const void *a, const void *b, uint32_t n);
// The versions this processor can run, the fastest first; cstdlib_memcmp
// settles on the first one at its first call.
std::span<const MemcmpChoice> memcmp_versions();

}  // namespace marlit::text

#endif  // MARLIT_TEXT_TEXT_H
