// Writing the registry file format: value lines as the registry editor
// writes them, and any text, in the encoding of the file they go into. What
// this writes, the grammar reads back to the same name, type and bytes.
#include <array>
#include <string_view>

#include "regfile.h"

namespace marlit::regfile {

namespace {

// A hex list is continued before it passes this column, as the registry
// editor continues its own: 25 bytes on each continuation line.
constexpr uint32_t kHexWrap = 76;

constexpr std::string_view kHexDigits = "0123456789abcdef";

// Every byte the writer emits passes through here, so the choice of encoding is made in this one
// place. Each call hands `put` one code point's bytes from a local array, so the pointer is good
// only during that call.
void put_code_point(const Output &out, uint32_t c) {
    std::array<uint8_t, 4> bytes{};
    if (out.encoding != Encoding::kUtf16) {
        out.put(out.context, bytes.data(), put_utf8(c, bytes.data()));
        return;
    }
    std::array<uint16_t, 2> units{};
    const size_t n = put_utf16(c, units.data());
    for (size_t i = 0; i < n; ++i) {
        // Low byte first, as UTF-16LE requires whatever the host's byte order: U+FEFF goes out as
        // FF FE.
        bytes.at(2 * i) = static_cast<uint8_t>(units.at(i));
        bytes.at(2 * i + 1) = static_cast<uint8_t>(units.at(i) >> 8U);
    }
    out.put(out.context, bytes.data(), 2 * n);
}

void put_ascii(const Output &out, const char *text) {
    for (; *text != '\0'; ++text) put_code_point(out, static_cast<unsigned char>(*text));
}

// Assembles the unit from single bytes, so `data` needs no alignment and the host's byte order
// does not matter.
uint16_t unit_at(const uint8_t *data, size_t i) {
    return static_cast<uint16_t>(data[2 * i] | static_cast<uint32_t>(data[2 * i + 1] << 8U));
}

// Whether the quoted form can carry the string: UTF-16 with one terminator,
// at its end, and nothing a file cannot hold inside quotes.
bool quotable(const uint8_t *data, size_t size) {
    // Two zero bytes are the shortest quotable data and come out as "". The size test comes first
    // because the terminator lookup would underflow on less than one unit.
    if (size < 2 || size % 2 != 0 || unit_at(data, size / 2 - 1) != 0) return false;
    const size_t units = size / 2 - 1;
    for (size_t i = 0; i < units; ++i) {
        const uint32_t u = unit_at(data, i);
        if (u == 0 || u == '\n' || u == '\r') return false;
        if (u >= 0xD800 && u <= 0xDFFF) {
            // The bound on i + 1 stops before the terminator, so a high surrogate in the last
            // place counts as lone.
            const bool pair = u <= 0xDBFF && i + 1 < units && unit_at(data, i + 1) >= 0xDC00 &&
                              unit_at(data, i + 1) <= 0xDFFF;
            if (!pair) return false;
            // Steps over the low half, which would fail as a lone surrogate if the loop met it by
            // itself.
            ++i;
        }
    }
    return true;
}

void put_escaped(const Output &out, uint32_t c) {
    if (c == '"' || c == '\\') put_code_point(out, '\\');
    put_code_point(out, c);
}

// A quotable string's data in quotes, its terminator left out.
void put_quoted_data(const Output &out, const uint8_t *data, size_t size) {
    put_code_point(out, '"');
    // Relies on quotable having passed: the size is at least 2, so this cannot underflow, and
    // every high surrogate below has its partner.
    const size_t units = size / 2 - 1;
    for (size_t i = 0; i < units; ++i) {
        uint32_t c = unit_at(data, i);
        // A pair is joined before encoding because UTF-8 needs the whole code point: D83D DE00
        // gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF)
            c = 0x10000 + ((c - 0xD800) << 10U) + (unit_at(data, ++i) - 0xDC00U);
        put_escaped(out, c);
    }
    put_code_point(out, '"');
}

// Highest digit first, with leading zeros kept: 0x2a in 8 digits is 0000002a. `digits` must be 1
// to 8, or the shift leaves the 32-bit range.
void put_hex_digits(const Output &out, uint32_t v, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        put_code_point(
            out, static_cast<uint8_t>(kHexDigits[(v >> static_cast<uint32_t>(shift)) & 0xFU]));
    }
}

void put_hex_list(const Output &out, const uint8_t *data, size_t size, uint32_t column) {
    for (size_t i = 0; i < size; ++i) {
        put_hex_digits(out, data[i], 2);
        column += 2;
        // The last byte gets neither comma nor continuation, so the list never ends in a dangling
        // backslash. Empty data writes nothing after the colon.
        if (i + 1 == size) break;
        put_code_point(out, ',');
        // Checked after the comma, so a line breaks only between bytes. From column 2, 25 bytes of
        // three characters reach 77 and wrap; a first line at 76 still takes one more byte, and
        // its backslash is the 80th character.
        if (++column > kHexWrap) {
            put_code_point(out, '\\');
            write_line_end(out);
            put_ascii(out, "  ");
            column = 2;
        }
    }
}

// The characters a name takes in a value line, with its quotes and '='.
uint32_t name_width(const uint16_t *name, uint32_t units) {
    if (units == 0) return 2;  // @=
    // The two quotes and the '='.
    uint32_t width = 3;
    for (size_t i = 0; i < units;) {
        const uint32_t c = next_utf16(name, units, &i);
        // Must count just what put_escaped writes, or hex lists wrap in the wrong place: a"b takes
        // 3 + 1 + 2 + 1 = 7. A surrogate pair counts as one character.
        width += c == '"' || c == '\\' ? 2 : 1;
    }
    return width;
}

}  // namespace

