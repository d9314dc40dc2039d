// Argument text: numbers and C-escaped strings from the command line, and
// their printable views. UTF-8 and UTF-16 go through the registry format's
// codec, so the tool accepts exactly the text the library's store accepts.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core.h"
#include "regfile.h"

namespace marlit::tool {

namespace {

int digit_value(char c, int radix) {
    // 36 is above any digit's value, so a character that is neither digit nor letter fails the
    // radix test for every radix up to 36. In radix 16, 'f' gives 15, while 'g' gives 16 and so
    // -1.
    int v = 36;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'z') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') v = c - 'A' + 10;
    return v < radix ? v : -1;
}

// Reads up to `most` digits of `radix` at text[*i]; fails when there is none.
bool digits(std::string_view text, size_t *i, int radix, int most, uint32_t *value) {
    uint32_t v = 0;
    int n = 0;
    while (n < most && *i < text.size() && digit_value(text[*i], radix) >= 0) {
        // Cannot overflow with the limits used here: eight hex digits fill 32 bits exactly, and
        // three octal digits reach 511 at most.
        v = v * static_cast<uint32_t>(radix) + static_cast<uint32_t>(digit_value(text[*i], radix));
        ++*i;
        ++n;
    }
    *value = v;
    return n > 0;
}

// One UTF-8 sequence at text[*i]; fails on a malformed one, leaving *i.
bool next_utf8(std::string_view text, size_t *i, uint32_t *c) {
    // Decodes from a copy of the position, so that the caller's index moves only on success.
    size_t next = *i;
    bool bad = false;
    const uint32_t v = regfile::next_utf8(reinterpret_cast<const uint8_t *>(text.data()),
                                          text.size(), &next, &bad);
    if (bad) return false;
    *i = next;
    *c = v;
    return true;
}

void put_utf8(uint32_t c, std::string *out) {
    // Four bytes are the longest UTF-8 sequence; the codec returns how many of them it wrote.
    std::array<uint8_t, 4> bytes{};
    out->append(reinterpret_cast<const char *>(bytes.data()), regfile::put_utf8(c, bytes.data()));
}

void put_utf16(uint32_t c, std::u16string *out) {
    // A code point above 0xFFFF takes two units, a surrogate pair.
    std::array<uint16_t, 2> units{};
    const size_t n = regfile::put_utf16(c, units.data());
    for (size_t i = 0; i < n; ++i) out->push_back(static_cast<char16_t>(units.at(i)));
}

// What one escape stands for: a value and whether it is a code point (to be
// encoded) or a raw unit (a byte for narrow text, a UTF-16 unit for wide).
struct Escape {
    // A raw unit is at most 0xFF for narrow text and 0xFFFF for wide text, so the casts in
    // parse_string lose no bits.
    uint32_t value;
    bool code_point;
};

// Reads the escape after a backslash at text[*i - 1]; `unit_digits` is how
// many hex digits \x takes (2 for bytes, 4 for UTF-16 units).
const char *escape(std::string_view text, size_t *i, int unit_digits, Escape *e) {
    // Returns null on success and otherwise the reason as a literal. On success *i stands just
    // after the escape.
    if (*i >= text.size()) return "backslash at the end";
    const char c = text[(*i)++];
    e->code_point = false;
    switch (c) {
        case 'a':
            e->value = '\a';
            return nullptr;
        case 'b':
            e->value = '\b';
            return nullptr;
        case 'f':
            e->value = '\f';
            return nullptr;
        case 'n':
            e->value = '\n';
            return nullptr;
        case 'r':
            e->value = '\r';
            return nullptr;
        case 't':
            e->value = '\t';
            return nullptr;
        case 'v':
            e->value = '\v';
            return nullptr;
        case 'e':
            e->value = 0x1B;
            return nullptr;
        case '\\':
        case '\'':
        case '"':
        case '?':
            e->value = static_cast<unsigned char>(c);
            return nullptr;
        case 'x':
            // The digit limit ends the escape, unlike in C, where \x runs on. Narrow \x414 is 'A'
            // followed by '4'; wide \x414 is the one unit 0x0414.
            return digits(text, i, 16, unit_digits, &e->value) ? nullptr : "\\x needs hex digits";
        case 'u':
        case 'U': {
            const size_t start = *i;
            const int want = c == 'u' ? 4 : 8;
            if (!digits(text, i, 16, want, &e->value) || *i - start != static_cast<size_t>(want)) {
                return c == 'u' ? "\\u needs 4 hex digits" : "\\U needs 8 hex digits";
            }
            const bool surrogate = e->value >= 0xD800 && e->value <= 0xDFFF;
            // A lone surrogate is a unit only wide text can hold.
            if (c == 'u' && surrogate && unit_digits == 4) return nullptr;
            if (surrogate || e->value > 0x10FFFF) return "not a Unicode code point";
            e->code_point = true;
            return nullptr;
        }
        default:
            if (c >= '0' && c <= '7') {
                // Steps back because the first octal digit is already consumed, and digits() must
                // count it among its three.
                --*i;
                (void)digits(text, i, 8, 3, &e->value);
                // Three octal digits can exceed a byte: \377 is 255, but \400 is 256. Wide text
                // has room for them all, up to \777.
                if (unit_digits == 2 && e->value > 0xFF) return "octal escape above \\377";
                return nullptr;
            }
            return "unknown escape";
    }
}

}  // namespace

