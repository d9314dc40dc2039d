// Compares cstdlib_strtoul and cstdlib_strtol with a plain 64-bit reading of
// the same text: the first input byte chooses the radix, the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "marlit_platform.h"

namespace {

struct Expected {
    uint32_t unsigned_result = 0;
    int32_t signed_result = 0;
    size_t end = 0;
};

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Value of c as a digit, or 99 when it is none.
uint32_t ascii_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A' + 10);
    return 99;
}

Expected reference(const std::string &t, int32_t radix) {
    // t[t.size()] is the terminator, so every look-ahead below is in range.
    size_t i = 0;
    while (ascii_space(t[i])) ++i;
    bool negative = false;
    if (t[i] == '-' || t[i] == '+') negative = t[i++] == '-';
    if (radix < 0 || radix == 1 || radix > 36) return {};
    const bool prefix = t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X');
    if (radix == 0) radix = prefix ? 16 : (t[i] == '0' ? 8 : 10);
    if (radix == 16 && prefix) i += 2;

    const auto r = static_cast<uint64_t>(radix);
    uint64_t magnitude = 0;  // saturates just above 32 bits
    const size_t first = i;
    for (uint32_t d = ascii_digit(t[i]); d < r; d = ascii_digit(t[++i])) {
        magnitude = magnitude * r + d;
        if (magnitude > 0xFFFFFFFFULL) magnitude = 0x100000000ULL;
    }
    if (i == first) return {};

    Expected e;
    e.end = i;
    const uint32_t u = magnitude > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<uint32_t>(magnitude);
    e.unsigned_result = negative ? 0U - u : u;
    if (negative) {
        e.signed_result = magnitude >= 0x80000000ULL ? INT32_MIN : -static_cast<int32_t>(magnitude);
    } else {
        e.signed_result = magnitude > 0x7FFFFFFFULL ? INT32_MAX : static_cast<int32_t>(magnitude);
    }
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // -2 to 38: every accepted radix and some refused ones on either side.
    const int32_t radix = static_cast<int32_t>(data[0] % 41) - 2;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const char *s = text.c_str();  // stops at the first zero byte, like any caller's string
    const Expected e = reference(std::string(s), radix);

    char *end = nullptr;
    if (cstdlib_strtoul(s, &end, radix) != e.unsigned_result || end != s + e.end) std::abort();
    if (cstdlib_strtol(s, &end, radix) != e.signed_result || end != s + e.end) std::abort();
    if (cstdlib_strtoul(s, nullptr, radix) != e.unsigned_result) std::abort();
    return 0;
}