Encoding encoding_of(const uint8_t *data, size_t size) {
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) return Encoding::kUtf16;
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        return Encoding::kUtf8Bom;
    }
    return Encoding::kUtf8;
}

void write_mark(const Output &out) {
    if (out.encoding != Encoding::kUtf8) put_code_point(out, 0xFEFF);
}

void write_header(const Output &out) {
    write_mark(out);
    put_ascii(out, kHeaderLine);
    write_line_end(out);
}

bool write_text(const Output &out, const char *utf8, size_t size) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(utf8);
    bool clean = true;
    for (size_t i = 0; i < size;) {
        bool bad = false;
        put_code_point(out, next_utf8(bytes, size, &i, &bad));
        clean = clean && !bad;
    }
    return clean;
}

void write_line_end(const Output &out) { put_ascii(out, out.crlf ? "\r\n" : "\n"); }

void write_section(const Output &out, Root root, const uint16_t *path, uint32_t units) {
    put_code_point(out, '[');
    put_ascii(out, root_name(root));
    if (units > 0) put_code_point(out, '\\');
    for (size_t i = 0; i < units;) put_code_point(out, next_utf16(path, units, &i));
    put_code_point(out, ']');
}

void write_data(const Output &out, uint32_t type, const uint8_t *data, size_t size,
                uint32_t column) {
    // A string that fails quotable falls through to the hex form below and comes out as hex(1):,
    // keeping its exact bytes.
    if (type == kString && quotable(data, size)) return put_quoted_data(out, data, size);
    // A dword of any other size is written as hex(4): instead, since the dword: form has room for
    // exactly four bytes.
    if (type == kDword && size == 4) {
        put_ascii(out, "dword:");
        const uint32_t v = data[0] | static_cast<uint32_t>(data[1] << 8U) |
                           static_cast<uint32_t>(data[2] << 16U) |
                           (static_cast<uint32_t>(data[3]) << 24U);
        put_hex_digits(out, v, 8);
        return;
    }
    put_ascii(out, "hex");
    uint32_t width = 4;  // hex:
    if (type != kBinary) {
        // Counts the hex digits the type needs, at least one: 11 gives hex(b): and 0x10 gives
        // hex(10):. Stopping at 8 also keeps the shift below 32.
        int digits = 1;
        while (digits < 8 && (type >> (4U * static_cast<uint32_t>(digits))) != 0) ++digits;
        put_code_point(out, '(');
        put_hex_digits(out, type, digits);
        put_code_point(out, ')');
        width += static_cast<uint32_t>(digits) + 2;
    }
    put_code_point(out, ':');
    put_hex_list(out, data, size, column + width);
}

bool write_value(const Output &out, const uint16_t *name, uint32_t units, uint32_t type,
                 const uint8_t *data, size_t size) {
    // The whole name is checked before the first byte goes out, so a refusal leaves the output
    // untouched. It also means the second pass hands put_escaped no kLoneSurrogate.
    for (size_t i = 0; i < units;) {
        const uint32_t c = next_utf16(name, units, &i);
        if (c == 0 || c == '\n' || c == kLoneSurrogate) return false;
    }
    if (units == 0) {
        put_code_point(out, '@');
    } else {
        put_code_point(out, '"');
        for (size_t i = 0; i < units;) put_escaped(out, next_utf16(name, units, &i));
        put_code_point(out, '"');
    }
    put_code_point(out, '=');
    write_data(out, type, data, size, name_width(name, units));
    return true;
}

}  // namespace marlit::regfile
