// Helpers shared by the string and memory routines.
//
// Callers rely on the scans reading nothing past a terminator or a match, not
// even the rest of an aligned word: their strings may end at the last byte of
// a mapping, and their own AddressSanitizer, valgrind or concurrent writers
// would see any such read. So scans go byte by byte; only the block routines,
// whose whole extent the caller names, move whole words.
#ifndef MARLIT_TEXT_TEXT_H
#define MARLIT_TEXT_TEXT_H

#include <bit>
#include <cstddef>
#include <cstdint>

namespace marlit::text {

using uchar = unsigned char;
using word = uintptr_t;

inline constexpr size_t kWordBytes = sizeof(word);
inline constexpr word kOnes = ~word{0} / 0xFF;  // 0x0101...01
inline constexpr word kLow7 = kOnes * 0x7F;     // 0x7F7F...7F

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

inline word broadcast(uchar c) { return kOnes * c; }

// 0x80 in each byte of w that is zero, 0 elsewhere. Exact: no carry crosses
// a byte, so the result is right in either byte order and for the last zero
// byte as well as the first.
inline word zero_bytes(word w) { return ~(((w & kLow7) + kLow7) | w | kLow7); }

// Offset in memory of the last (highest-addressed) flagged byte; flags != 0.
inline size_t last_flagged(word flags) {
    if constexpr (std::endian::native == std::endian::little) {
        return kWordBytes - 1 - static_cast<size_t>(std::countl_zero(flags)) / 8;
    } else {
        return kWordBytes - 1 - static_cast<size_t>(std::countr_zero(flags)) / 8;
    }
}

// The first of at most `limit` bytes at p that equals c, or that is zero when
// stop_at_zero is set; null when none of them does. Each byte is read only
// once the bytes before it have been looked at.
inline const uchar *scan(const uchar *p, uchar c, bool stop_at_zero, size_t limit) {
    const auto found = [c, stop_at_zero](uchar b) { return b == c || (stop_at_zero && b == 0); };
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

// For strings, whose end is their terminator rather than a count.
inline constexpr size_t kNoLimit = SIZE_MAX;

}  // namespace marlit::text

#endif  // MARLIT_TEXT_TEXT_H
