// What the tool wrote and printed, read back on any host: files, lines and
// the JSON it prints.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tool.h"

namespace marlit::tool_test {

namespace {

// A UTF-8 path as the system's file functions take it, wide ones on Windows.
std::filesystem::path host(const std::string &utf8) {
    // Going through u8string tells the path that its bytes are UTF-8; a plain std::string would be
    // taken in the system's narrow encoding, which on Windows is often another one.
    return {std::u8string(utf8.begin(), utf8.end())};
}

}  // namespace

// Binary mode keeps CR LF as it is, which the byte-for-byte comparisons depend on. A file that
// cannot be opened reads as an empty string.
std::string read_file(const std::string &path) {
    std::ifstream in(host(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held. The stream is a temporary, so it is flushed and closed before the
// function returns and a tool started next sees the whole text.
void write_file(const std::string &path, const std::string &text) {
    std::ofstream(host(path), std::ios::binary) << text;
}

// Counts line ends, not pieces of text: "a\nb" gives 1, and an empty text gives 0.
int lines(const std::string &text) {
    int n = 0;
    for (const char c : text) n += c == '\n' ? 1 : 0;
    return n;
}

// ---- JSON ----

namespace {

// The one object that failed lookups refer to. It lives as long as the program, so the references
// handed out stay valid and lookups can be chained through absent members.
const Json kNull;

// JSON nests, and so does its reader.
// NOLINTBEGIN(misc-no-recursion)
class Reader {
public:
    // Only a reference is kept, so the text must outlive the reader.
    explicit Reader(const std::string &text) : s_(text) {}

    // Accepts exactly one value, then at most one line feed, then the end. No method skips white
    // space, so "{}\n" passes while " {}" and "{}\n\n" fail: the tool's output is held to its
    // compact form.
    bool document(Json *out) {
        if (!value(out)) return false;
        if (i_ < s_.size() && s_[i_] == '\n') ++i_;
        return i_ == s_.size();
    }

private:
    // The first character picks the kind. On success i_ stands just past the value; on failure
    // both i_ and out may be left part way, and parse_json then drops the result.
    bool value(Json *out) {
        if (i_ >= s_.size()) return false;
        const char c = s_[i_];
        if (c == '{') return object(out);
        if (c == '[') return array(out);
        if (c == '"') {
            out->type = Json::Type::kString;
            return string(&out->text);
        }
        // Only the word's own length is compared. For "truex" this succeeds at "true", and the
        // caller then rejects the x because it expects a comma, a closing bracket or the end.
        for (const auto &[word, type, truth] : {std::tuple{"true", Json::Type::kBool, true},
                                                std::tuple{"false", Json::Type::kBool, false},
                                                std::tuple{"null", Json::Type::kNull, false}}) {
            if (s_.compare(i_, std::strlen(word), word) == 0) {
                i_ += std::strlen(word);
                out->type = type;
                out->boolean = truth;
                return true;
            }
        }
        const size_t start = i_;
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        while (i_ < s_.size() && std::strchr("0123456789.eE+-", s_[i_]) != nullptr) ++i_;
        // Nothing was consumed, so the character, a space for instance, starts no JSON value.
        if (i_ == start) return false;
        out->type = Json::Type::kNumber;
        out->number = std::strtod(s_.substr(start, i_ - start).c_str(), nullptr);
        return true;
    }

    // Entered with i_ on the opening brace. The empty object is dealt with before the loop, so
    // inside it a key must follow every comma and {"a":1,} is refused.
    bool object(Json *out) {
        out->type = Json::Type::kObject;
        ++i_;
        if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
        for (;;) {
            std::string key;
            if (i_ >= s_.size() || s_[i_] != '"' || !string(&key)) return false;
            if (i_ >= s_.size() || s_[i_++] != ':') return false;
            // The duplicate check has to come first, since members[key] creates the entry. A
            // repeated key fails the whole document instead of replacing the earlier value.
            if (out->members.contains(key) || !value(&out->members[key])) return false;
            if (i_ >= s_.size()) return false;
            if (s_[i_] == '}') return ++i_, true;
            if (s_[i_++] != ',') return false;
        }
    }

    // Works like object, with the empty array taken first and a trailing comma refused.
    bool array(Json *out) {
        out->type = Json::Type::kArray;
        ++i_;
        if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
        for (;;) {
            // The item is added before it is read, so value fills it in place. Nested arrays grow
            // their own lists, which leaves this pointer valid during the call.
            out->items.emplace_back();
            if (!value(&out->items.back()) || i_ >= s_.size()) return false;
            if (s_[i_] == ']') return ++i_, true;
            if (s_[i_++] != ',') return false;
        }
    }

    bool hex4(uint32_t *u) {
        // The check leaves i_ at or before the end of the text, which the compare in string relies
        // on.
        if (i_ + 4 > s_.size()) return false;
        *u = static_cast<uint32_t>(std::stoul(s_.substr(i_, 4), nullptr, 16));
        i_ += 4;
        return true;
    }

    // Appends one code point as UTF-8. For example U+20AC takes the three-byte branch and gives E2
    // 82 AC.
    static void put(uint32_t c, std::string *out) {
        if (c < 0x80) {
            out->push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (c >> 6)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (c >> 12)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (c >> 18)));
            out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }

    // Entered with i_ on the opening quote and left just past the closing one. Bytes from 0x80 up
    // are copied unchanged, so UTF-8 text passes through.
    bool string(std::string *out) {
        ++i_;
        while (i_ < s_.size() && s_[i_] != '"') {
            // Unsigned, because where char is signed a UTF-8 byte would be negative and fail the
            // control check below.
            const auto c = static_cast<unsigned char>(s_[i_++]);
            if (c < 0x20) return false;  // controls are escaped
            if (c != '\\') {
                out->push_back(static_cast<char>(c));
                continue;
            }
            if (i_ >= s_.size()) return false;
            const char e = s_[i_++];
            const char *plain = std::strchr("\"\\/bfnrt", e);
            // strchr also finds the terminating zero, hence the test of e. The two literals run in
            // parallel: n is at index 5 in the first, and index 5 of the second is a line feed.
            if (plain != nullptr && e != '\0') {
                out->push_back("\"\\/\b\f\n\r\t"[plain - "\"\\/bfnrt"]);
                continue;
            }
            uint32_t u = 0;
            if (e != 'u' || !hex4(&u)) return false;
            if (u >= 0xD800 && u < 0xDC00) {
                uint32_t low = 0;
                if (s_.compare(i_, 2, "\\u") != 0) return false;
                i_ += 2;
                if (!hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            }
            put(u, out);
        }
        // The loop also stops at the end of the text, which means that the closing quote never
        // came.
        if (i_ >= s_.size()) return false;
        ++i_;
        return true;
    }

    const std::string &s_;
    size_t i_ = 0;
};
// NOLINTEND(misc-no-recursion)

}  // namespace

// Uses find, so a lookup never adds a member. An absent key, or a value that is no object, gives
// kNull.
const Json &Json::operator[](const std::string &key) const {
    const auto it = members.find(key);
    return it == members.end() ? kNull : it->second;
}

const Json &Json::operator[](size_t index) const {
    return index < items.size() ? items[index] : kNull;
}

// A failed parse gives nullopt, never the part that was read before the error.
std::optional<Json> parse_json(const std::string &text) {
    Json out;
    Reader reader(text);
    if (!reader.document(&out)) return std::nullopt;
    return out;
}

}  // namespace marlit::tool_test
