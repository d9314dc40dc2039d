// JSON output, the one writer of it in the tool: what `--json` prints, in one
// line per document, with strings escaped as RFC 8259 asks.
#include "core.h"
#include "regfile.h"

namespace marlit::tool {

namespace {

// Shared by the control-character escapes and by hex(), so both write lowercase digits.
constexpr std::string_view kHex = "0123456789abcdef";

// Appends only the escaped text; the callers add the quotes. Bytes from 0x80 up go through the
// UTF-8 decoder, the rest are handled one at a time.
void escape(std::string_view utf8, std::string *out) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(utf8.data());
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b >= 0x80) {
            const size_t start = i;
            bool bad = false;
            (void)regfile::next_utf8(bytes, utf8.size(), &i, &bad);
            if (bad) {
                *out += "\\ufffd";
            } else {
                out->append(utf8.substr(start, i - start));
            }
            continue;
        }
        ++i;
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
                    *out += "\\u00";
                    out->push_back(kHex[b >> 4U]);
                    out->push_back(kHex[b & 0xFU]);
                } else {
                    out->push_back(static_cast<char>(b));
                }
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
