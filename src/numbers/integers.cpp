#include "marlit_platform.h"

namespace {

// Flag word of the radix conversion.
constexpr uint32_t kUnsigned = 0x1;
constexpr uint32_t kNegative = 0x2;
constexpr uint32_t kOverflow = 0x4;
constexpr uint32_t kDigitSeen = 0x8;

constexpr uint32_t kSignedMax = 0x7FFFFFFFU;
constexpr uint32_t kSignedMinMagnitude = 0x80000000U;
constexpr uint32_t kUnsignedMax = 0xFFFFFFFFU;

// Characters are classified by their byte value, so 128-255 never count as
// white space, digits or letters.
int32_t byte_at(const char *p) { return static_cast<unsigned char>(*p); }

// The most negative value has no positive counterpart and comes back unchanged;
// the negation is unsigned so that it wraps instead of overflowing.
int32_t absolute(int32_t v) {
    return v < 0 ? static_cast<int32_t>(0U - static_cast<uint32_t>(v)) : v;
}

// Digit value of c in radixes up to 36, or a value of 36 or more when c is
// neither a digit nor a letter.
uint32_t digit_value(int32_t c) {
    if (cstdlib_isdigit(c) != 0) return static_cast<uint32_t>(c - '0');
    if (cstdlib_isalpha(c) != 0) return static_cast<uint32_t>(cstdlib_toupper(c) - 55);
    return 36;
}

uint32_t cstdlib_strto_core(const char *s, char **end, int32_t radix, uint32_t flags) {
    const char *p = s;
    int32_t c = byte_at(p);
    while (cstdlib_isspace(c) != 0) c = byte_at(++p);
    if (c == '-') {
        flags |= kNegative;
        c = byte_at(++p);
    } else if (c == '+') {
        c = byte_at(++p);
    }

    // A refused radix is noticed only after the white space and sign; the
    // text pointer as passed still goes into the end slot.
    if (radix < 0 || radix == 1 || radix > 36) {
        if (end != nullptr) *end = const_cast<char *>(s);
        return 0;
    }
    // p[1] is read only behind a '0', so never past the terminator.
    const bool hex_prefix = c == '0' && (p[1] == 'x' || p[1] == 'X');
    if (radix == 0) radix = hex_prefix ? 16 : (c == '0' ? 8 : 10);
    if (radix == 16 && hex_prefix) {
        p += 2;
        c = byte_at(p);
    }

    const auto base = static_cast<uint32_t>(radix);
    const uint32_t limit = kUnsignedMax / base;
    const uint32_t spare = kUnsignedMax % base;
    uint32_t value = 0;
    for (uint32_t d = digit_value(c); d < base; d = digit_value(c)) {
        flags |= kDigitSeen;
        if (value < limit || (value == limit && d <= spare)) {
            value = value * base + d;
        } else {
            flags |= kOverflow;  // keep consuming, so the end lands behind the run
        }
        c = byte_at(++p);
    }

    const bool negative = (flags & kNegative) != 0;
    const uint32_t signed_clamp = negative ? kSignedMinMagnitude : kSignedMax;
    const char *stop = p;
    if ((flags & kDigitSeen) == 0) {
        // A prefix or sign without digits converts nothing: the end goes back
        // to the start of the text.
        stop = s;
        value = 0;
    } else if ((flags & kOverflow) != 0) {
        value = (flags & kUnsigned) != 0 ? kUnsignedMax : signed_clamp;
    } else if ((flags & kUnsigned) == 0 && value > signed_clamp) {
        value = signed_clamp;
    }
    if (end != nullptr) *end = const_cast<char *>(stop);
    // An unsigned value that overflowed under a '-' comes out as 1.
    return negative ? 0U - value : value;
}

}  // namespace

int32_t cstdlib_abs(int32_t v) { return absolute(v); }
int32_t cstdlib_labs(int32_t v) { return absolute(v); }

// No prefix and no overflow test: the digit run wraps modulo 2^32.
int32_t cstdlib_atol(const char *s) {
    const char *p = s;
    while (cstdlib_isspace(byte_at(p)) != 0) ++p;
    const int32_t sign = byte_at(p);
    if (sign == '-' || sign == '+') ++p;
    uint32_t value = 0;
    for (int32_t c = byte_at(p); cstdlib_isdigit(c) != 0; c = byte_at(++p)) {
        value = value * 10U + static_cast<uint32_t>(c - '0');
    }
    return static_cast<int32_t>(sign == '-' ? 0U - value : value);
}

int32_t cstdlib_atoi(const char *s) { return cstdlib_atol(s); }

int32_t cstdlib_strtol(const char *s, char **end, int32_t radix) {
    return static_cast<int32_t>(cstdlib_strto_core(s, end, radix, 0));
}

uint32_t cstdlib_strtoul(const char *s, char **end, int32_t radix) {
    return cstdlib_strto_core(s, end, radix, kUnsigned);
}
