#include <array>
#include <cstddef>

#include "marlit_platform.h"

namespace {

bool radix_supported(uint32_t radix) { return radix >= 2 && radix <= 36; }

constexpr auto kDigits = std::to_array("0123456789abcdefghijklmnopqrstuvwxyz");

// "00" to "99", so that decimal digits come two per division.
constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// The powers of ten, but 0 in place of 1, so that 0 too has one digit.
constexpr std::array<uint32_t, 10> kLengthSteps = {
    0, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

// Significant bits of n, at least 1.
uint32_t bit_length(uint32_t n) { return 32U - static_cast<uint32_t>(__builtin_clz(n | 1U)); }

uint32_t decimal_length(uint32_t n) {
    // 1233 / 4096 is just above log10(2): the estimate is the length or one
    // less, and one comparison settles it.
    const uint32_t estimate = bit_length(n) * 1233U >> 12U;
    return estimate + (n >= kLengthSteps[estimate] ? 1U : 0U);
}

// Every writer below knows the length first and fills the digits from the
// last one back, or all at once, so nothing but the digits and the terminator
// is written.

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Digits are gathered as bytes of one word, most significant at the lowest
// address, as they are stored.

// Stores exactly `count` (1 to 8) of the low bytes of `bytes` at out,
// without a loop: two stores that may overlap.
__attribute__((always_inline)) inline void store_bytes(char *out, uint64_t bytes, uint32_t count) {
    if (count >= 4) {
        const auto head = static_cast<uint32_t>(bytes);
        const auto tail = static_cast<uint32_t>(bytes >> ((count - 4) * 8));
        __builtin_memcpy(out, &head, 4);
        __builtin_memcpy(out + count - 4, &tail, 4);
    } else {
        out[0] = static_cast<char>(bytes);
        out[count / 2] = static_cast<char>(bytes >> (count / 2 * 8));
        out[count - 1] = static_cast<char>(bytes >> ((count - 1) * 8));
    }
}

// "00" to "ff", the two hex digits of every byte.
constexpr std::array<char, 512> kHexPairs = [] {
    std::array<char, 512> pairs{};
    for (size_t i = 0; i < 256; ++i) {
        pairs[2 * i] = kDigits[i / 16];
        pairs[2 * i + 1] = kDigits[i % 16];
    }
    return pairs;
}();

// Entry i of a table of two-character pairs, as the low 16 bits of a word.
template <size_t kSize>
uint64_t pair_at(const std::array<char, kSize> &pairs, uint32_t i) {
    uint16_t two = 0;
    __builtin_memcpy(&two, &pairs[size_t{2} * i], 2);
    return two;
}

// The eight decimal digits of n < 10^8 as characters, four pairs found at
// once rather than one after another.
__attribute__((always_inline)) inline uint64_t eight_digits(uint32_t n) {
    const uint32_t high = n / 10000;
    const uint32_t low = n % 10000;
    return pair_at(kDigitPairs, high / 100) | pair_at(kDigitPairs, high % 100) << 16U |
           pair_at(kDigitPairs, low / 100) << 32U | pair_at(kDigitPairs, low % 100) << 48U;
}

__attribute__((always_inline)) inline void write_decimal(uint32_t n, char *out) {
    const uint32_t length = decimal_length(n);
    out[length] = '\0';
    if (length > 8) {
        const uint32_t high = n / 100000000;  // 1 to 42
        if (length == 10) {
            __builtin_memcpy(out, &kDigitPairs[size_t{2} * high], 2);
        } else {
            out[0] = static_cast<char>('0' + high);
        }
        const uint64_t low = eight_digits(n - high * 100000000);
        __builtin_memcpy(out + length - 8, &low, 8);
    } else {
        store_bytes(out, eight_digits(n) >> ((8 - length) * 8), length);
    }
}

__attribute__((always_inline)) inline void write_hex(uint32_t n, char *out) {
    const uint64_t digits =
        pair_at(kHexPairs, n >> 24U) | pair_at(kHexPairs, n >> 16U & 0xFFU) << 16U |
        pair_at(kHexPairs, n >> 8U & 0xFFU) << 32U | pair_at(kHexPairs, n & 0xFFU) << 48U;
    const uint32_t length = (bit_length(n) + 3) / 4;
    store_bytes(out, digits >> ((8 - length) * 8), length);
    out[length] = '\0';
}
#else
__attribute__((always_inline)) inline void write_decimal(uint32_t n, char *out) {
    char *p = out + decimal_length(n);
    *p = '\0';
    while (n >= 100) {
        const uint32_t pair = n % 100;
        n /= 100;
        p -= 2;
        __builtin_memcpy(p, &kDigitPairs[size_t{2} * pair], 2);
    }
    if (n >= 10) {
        __builtin_memcpy(p - 2, &kDigitPairs[size_t{2} * n], 2);
    } else {
        p[-1] = static_cast<char>('0' + n);
    }
}
#endif

// Radix 2, 4, 8, 16 or 32: each digit is kShift bits of n.
template <uint32_t kShift>
void write_power_of_two(uint32_t n, char *out) {
    constexpr uint32_t mask = (1U << kShift) - 1U;
    char *p = out + (bit_length(n) + kShift - 1U) / kShift;
    *p = '\0';
    do {
        *--p = kDigits[n & mask];
        n >>= kShift;
    } while (n != 0);
}

// Any other radix: one division per digit, least significant first, then the
// run is turned around in place.
void write_by_division(uint32_t n, char *out, uint32_t radix) {
    uint32_t count = 0;
    do {
        out[count++] = kDigits[n % radix];
        n /= radix;
    } while (n != 0);
    out[count] = '\0';
    for (uint32_t i = 0, j = count - 1; i < j; ++i, --j) {
        const char t = out[i];
        out[i] = out[j];
        out[j] = t;
    }
}

// Radix 10 and 16 come first and are tested apart, so that their callers
// pay no indirect jump.
__attribute__((always_inline)) inline void write_unsigned(uint32_t n, char *out, uint32_t radix) {
    if (radix == 10) {
        write_decimal(n, out);
        return;
    }
    if (radix == 16) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        write_hex(n, out);
#else
        write_power_of_two<4>(n, out);
#endif
        return;
    }
    switch (radix) {
        case 2:
            return write_power_of_two<1>(n, out);
        case 8:
            return write_power_of_two<3>(n, out);
        case 4:
            return write_power_of_two<2>(n, out);
        case 32:
            return write_power_of_two<5>(n, out);
        default:
            return write_by_division(n, out, radix);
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
    const auto bits = static_cast<uint32_t>(value);
    // Only radix 10 is signed; the magnitude is taken unsigned so that
    // -2147483648 keeps all its digits.
    if (radix == 10) {
        // The first byte is the sign or the first digit, so the '-' can go
        // there before it is known which.
        const uint32_t minus = bits >> 31U;
        buf[0] = '-';
        write_decimal(minus != 0 ? 0U - bits : bits, buf + minus);
        return buf;
    }
    // Elsewhere the 32-bit pattern is written as is.
    if (!radix_supported(static_cast<uint32_t>(radix))) {
        buf[0] = '\0';
        return buf;
    }
    write_unsigned(bits, buf, static_cast<uint32_t>(radix));
    return buf;
}

int32_t QK_atoi(const char *s) { return static_cast<int32_t>(read_decimal(s, true)); }

uint32_t QK_atou(const char *s) { return read_decimal(s, false); }