Result<int64_t> parse_integer(std::string_view text, int64_t min, int64_t max) {
    const auto bad = [&] {
        return usage_error("not a number from " + std::to_string(min) + " to " +
                           std::to_string(max));
    };
    int64_t v = 0;
    if (text.size() >= 3 && text.front() == '\'' && text.back() == '\'') {
        // One character, which may take several UTF-8 bytes.
        const Result<std::string> literal = parse_string(text.substr(1, text.size() - 2));
        if (!literal || literal->empty()) return bad();
        const std::string &s = *literal;
        if (s.size() == 1) {
            v = static_cast<unsigned char>(s[0]);
        } else {
            size_t i = 0;
            uint32_t c = 0;
            if (!next_utf8(s, &i, &c) || i != s.size()) return bad();
            v = c;
        }
    } else {
        size_t i = 0;
        const bool negative = !text.empty() && text[0] == '-';
        if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++i;
        int radix = 10;
        if (text.size() - i >= 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            radix = 16;
            i += 2;
        }
        if (i >= text.size()) return bad();
        for (; i < text.size(); ++i) {
            const int d = digit_value(text[i], radix);
            if (d < 0) return bad();
            v = v * radix + d;
            if (v > (int64_t{1} << 40)) return bad();
        }
        if (negative) v = -v;
    }
    if (v < min || v > max) return bad();
    return v;
}

Result<std::string> parse_string(std::string_view text) {
    std::string narrow;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            narrow.push_back(text[i++]);
            continue;
        }
        ++i;
        Escape e{};
        if (const char *why = escape(text, &i, 2, &e)) return usage_error(why);
        if (e.code_point) {
            put_utf8(e.value, &narrow);
        } else {
            narrow.push_back(static_cast<char>(e.value));
        }
    }
    return narrow;
}

Result<std::u16string> parse_wide_string(std::string_view text) {
    std::u16string wide;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            uint32_t c = 0;
            if (static_cast<unsigned char>(text[i]) < 0x80) {
                c = static_cast<unsigned char>(text[i++]);
            } else if (!next_utf8(text, &i, &c)) {
                return usage_error("invalid UTF-8");
            }
            put_utf16(c, &wide);
            continue;
        }
        ++i;
        Escape e{};
        if (const char *why = escape(text, &i, 4, &e)) return usage_error(why);
        if (e.code_point) {
            put_utf16(e.value, &wide);
        } else {
            wide.push_back(static_cast<char16_t>(e.value));
        }
    }
    return wide;
}

Result<std::u16string> utf8_to_utf16(std::string_view text) {
    std::u16string wide;
    for (size_t i = 0; i < text.size();) {
        uint32_t c = 0;
        if (!next_utf8(text, &i, &c)) return usage_error("not UTF-8 text");
        put_utf16(c, &wide);
    }
    return wide;
}

bool is_utf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        uint32_t c = 0;
        if (!next_utf8(bytes, &i, &c)) return false;
    }
    return true;
}

Result<std::string> utf16_to_utf8(std::u16string_view units) {
    const auto *p = reinterpret_cast<const uint16_t *>(units.data());
    const int64_t n = regfile::utf16_to_utf8(p, units.size(), nullptr, 0);
    if (n < 0) return Error{kMissing, "UTF-16 with a lone surrogate"};
    std::string text(static_cast<size_t>(n), '\0');
    (void)regfile::utf16_to_utf8(p, units.size(), text.data(), text.size());
    return text;
}

// The text between the quotes reads back through the narrow parse_string to the same bytes.
std::string quote(std::string_view bytes) {
    static constexpr std::string_view kHex = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        uint32_t c = 0;
        size_t next = i;
        // Well-formed sequences stay readable. Otherwise just this one byte is escaped and
        // decoding starts again at the next, so the bytes 5A FC 72 show as Z\xfcr.
        if (b >= 0x80 && next_utf8(bytes, &next, &c)) {
            out.append(bytes.substr(i, next - i));
            i = next;
            continue;
        }
        ++i;
        switch (b) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\r':
                out += "\\r";
                continue;
            default:
                break;
        }
        if (b >= 0x20 && b < 0x7F) {
            out.push_back(static_cast<char>(b));
        } else {
            out += "\\x";
            out.push_back(kHex[b >> 4U]);
            out.push_back(kHex[b & 0xFU]);
        }
    }
    return out + "\"";
}

std::string quote(std::u16string_view units) {
    static constexpr std::string_view kHex = "0123456789abcdef";
    std::string out = "L\"";
    const auto *wide = reinterpret_cast<const uint16_t *>(units.data());
    for (size_t i = 0; i < units.size();) {
        const size_t at = i;
        uint32_t c = regfile::next_utf16(wide, units.size(), &i);
        if (c == regfile::kLoneSurrogate) c = units[at];
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && (c < 0xD800 || c > 0xDFFF))) {
            put_utf8(c, &out);
        } else {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xFU]);
        }
    }
    return out + "\"";
}

}  // namespace marlit::tool
