// How `marlit reg` shows values: for people, one row per value with its
// type; for scripts, one JSON document.
#include <array>
#include <cinttypes>

#include "reg.h"

namespace marlit::tool::reg {

namespace {

// Turns the stored bytes of values back into text and numbers, in two renderings. rows pads names
// and types into columns and leaves the data to show; json_values builds one document and falls
// back to hex digits for data it cannot give as text or a number. Both rest on the same helpers
// for decoding. A number is accepted only if its type and the length of its data agree, because
// the type alone does not prove the length.
uint64_t little_endian(const std::vector<uint8_t> &data) {
    uint64_t n = 0;
    // Runs from the last byte down, so that the first byte ends up lowest: 07 00 00 00 gives 7.
    // Eight bytes fill the result, and callers check the length first.
    for (size_t i = data.size(); i-- > 0;) n = (n << 8U) | data[i];
    return n;
}

bool is_number(const Value &v) {
    return (v.type == regfile::kDword && v.data.size() == 4) ||
           (v.type == regfile::kQword && v.data.size() == 8);
}

bool is_text_type(uint32_t type) {
    return type == regfile::kString || type == regfile::kExpandString;
}

// The units of a string value up to its terminator, and whether its data is
// exactly that text and the terminator.
std::u16string text_units(const Value &v, bool *exact) {
    std::u16string units;
    // Declared outside the loop because the place where it stops decides *exact. The bytes 41 00
    // 00 00 stop it at 2, and 2 + 2 is the size; 41 00 alone also stops it at 2, but the size is
    // then 2, so the terminator is missing. Empty data is not exact either.
    size_t i = 0;
    // The i + 1 keeps an odd last byte from being read as half a unit.
    for (; i + 1 < v.data.size(); i += 2) {
        const auto u = static_cast<char16_t>(v.data[i] | (v.data[i + 1] << 8U));
        if (u == 0) break;
        units.push_back(u);
    }
    *exact = i + 2 == v.data.size();
    return units;
}

std::string hex_digits(const std::vector<uint8_t> &data, const char *separator) {
    std::string out;
    // Room for a separator of one character, two digits and the final zero; a longer separator
    // would be cut.
    std::array<char, 4> byte{};
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(byte.data(), byte.size(), "%s%02x", i == 0 ? "" : separator, data[i]);
        out += byte.data();
    }
    return out;
}

}  // namespace

std::string to_utf8(std::u16string_view units) {
    const Result<std::string> text = utf16_to_utf8(units);
    return text ? *text : quote(units);
}

std::string show(const Value &v) {
    if (is_text_type(v.type)) {
        bool exact = false;
        const std::u16string units = text_units(v, &exact);
        const Result<std::string> text = utf16_to_utf8(units);
        return text ? quote(*text) : quote(units);
    }
    if (v.type == regfile::kDword && v.data.size() == 4) {
        return show_number(Kind::kUint32, static_cast<int64_t>(little_endian(v.data)));
    }
    if (v.type == regfile::kQword && v.data.size() == 8) {
        const uint64_t n = little_endian(v.data);
        std::array<char, 48> text{};
        std::snprintf(text.data(), text.size(), "%" PRIu64 " (0x%" PRIx64 ")", n, n);
        return text.data();
    }
    return "hex:" + hex_digits(v.data, ",");
}

std::string rows(const std::vector<Value> &values) {
    std::vector<std::string> labels;
    labels.reserve(values.size());
    size_t width = 4;
    for (const Value &v : values) {
        labels.push_back(v.name.empty() ? "@" : to_utf8(v.name));
        width = std::max(width, labels.back().size());
    }
    std::string out;
    for (size_t i = 0; i < values.size(); ++i) {
        std::string type = type_name(values[i].type);
        labels[i].resize(width, ' ');
        // REG_EXPAND_SZ fills the 13 columns. The max keeps resize from cutting a longer text,
        // such as "type 4294967295" with its 15.
        type.resize(std::max<size_t>(type.size(), 13), ' ');
        out.append(labels[i]).append("  ").append(type).append("  ");
        out.append(show(values[i])).append("\n");
    }
    return out;
}

std::string json_values(const std::string &file, const KeyName &key,
                        const std::vector<Value> &values) {
    Json doc;
    doc.object().key("file").string(file).key("key").string(key_text(key)).key("values").array();
    for (const Value &value : values) {
        const Value *v = &value;
        doc.object().key("name").string(to_utf8(v->name)).key("type").string(type_name(v->type));
        doc.key("data");
        bool exact = false;
        if (is_text_type(v->type)) {
            const std::u16string units = text_units(*v, &exact);
            const Result<std::string> text = utf16_to_utf8(units);
            if (exact && text) {
                doc.string(*text);
            } else {
                doc.null().key("hex").string(hex_digits(v->data, ""));
            }
        } else if (is_number(*v)) {
            doc.unsigned_number(little_endian(v->data));
        } else {
            doc.string(hex_digits(v->data, ""));
        }
        doc.end();
    }
    return doc.end().end().text() + "\n";
}

const std::string_view kJsonShape =
    "{\"file\": FILE, \"key\": KEY, \"values\": [{\"name\": NAME, \"type\": TYPE,\n"
    "  \"data\": DATA}, ...]}\n"
    "TYPE is \"REG_SZ\", \"REG_DWORD\", ...; DATA is the text of a REG_SZ or\n"
    "REG_EXPAND_SZ value, the number of a REG_DWORD or REG_QWORD, and the bytes\n"
    "as hex digits (\"01ff\") of any other type. A string whose bytes are no text\n"
    "(no terminator, a lone surrogate) has \"data\": null and its bytes in \"hex\".";

}  // namespace marlit::tool::reg
