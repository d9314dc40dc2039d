// How key paths and value names compare: unit by unit after simple case
// folding, the same for the store that answers lookups and for the tool that
// edits the file.
#include "regfile.h"

namespace marlit::regfile {

namespace {

uint32_t fold_code(uint32_t u) {
    if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7)) return u + 0x20;
    if (u >= 0x100 && u <= 0x17F) {
        if (u == 0x130 || u == 0x131 || u == 0x138 || u == 0x149 || u == 0x17F) return u;
        if (u == 0x178) return 0xFF;
        const bool odd_upper = (u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E);
        const bool upper = odd_upper ? (u & 1U) != 0 : (u & 1U) == 0;
        return upper ? u + 1 : u;
    }
    if (u >= 0x391 && u <= 0x3AB && u != 0x3A2) return u + 0x20;
    if (u == 0x3C2) return 0x3C3;  // final sigma and sigma are one letter
    if (u == 0x386) return 0x3AC;
    if (u >= 0x388 && u <= 0x38A) return u + 37;
    if (u == 0x38C) return 0x3CC;
    if (u == 0x38E || u == 0x38F) return u + 63;
    if (u >= 0x410 && u <= 0x42F) return u + 0x20;
    if (u >= 0x400 && u <= 0x40F) return u + 0x50;
    return u;
}

}  // namespace

uint16_t fold_unit(uint16_t unit) {
    if (unit < 0x80) return fold_ascii(unit);
    return static_cast<uint16_t>(fold_code(unit));
}

// A branch-free pass for plain ASCII, which most names are, and the full
// folding otherwise.
void fold_units(const uint16_t *in, uint32_t n, uint16_t *out) {
    uint32_t any = 0;
    for (uint32_t i = 0; i < n; ++i) {
        any |= in[i];
        out[i] = fold_ascii(in[i]);
    }
    if (any < 0x80) return;
    for (uint32_t i = 0; i < n; ++i) out[i] = fold_unit(in[i]);
}

}  // namespace marlit::regfile
