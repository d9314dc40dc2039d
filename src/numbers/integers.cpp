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

// The class table's white space: tab, line feed, vertical tab, form feed,
// carriage return and space, told by their codes.
bool is_space(int32_t c) { return c == ' ' || static_cast<uint32_t>(c - '\t') < 5; }

// Digit value of c in radixes up to 36, or a value of 36 or more when c is
// neither a digit nor a letter. The class table's digits are exactly '0' to
// '9' and its letters exactly 'A' to 'Z' and 'a' to 'z', so they are told by
// their codes; a letter's value is its upper case less 55, as toupper gives.
uint32_t digit_value(int32_t c) {
    const auto decimal = static_cast<uint32_t>(c - '0');
    if (decimal < 10) return decimal;
    const auto letter = static_cast<uint32_t>((c | 0x20) - 'a');  // 'A'-'Z' and 'a'-'z' alike
    return letter < 26 ? letter + 10 : 36;
}

struct DigitRun {
    const char *end;  // the character that ended the run
    uint32_t value;
    uint32_t flags;  // digit seen, overflow
};

// The digit loop of the radix conversion, from the first character after any
// sign and prefix. kRadix is the radix when known at compile time, else 0.
template <uint32_t kRadix>
__attribute__((always_inline)) inline DigitRun read_digits(const char *p, uint32_t radix) {
    const uint32_t base = kRadix != 0 ? kRadix : radix;
    const uint32_t limit = kUnsignedMax / base;
    const uint32_t spare = kUnsignedMax % base;
    // Up to radix 10 a letter could never be a digit, so it is not looked up.
    const auto digit = [](int32_t c) {
        return kRadix != 0 && kRadix <= 10 ? static_cast<uint32_t>(c - '0') : digit_value(c);
    };
    DigitRun run{p, 0, 0};
    for (uint32_t d = digit(byte_at(p)); d < base; d = digit(byte_at(++p))) {
        run.flags |= kDigitSeen;
        if (run.value < limit || (run.value == limit && d <= spare)) {
            run.value = run.value * base + d;
        } else {
            run.flags |= kOverflow;  // keep consuming, so the end lands behind the run
        }
    }
    run.end = p;
    return run;
}

uint32_t cstdlib_strto_core(const char *s, char **end, int32_t radix, uint32_t flags) {
    const char *p = s;
    int32_t c = byte_at(p);
    while (is_space(c)) c = byte_at(++p);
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
    if (radix == 16 && hex_prefix) p += 2;

    // Decimal text is the common case: its loop gets a constant radix.
    const DigitRun run =
        radix == 10 ? read_digits<10>(p, 10) : read_digits<0>(p, static_cast<uint32_t>(radix));
    p = run.end;
    uint32_t value = run.value;
    flags |= run.flags;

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
    while (is_space(byte_at(p))) ++p;
    const int32_t sign = byte_at(p);
    if (sign == '-' || sign == '+') ++p;
    uint32_t value = 0;
    for (auto d = static_cast<uint32_t>(byte_at(p) - '0'); d < 10;
         d = static_cast<uint32_t>(byte_at(++p) - '0')) {
        value = value * 10U + d;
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
