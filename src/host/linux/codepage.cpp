// Code-page conversion on Linux. The default narrow code page (CP_ACP) is
// Windows-1252, with that code page's mapping of 0x80-0x9F, including the five
// bytes 1252 leaves undefined, which map to U+0081, U+008D, U+008F, U+0090 and
// U+009D as Windows maps them. MARLIT_CODEPAGE=65001 in the environment (read
// at every call, as settings.cpp reads it) makes it UTF-8 instead; any other
// value is ignored. Code pages 1252 and 65001 may also be named directly.
//
// Towards 1252 there is no best-fit table: a character without an exact
// equivalent, and a lone surrogate, becomes the default character ('?'),
// with or without WC_NO_BEST_FIT_CHARS. Towards UTF-8 a lone surrogate
// becomes U+FFFD, and invalid UTF-8 input becomes U+FFFD unless
// MB_ERR_INVALID_CHARS asks for failure. Both directions measure first and
// write nothing unless everything fits, then return the count written.
#include "host/host.h"
#include "host/linux/linux.h"
#include "regfile.h"

namespace marlit::os {

namespace {

constexpr uint32_t kCodePage1252 = 1252;
constexpr uint32_t kReplacement = 0xFFFD;
constexpr uint32_t MB_ERR_INVALID_CHARS = 8;

// Unicode for the bytes 0x80-0x9F of code page 1252.
constexpr uint16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Whether narrow text is UTF-8 (else 1252) for this code page; false in
// *known for a code page this host does not have.
bool narrow_is_utf8(uint32_t code_page, bool *known) {
    *known = true;
    if (code_page == CP_UTF8) return true;
    if (code_page == kCodePage1252) return false;
    if (code_page != CP_ACP) {
        *known = false;
        return false;
    }
    const char *setting = host::setting(host::Setting::kCodePage);
    const char *utf8 = "65001";
    if (setting == nullptr) return false;
    size_t i = 0;
    while (setting[i] != '\0' && setting[i] == utf8[i]) ++i;
    return setting[i] == '\0' && utf8[i] == '\0';
}

// The 1252 byte for a code point, or -1 when there is no exact one.
int32_t to_1252(uint32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int32_t>(c);
    for (uint32_t i = 0; i < 32; ++i) {
        if (k1252High[i] == c) return static_cast<int32_t>(0x80 + i);
    }
    return -1;
}

// The element count, terminator included where `length` is -1, and in
// *bits every element's bits together: both in one pass.
template <typename T>
size_t measure(const T *s, int32_t length, uint32_t *bits) {
    uint32_t any = 0;
    size_t n = 0;
    if (length == -1) {
        for (; s[n] != 0; ++n) any |= static_cast<uint32_t>(s[n]);
        ++n;
    } else {
        for (; n < static_cast<size_t>(length); ++n) any |= static_cast<uint32_t>(s[n]);
    }
    *bits = any;
    return n;
}

bool known_code_page(uint32_t code_page) {
    return code_page == CP_ACP || code_page == CP_UTF8 || code_page == kCodePage1252;
}

// Plain ASCII reads the same in every code page here, so it is converted
// without asking which one is in force.
template <typename To, typename From>
int32_t copy_ascii(const From *from, size_t n, To *to, int32_t room) {
    if (n > 0x7FFFFFFF) return 0;
    if (room == 0) return static_cast<int32_t>(n);
    if (n > static_cast<size_t>(room)) return 0;
    uint32_t any = 0;
    for (size_t i = 0; i < n; ++i) {
        any |= static_cast<uint32_t>(from[i]);
        to[i] = static_cast<To>(from[i]);
    }
    // The text may have changed since it was measured: what was written then
    // is no answer.
    return any < 0x80 ? static_cast<int32_t>(n) : 0;
}

// Text that is not plain ASCII, in the code page in force; `size` elements,
// measured, and the same arguments as MultiByteToWideChar's otherwise.
[[gnu::noinline]] int32_t to_wide(uint32_t code_page, uint32_t flags, const uint8_t *bytes,
                                  size_t size, uint16_t *wide, int32_t wide_units) {
    bool known = false;
    const bool utf8 = narrow_is_utf8(code_page, &known);
    // Two passes: count, then write only when all of it fits.
    for (int pass = 0; pass < 2; ++pass) {
        size_t count = 0;
        for (size_t i = 0; i < size;) {
            uint32_t c = bytes[i];
            if (utf8) {
                bool bad = false;
                c = regfile::next_utf8(bytes, size, &i, &bad);
                if (bad && (flags & MB_ERR_INVALID_CHARS) != 0) return 0;
            } else {
                ++i;
                if (c >= 0x80 && c <= 0x9F) c = k1252High[c - 0x80];
            }
            uint16_t units[2];
            const size_t n = regfile::put_utf16(c, units);
            // The text may have changed since it was measured.
            if (pass == 1 && count + n > static_cast<size_t>(wide_units)) return 0;
            for (size_t k = 0; k < n; ++k) {
                if (pass == 1) wide[count + k] = units[k];
            }
            count += n;
            if (count > 0x7FFFFFFF) return 0;
        }
        if (pass == 0 && wide_units == 0) return static_cast<int32_t>(count);
        if (pass == 0 && count > static_cast<size_t>(wide_units)) return 0;
        if (pass == 1) return static_cast<int32_t>(count);
    }
    return 0;
}

[[gnu::noinline]] int32_t to_narrow(uint32_t code_page, const uint16_t *wide, size_t units,
                                    char *text, int32_t text_bytes, const char *default_char,
                                    BOOL *used_default) {
    bool known = false;
    const bool utf8 = narrow_is_utf8(code_page, &known);
    // UTF-8 has no default character, as on Windows.
    if (utf8 && (default_char != nullptr || used_default != nullptr)) return 0;
    const auto fallback = static_cast<uint8_t>(default_char != nullptr ? *default_char : '?');
    bool defaulted = false;
    for (int pass = 0; pass < 2; ++pass) {
        size_t count = 0;
        for (size_t i = 0; i < units;) {
            const uint32_t c = regfile::next_utf16(wide, units, &i);
            uint8_t bytes[4];
            size_t n = 1;
            if (utf8) {
                n = regfile::put_utf8(c == regfile::kLoneSurrogate ? kReplacement : c, bytes);
            } else {
                const int32_t b = c == regfile::kLoneSurrogate ? -1 : to_1252(c);
                defaulted = defaulted || b < 0;
                bytes[0] = b < 0 ? fallback : static_cast<uint8_t>(b);
            }
            // The text may have changed since it was measured.
            if (pass == 1 && count + n > static_cast<size_t>(text_bytes)) return 0;
            for (size_t k = 0; k < n; ++k) {
                if (pass == 1) text[count + k] = static_cast<char>(bytes[k]);
            }
            count += n;
            if (count > 0x7FFFFFFF) return 0;
        }
        if (pass == 0 && text_bytes == 0) {
            if (used_default != nullptr) *used_default = defaulted ? 1 : 0;
            return static_cast<int32_t>(count);
        }
        if (pass == 0 && count > static_cast<size_t>(text_bytes)) return 0;
        if (pass == 1) {
            if (used_default != nullptr) *used_default = defaulted ? 1 : 0;
            return static_cast<int32_t>(count);
        }
    }
    return 0;
}

}  // namespace

int32_t MultiByteToWideChar(uint32_t code_page, uint32_t flags, const char *text, int32_t length,
                            uint16_t *wide, int32_t wide_units) {
    if (!known_code_page(code_page) || text == nullptr || length == 0 || length < -1 ||
        wide_units < 0 || (wide == nullptr && wide_units != 0)) {
        return 0;
    }
    const auto *bytes = reinterpret_cast<const uint8_t *>(text);
    uint32_t bits = 0;
    const size_t size = measure(bytes, length, &bits);
    if (bits < 0x80) return copy_ascii(bytes, size, wide, wide_units);
    return to_wide(code_page, flags, bytes, size, wide, wide_units);
}

int32_t WideCharToMultiByte(uint32_t code_page, uint32_t /*flags*/, const uint16_t *wide,
                            int32_t length, char *text, int32_t text_bytes,
                            const char *default_char, BOOL *used_default) {
    if (!known_code_page(code_page) || wide == nullptr || length == 0 || length < -1 ||
        text_bytes < 0 || (text == nullptr && text_bytes != 0)) {
        return 0;
    }
    uint32_t bits = 0;
    const size_t units = measure(wide, length, &bits);
    // Only a request for the default character depends on the code page here.
    if (default_char == nullptr && used_default == nullptr && bits < 0x80) {
        return copy_ascii(wide, units, text, text_bytes);
    }
    return to_narrow(code_page, wide, units, text, text_bytes, default_char, used_default);
}

}  // namespace marlit::os
