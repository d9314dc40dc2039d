// Word-at-a-time helpers shared by the string and memory routines.
//
// A routine may read a whole aligned word as long as the word holds at least
// one byte that the routine is allowed to read: an aligned word never crosses
// a page, so such a read cannot fault even when it runs past a terminator or
// a match. AddressSanitizer does not know that rule and would report those
// bytes, so the few helpers that read such words carry MARLIT_NO_ASAN; every
// other read stays instrumented.
#ifndef MARLIT_TEXT_TEXT_H
#define MARLIT_TEXT_TEXT_H

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__GNUC__) || defined(__clang__)
#define MARLIT_NO_ASAN __attribute__((no_sanitize("address")))
#else
#define MARLIT_NO_ASAN
#endif

namespace marlit::text {

using uchar = unsigned char;
using word = uintptr_t;

inline constexpr size_t kWordBytes = sizeof(word);
inline constexpr word kOnes = ~word{0} / 0xFF;  // 0x0101...01
inline constexpr word kLow7 = kOnes * 0x7F;     // 0x7F7F...7F

// May alias any object, so reading bytes of a caller's buffer through it is
// sound.
using aliasing_word [[gnu::may_alias]] = word;

inline bool is_aligned(const void *p) {
    return (reinterpret_cast<uintptr_t>(p) & (kWordBytes - 1)) == 0;
}

// A word at any address whose whole word lies inside the caller's block;
// checked by AddressSanitizer like any other read.
inline word load(const void *p) {
    word w;
    __builtin_memcpy(&w, p, sizeof w);
    return w;
}

// The aligned word at p, which may run past what the caller named (see the
// rule above); only for the word-scanning helpers.
MARLIT_NO_ASAN inline word load_aligned(const void *p) {
    return *static_cast<const aliasing_word *>(p);
}

inline word broadcast(uchar c) { return kOnes * c; }

// 0x80 in each byte of w that is zero, 0 elsewhere. Exact: no carry crosses
// a byte, so the result is right in either byte order and for the last zero
// byte as well as the first.
inline word zero_bytes(word w) { return ~(((w & kLow7) + kLow7) | w | kLow7); }

// Offset in memory of the first (lowest-addressed) flagged byte; flags != 0.
inline size_t first_flagged(word flags) {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<size_t>(std::countr_zero(flags)) / 8;
    } else {
        return static_cast<size_t>(std::countl_zero(flags)) / 8;
    }
}

// Offset in memory of the last (highest-addressed) flagged byte; flags != 0.
inline size_t last_flagged(word flags) {
    if constexpr (std::endian::native == std::endian::little) {
        return kWordBytes - 1 - static_cast<size_t>(std::countl_zero(flags)) / 8;
    } else {
        return kWordBytes - 1 - static_cast<size_t>(std::countr_zero(flags)) / 8;
    }
}

// The first of at most `limit` bytes at p that equals c, or that is zero when
// stop_at_zero is set; null when none of them does. Bytes are read one at a
// time up to a word boundary, then a whole word at a time while a whole word
// is left, then one at a time again. No word starts beyond the byte found, so
// every word read holds a byte that the scan had to look at.
MARLIT_NO_ASAN inline const uchar *scan(const uchar *p, uchar c, bool stop_at_zero, size_t limit) {
    for (; limit != 0 && !is_aligned(p); ++p, --limit) {
        if (*p == c || (stop_at_zero && *p == 0)) return p;
    }
    const word pattern = broadcast(c);
    for (; limit >= kWordBytes; p += kWordBytes, limit -= kWordBytes) {
        const word w = load_aligned(p);
        const word hits = zero_bytes(w ^ pattern) | (stop_at_zero ? zero_bytes(w) : 0);
        if (hits != 0) return p + first_flagged(hits);
    }
    for (; limit != 0; ++p, --limit) {
        if (*p == c || (stop_at_zero && *p == 0)) return p;
    }
    return nullptr;
}

// For strings, whose end is their terminator rather than a count.
inline constexpr size_t kNoLimit = SIZE_MAX;

}  // namespace marlit::text

#endif  // MARLIT_TEXT_TEXT_H
