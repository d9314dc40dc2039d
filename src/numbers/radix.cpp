#include "marlit_platform.h"

namespace {

bool radix_supported(uint32_t radix) { return radix >= 2 && radix <= 36; }

char digit_char(uint32_t d) { return static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10)); }

// Digits come out least significant first and are turned around in place,
// so nothing but the digits and the terminator is written.
void write_unsigned(uint32_t n, char *out, uint32_t radix) {
    uint32_t count = 0;
    do {
        out[count++] = digit_char(n % radix);
        n /= radix;
    } while (n != 0);
    out[count] = '\0';
    for (uint32_t i = 0, j = count - 1; i < j; ++i, --j) {
        const char t = out[i];
        out[i] = out[j];
        out[j] = t;
    }
}

bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }
bool is_decimal(unsigned char c) { return c >= '0' && c <= '9'; }

// Lenient decimal reader: spaces and tabs, one sign, the digit run and
// nothing else. A '-' counts as a sign only when `minus_allowed`.
uint32_t read_decimal(const char *s, bool minus_allowed) {
    if (s == nullptr) return 0;
    const auto *text = reinterpret_cast<const unsigned char *>(s);
    const uint32_t length = cstdlib_strlen(s);
    uint32_t i = 0;
    while (i < length && is_blank(text[i])) ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || (minus_allowed && text[i] == '-'))) {
        negative = text[i] == '-';
        ++i;
    }
    const uint32_t first = i;
    while (i < length && is_decimal(text[i])) ++i;
    // From the last digit back, so every step is one multiply-add that wraps.
    uint32_t value = 0;
    uint32_t power = 1;
    for (uint32_t k = i; k > first; --k) {
        value += static_cast<uint32_t>(text[k - 1] - '0') * power;
        power *= 10U;
    }
    return negative ? 0U - value : value;
}

}  // namespace

// A radix outside 2-36 writes the empty string: radix 0 and 1 cannot be
// served at all, and larger ones would produce characters past 'z'.
char *QK_utoa(uint32_t value, char *buf, uint32_t radix) {
    if (!radix_supported(radix)) {
        buf[0] = '\0';
        return buf;
    }
    write_unsigned(value, buf, radix);
    return buf;
}

char *QK_itoa(int32_t value, char *buf, int32_t radix) {
    if (!radix_supported(static_cast<uint32_t>(radix))) {
        buf[0] = '\0';
        return buf;
    }
    char *digits = buf;
    auto n = static_cast<uint32_t>(value);
    // Only radix 10 is signed; elsewhere the 32-bit pattern is written as is.
    // The magnitude is taken unsigned so that -2147483648 keeps all its digits.
    if (value < 0 && radix == 10) {
        *digits++ = '-';
        n = 0U - n;
    }
    write_unsigned(n, digits, static_cast<uint32_t>(radix));
    return buf;
}

int32_t QK_atoi(const char *s) { return static_cast<int32_t>(read_decimal(s, true)); }

uint32_t QK_atou(const char *s) { return read_decimal(s, false); }
