#include "marlit_platform.h"

namespace {

// Whole-value unsigned comparisons: a negative byte passed sign-extended is a
// huge value and matches no range.
constexpr bool in(uint32_t c, uint32_t lo, uint32_t hi) { return c - lo <= hi - lo; }
constexpr bool even(uint32_t c) { return (c & 1U) == 0; }

// A-Z, and the Latin-1 capitals shared by code page 1252 and UTF-16 (0xD7 is
// the multiplication sign between the two runs).
constexpr bool latin1_capital(uint32_t c) {
    return in(c, 0x41, 0x5A) || (in(c, 0xC0, 0xDE) && c != 0xD7);
}

uint32_t fold_latin_extended_a(uint32_t c) {
    // Two capitals whose partners lie outside the block come before the pairs
    // they sit among.
    if (c == 0x130) return 0x69;
    if (c == 0x178) return 0xFF;
    const bool capital = even(c) ? (in(c, 0x100, 0x136) || in(c, 0x14A, 0x176))
                                 : (in(c, 0x139, 0x147) || in(c, 0x179, 0x17D));
    return capital ? c + 1 : c;
}

uint32_t fold_greek(uint32_t c) {
    if (c == 0x386) return c + 38;
    if (in(c, 0x388, 0x38A)) return c + 37;
    if (c == 0x38C) return c + 64;
    if (in(c, 0x38E, 0x38F)) return c + 63;
    // 0x3A2 has no capital: final sigma exists only in lower case.
    if (in(c, 0x391, 0x3AB) && c != 0x3A2) return c + 32;
    return c;
}

uint32_t fold_cyrillic(uint32_t c) {
    if (c < 0x410) return c + 80;
    if (c < 0x430) return c + 32;
    const bool capital =
        even(c) ? (in(c, 0x460, 0x480) || in(c, 0x48C, 0x4BE) || in(c, 0x4D0, 0x4F4) || c == 0x4F8)
                : (c == 0x4C1 || c == 0x4C3 || c == 0x4C7 || c == 0x4CB);
    return capital ? c + 1 : c;
}

}  // namespace

uint32_t depes_tolower(uint32_t c) {
    if (in(c, 0x41, 0x5A)) return c + 32;
    if (!in(c, 0x80, 0xA5)) return c;
    // The eight accented capitals of code page 437 and their scattered partners.
    if (c == 0x80) return 0x87;
    if (c == 0x8E) return 0x84;
    if (c == 0x8F) return 0x86;
    if (c == 0x90) return 0x82;
    if (c == 0x92) return 0x91;
    if (c == 0x99) return 0x94;
    if (c == 0x9A) return 0x81;
    if (c == 0xA5) return 0xA4;
    return c;
}

// Of the 0x80-0x9F row only S caron, OE and Y diaeresis fold; Z caron (0x8E)
// keeps its value, as it always has for this function's callers.
uint32_t zent_tolower(uint32_t c) {
    if (latin1_capital(c)) return c + 32;
    if (c == 0x8A || c == 0x8C) return c + 16;
    if (c == 0x9F) return 0xFF;
    return c;
}

// Values above 0xFFFF match no range and come back as their low 16 bits.
uint16_t zent_towlower(uint32_t c) {
    uint32_t folded = c;
    if (c < 0x100) {
        if (latin1_capital(c)) folded = c + 32;
    } else if (c < 0x180) {
        folded = fold_latin_extended_a(c);
    } else if (in(c, 0x386, 0x3AB)) {
        folded = fold_greek(c);
    } else if (in(c, 0x400, 0x4F8)) {
        folded = fold_cyrillic(c);
    }
    return static_cast<uint16_t>(folded);
}
