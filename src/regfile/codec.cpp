// UTF-8 and UTF-16, strict where a text must survive a round trip.
#include "regfile.h"

namespace marlit::regfile {

// The caller provides room for 4 bytes and a code point in range, as nothing is checked here.
// U+00E9 becomes C3 A9.
size_t put_utf8(uint32_t c, uint8_t *out) {
    if (c < 0x80) {
        out[0] = static_cast<uint8_t>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0U | (c >> 6U));
        out[1] = static_cast<uint8_t>(0x80U | (c & 0x3FU));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<uint8_t>(0xE0U | (c >> 12U));
        out[1] = static_cast<uint8_t>(0x80U | ((c >> 6U) & 0x3FU));
        out[2] = static_cast<uint8_t>(0x80U | (c & 0x3FU));
        return 3;
    }
    out[0] = static_cast<uint8_t>(0xF0U | (c >> 18U));
    out[1] = static_cast<uint8_t>(0x80U | ((c >> 12U) & 0x3FU));
    out[2] = static_cast<uint8_t>(0x80U | ((c >> 6U) & 0x3FU));
    out[3] = static_cast<uint8_t>(0x80U | (c & 0x3FU));
    return 4;
}

// Needs *i < size, and moves *i by at least one byte even on an error, so a caller's loop ends.
// The leads 0xC0 and 0xC1 could only start overlong forms, and those above 0xF4 only values past
// U+10FFFF.
uint32_t next_utf8(const uint8_t *text, size_t size, size_t *i, bool *bad) {
    const uint32_t lead = text[(*i)++];
    *bad = false;
    if (lead < 0x80) return lead;
    size_t extra = 0;
    uint32_t c = 0;
    uint32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, c = lead & 0x1FU, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, c = lead & 0x0FU, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, c = lead & 0x07U, least = 0x10000;
    } else {
        *bad = true;
        return 0xFFFD;
    }
    size_t k = 0;
    for (; k < extra && *i + k < size && (text[*i + k] & 0xC0U) == 0x80U; ++k) {
        c = (c << 6U) | (text[*i + k] & 0x3FU);
    }
    // `least` catches overlong forms: E0 80 80 decodes to 0, below 0x800. ED A0 80 is complete but
    // gives the surrogate 0xD800.
    if (k < extra || c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        // Resume at the first byte that did not continue the sequence.
        *i += k < extra ? k : extra;
        *bad = true;
        return 0xFFFD;
    }
    *i += extra;
    return c;
}

uint32_t next_utf16(const uint16_t *wide, size_t units, size_t *i) {
    const uint32_t u = wide[(*i)++];
    if (u < 0xD800 || u > 0xDFFF) return u;
    if (u <= 0xDBFF && *i < units && wide[*i] >= 0xDC00 && wide[*i] <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired surrogate consumes
        // just its own unit.
        return 0x10000 + ((u - 0xD800) << 10U) + (wide[(*i)++] - 0xDC00U);
    }
    return kLoneSurrogate;
}

// Needs room for two units. A surrogate value passed in is written unchanged.
size_t put_utf16(uint32_t c, uint16_t *out) {
    if (c < 0x10000) {
        out[0] = static_cast<uint16_t>(c);
        return 1;
    }
    out[0] = static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10U));
    out[1] = static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FFU));
    return 2;
}

// The first pass measures and looks for lone surrogates, so out is untouched when -1 is returned,
// be it for bad text or for lack of room. A null out asks for the length alone. No terminator is
// written or counted.
int64_t utf16_to_utf8(const uint16_t *wide, size_t units, char *out, size_t capacity) {
    size_t total = 0;
    for (size_t i = 0; i < units;) {
        const uint32_t c = next_utf16(wide, units, &i);
        if (c == kLoneSurrogate) return -1;
        uint8_t bytes[4];
        total += put_utf8(c, bytes);
    }
    if (out == nullptr) return static_cast<int64_t>(total);
    if (total > capacity) return -1;
    size_t at = 0;
    for (size_t i = 0; i < units;) {
        uint8_t bytes[4];
        const size_t n = put_utf8(next_utf16(wide, units, &i), bytes);
        for (size_t k = 0; k < n; ++k) out[at++] = static_cast<char>(bytes[k]);
    }
    return static_cast<int64_t>(total);
}

}  // namespace marlit::regfile
