// JSON output, the one writer of it in the tool: what `--json` prints, in one
// line per document, with strings escaped as RFC 8259 asks.
#include "core.h"
#include "regfile.h"

namespace marlit::tool {

namespace {

// Shared by the control-character escapes and by hex(), so both write lowercase digits.
constexpr std::string_view kHex = "0123456789abcdef";

void unit(uint32_t u, std::string *out) {
    *out += "\\u";
    for (unsigned shift = 12;; shift -= 4) {
        out->push_back(kHex[(u >> shift) & 0xFU]);
        if (shift == 0) break;
    }
}

// A byte below 0x80, as JSON writes it inside a string.
void ascii(unsigned char b, std::string *out) {
    switch (b) {
        case '"':
            *out += "\\\"";
            break;
        case '\\':
            *out += "\\\\";
            break;
        case '\n':
            *out += "\\n";
            break;
        case '\r':
            *out += "\\r";
            break;
        case '\t':
            *out += "\\t";
            break;
        default:
            if (b < 0x20) {
                unit(b, out);
            } else {
                out->push_back(static_cast<char>(b));
            }
    }
}

// Valid UTF-8 as it is; each byte of a malformed sequence as U+FFFD, or,
// with `bytes`, as the code point of the byte's own value (\u00XX), and then
// *bytes is set.
void escape(std::string_view utf8, std::string *out, bool *bytes = nullptr) {
    const auto *data = reinterpret_cast<const uint8_t *>(utf8.data());
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            ascii(b, out);
            ++i;
            continue;
        }
        const size_t start = i;
        bool bad = false;
        (void)regfile::next_utf8(data, utf8.size(), &i, &bad);
        if (!bad) {
            out->append(utf8.substr(start, i - start));
        } else if (bytes == nullptr) {
            *out += "\\ufffd";
        } else {
            *bytes = true;
            for (size_t k = start; k < i; ++k) unit(data[k], out);
        }
    }
}

}  // namespace

// Runs before each key or value and writes the comma between siblings. A value right after its key
// takes none, so object().key("a").number(1).key("b") puts its one comma before "b".
void Json::next() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!open_.empty()) {
        if (!open_.back().first) out_ += ',';
        open_.back().first = false;
    }
}

Json &Json::object() {
    next();
    out_ += '{';
    // Pushed after next(), which must still see the parent: the new object counts as an element
    // there, while its own `first` flag starts out true.
    open_.push_back({'}', true});
    return *this;
}

Json &Json::array() {
    next();
    out_ += '[';
    open_.push_back({']', true});
    return *this;
}

// Needs an open object or array, since back() on an empty stack is undefined. The stack remembers
// which bracket closes the innermost one.
Json &Json::end() {
    out_ += open_.back().closer;
    open_.pop_back();
    return *this;
}

Json &Json::key(std::string_view name) {
    next();
    out_ += '"';
    escape(name, &out_);
    out_ += "\":";
    after_key_ = true;
    return *this;
}

Json &Json::string(std::string_view utf8) {
    next();
    out_ += '"';
    escape(utf8, &out_);
    out_ += '"';
    return *this;
}

Json &Json::bytes(std::string_view text, bool *not_utf8) {
    next();
    out_ += '"';
    escape(text, &out_, not_utf8);
    out_ += '"';
    return *this;
}

Json &Json::units(std::u16string_view text, bool *lone) {
    next();
    out_ += '"';
    std::string piece;
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        const uint32_t c =
            regfile::next_utf16(reinterpret_cast<const uint16_t *>(text.data()), text.size(), &i);
        if (c == regfile::kLoneSurrogate) {
            *lone = true;
            unit(text[start], &out_);
        } else if (c < 0x80) {
            ascii(static_cast<unsigned char>(c), &out_);
        } else {
            std::array<uint8_t, 4> encoded{};
            const size_t n = regfile::put_utf8(c, encoded.data());
            out_.append(reinterpret_cast<const char *>(encoded.data()), n);
        }
    }
    out_ += '"';
    return *this;
}

Json &Json::raw(std::string_view json) {
    next();
    out_ += json;
    return *this;
}

Json &Json::number(int64_t value) {
    next();
    out_ += std::to_string(value);
    return *this;
}

// Separate from number() because values above the int64_t maximum would turn negative there.
Json &Json::unsigned_number(uint64_t value) {
    next();
    out_ += std::to_string(value);
    return *this;
}

Json &Json::boolean(bool value) {
    next();
    out_ += value ? "true" : "false";
    return *this;
}

Json &Json::null() {
    next();
    out_ += "null";
    return *this;
}

Json &Json::hex(std::string_view bytes) {
    next();
    out_ += '"';
    for (const char c : bytes) {
        // char may be signed, and a negative value would index outside kHex. The bytes 0x0A 0xFF
        // give "0aff".
        const auto b = static_cast<unsigned char>(c);
        out_.push_back(kHex[b >> 4U]);
        out_.push_back(kHex[b & 0xFU]);
    }
    out_ += '"';
    return *this;
}

}  // namespace marlit::tool
