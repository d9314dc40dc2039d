// The grammar of the registry file: the text format of the Windows registry
// editor's exports, read from memory in one pass with fixed scratch space.
// The format is described in docs/registry.md.
#include <array>
#include <bit>
#include <cstring>

#include "regfile.h"

namespace marlit::regfile {

namespace {

// Both codes lie above U+10FFFF, so the single test `c < kEnd` tells a real character from the end
// and from a fault.
constexpr uint32_t kEnd = 0x110000;  // past the last character
constexpr uint32_t kBad = 0x110001;  // an encoding error at this point

// Room for a section line's text: root, backslash, path and some blanks.
constexpr uint32_t kMaxSectionText = kMaxKeyPath + 64;

// The '\r' counts as blank so that CRLF line ends need no case of their own: it is skipped like a
// space before the '\n'.
bool is_blank(uint32_t c) { return c == ' ' || c == '\t' || c == '\r'; }

bool matches(const uint16_t *units, uint32_t n, const char *text) {
    uint32_t i = 0;
    for (; i < n && text[i] != '\0'; ++i) {
        if (units[i] != static_cast<unsigned char>(text[i])) return false;
    }
    return i == n && text[i] == '\0';
}

// A UTF-16LE file's units are bytes in pairs, low byte first.
uint16_t unit_at(const uint8_t *data, size_t at) {
    return static_cast<uint16_t>(data[at] | static_cast<uint32_t>(data[at + 1] << 8U));
}

int hex_value(uint32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

uint32_t ascii_upper(uint32_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// Decodes the file one code point at a time, UTF-8 or UTF-16LE, and counts
// lines. Encoding faults and NUL characters come back as kBad with a message.
class Reader {
public:
    Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    void set_utf16(size_t start) {
        utf16_ = true;
        pos_ = start;
    }
    // Sets the position rather than adding to it. Like set_utf16(), it has to come before the
    // first peek(), which would keep a character decoded from the old place.
    void skip(size_t bytes) { pos_ = bytes; }

    uint32_t peek() {
        if (!decoded_) decode();
        return current_;
    }
    void advance() {
        if (peek() == '\n') {
            ++line_;
            column_ = 0;
        }
        if (current_ < kEnd) {
            pos_ += length_;
            ++column_;
        }
        decoded_ = false;
    }
    // Copies the plain characters that come next (no line break, NUL,
    // surrogate, non-ASCII byte of UTF-8, `stop` or `stop2`), at most `room`,
    // to `out` and passes over them; how many. Section lines and quoted text
    // are mostly such runs: copied so, the first lookup on the 5.7 MB export
    // in bench/README took 14.8 - 15.1 ms, against 16.5 - 17.1 a character
    // at a time.
    uint32_t take_plain(uint16_t *out, uint32_t room, uint16_t stop, uint16_t stop2) {
        uint32_t n = 0;
        if (utf16_) {
            // Four units at a time while none of them stops the run (a
            // little-endian host holds them as the file does): the first
            // lookup on the export in bench/README 9.5 - 9.9 ms so, against
            // 10.0 a unit at a time.
            if constexpr (std::endian::native == std::endian::little) {
                const auto lanes = [](uint64_t unit) { return unit * 0x0001000100010001ULL; };
                const auto any_zero = [](uint64_t v) {
                    return ((v - 0x0001000100010001ULL) & ~v & 0x8000800080008000ULL) != 0;
                };
                while (room - n >= 4 && size_ - pos_ >= 8) {
                    uint64_t v = 0;
                    std::memcpy(&v, data_ + pos_, sizeof v);
                    if (any_zero(v) || any_zero(v ^ lanes('\n')) || any_zero(v ^ lanes(stop)) ||
                        any_zero(v ^ lanes(stop2)) ||
                        any_zero((v & lanes(0xF800)) ^ lanes(0xD800))) {
                        break;
                    }
                    std::memcpy(out + n, &v, sizeof v);
                    n += 4;
                    pos_ += 8;
                }
            }
            while (n < room && size_ - pos_ >= 2) {
                const uint16_t unit = unit_at(pos_);
                if (unit == '\n' || unit == 0 || unit == stop || unit == stop2 ||
                    (unit >= 0xD800 && unit <= 0xDFFF)) {
                    break;
                }
                out[n++] = unit;
                pos_ += 2;
            }
        } else {
            while (n < room && pos_ < size_) {
                const uint8_t byte = data_[pos_];
                if (byte == '\n' || byte == 0 || byte >= 0x80 || byte == stop || byte == stop2)
                    break;
                out[n++] = byte;
                ++pos_;
            }
        }
        if (n > 0) {
            column_ += n;
            decoded_ = false;
        }
        return n;
    }
    // Passes over the bytes written as two hex digits and a comma that come
    // next on the line, at most `room`, into `out`; how many. *end is set to
    // where the last one's comma lies. Hex lists are mostly such runs.
    uint32_t take_hex_pairs(uint8_t *out, uint32_t room, size_t *end) {
        const size_t unit = utf16_ ? 2 : 1;
        const auto at = [&](size_t i) -> uint32_t { return utf16_ ? unit_at(i) : data_[i]; };
        uint32_t n = 0;
        while (n < room && size_ - pos_ >= 3 * unit && at(pos_ + 2 * unit) == ',') {
            const int high = hex_value(at(pos_));
            const int low = hex_value(at(pos_ + unit));
            if (high < 0 || low < 0) break;
            out[n++] = static_cast<uint8_t>(high * 16 + low);
            pos_ += 3 * unit;
        }
        if (n > 0) {
            column_ += 3 * n;
            decoded_ = false;
            *end = pos_ - unit;
        }
        return n;
    }
    // Goes back over the last `n` characters that take_plain passed over.
    void take_back(uint32_t n) {
        pos_ -= utf16_ ? size_t{2} * n : n;
        column_ -= n;
        decoded_ = false;
    }
    [[nodiscard]] uint32_t line() const { return line_; }
    [[nodiscard]] uint32_t column() const { return column_; }
    [[nodiscard]] const char *fault() const { return fault_; }
    // Where the character peek() gives starts.
    [[nodiscard]] size_t offset() const { return pos_; }
    // The line end whose '\n' starts at `newline`: with the '\r' before it,
    // if there is one.
    [[nodiscard]] Span line_end_at(size_t newline) const {
        return regfile::line_end_at(data_, newline, utf16_ ? Encoding::kUtf16 : Encoding::kUtf8);
    }

private:
    // Every character of the file passes here, so the common ones (a UTF-16
    // unit that is no surrogate, an ASCII byte) are decoded in line and the
    // rest out of line: the parse of a 5.7 MB export took 14.2 ms with all
    // of it out of line, and 8.4 ms so.
    [[gnu::always_inline]] void decode() {
        decoded_ = true;
        if (pos_ < size_) {
            if (utf16_ && size_ - pos_ >= 2) {
                const uint16_t unit = unit_at(pos_);
                if (unit - 1U < 0xD7FFU || unit > 0xDFFF) {
                    length_ = 2;
                    current_ = unit;
                    return;
                }
            } else if (!utf16_ && data_[pos_] - 1U < 0x7FU) {
                length_ = 1;
                current_ = data_[pos_];
                return;
            }
        }
        decode_slowly();
    }

    [[gnu::noinline]] void decode_slowly() {
        length_ = 0;
        if (pos_ >= size_) {
            current_ = kEnd;
            return;
        }
        current_ = utf16_ ? decode_utf16() : decode_utf8();
        if (current_ == 0) fail("NUL character");
    }

    uint32_t fail(const char *message) {
        fault_ = message;
        current_ = kBad;
        return kBad;
    }

    [[nodiscard]] uint16_t unit_at(size_t at) const { return regfile::unit_at(data_, at); }

    uint32_t decode_utf16() {
        if (size_ - pos_ < 2) return fail("UTF-16 file of odd length");
        // The units are little-endian bytes, not aligned, so two are copied out.
        const uint16_t units[2] = {unit_at(pos_),
                                   size_ - pos_ >= 4 ? unit_at(pos_ + 2) : uint16_t{0}};
        size_t next = 0;
        // With a single unit left the count is 1, so a high surrogate at the very end is reported
        // as unpaired and not joined with the filler 0.
        const uint32_t c = next_utf16(units, size_ - pos_ >= 4 ? 2 : 1, &next);
        if (c == kLoneSurrogate) return fail("invalid UTF-16");
        length_ = 2 * next;
        return c;
    }

    uint32_t decode_utf8() {
        size_t next = pos_;
        bool bad = false;
        const uint32_t c = next_utf8(data_, size_, &next, &bad);
        if (bad) return fail("invalid UTF-8");
        length_ = next - pos_;
        return c;
    }

    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
    size_t length_ = 0;
    uint32_t current_ = 0;
    uint32_t line_ = 1;
    uint32_t column_ = 1;
    bool decoded_ = false;
    bool utf16_ = false;
    const char *fault_ = nullptr;
};

// A fixed array of UTF-16 units that reports when it overflows.
template <uint32_t N>
struct Units {
    uint16_t unit[N];
    uint32_t count = 0;

    bool put(uint32_t c) {
        if (count >= N) return false;
        if (c < 0x10000) {
            unit[count++] = static_cast<uint16_t>(c);
            return true;
        }
        if (N - count < 2) return false;
        count += static_cast<uint32_t>(put_utf16(c, unit + count));
        return true;
    }
};

// Where a value's data goes: the visitor's buffer up to its capacity, and a
// count of every byte.
struct Sink {
    uint8_t *dest = nullptr;
    uint32_t capacity = 0;
    uint32_t size = 0;

    void put(uint8_t byte) {
        if (size < capacity) dest[size] = byte;
        if (size < UINT32_MAX) ++size;
    }
    void put_unit(uint32_t unit) {
        put(static_cast<uint8_t>(unit));
        put(static_cast<uint8_t>(unit >> 8U));
    }
    void put_code_point(uint32_t c) {
        if (c < 0x10000) return put_unit(c);
        uint16_t units[2];
        const size_t n = put_utf16(c, units);
        for (size_t i = 0; i < n; ++i) put_unit(units[i]);
    }
};

struct RootName {
    const char *name;
    Root root;
};

constexpr RootName kRootNames[] = {
    {"HKEY_CLASSES_ROOT", Root::kClassesRoot},     {"HKEY_CURRENT_USER", Root::kCurrentUser},
    {"HKEY_LOCAL_MACHINE", Root::kLocalMachine},   {"HKEY_USERS", Root::kUsers},
    {"HKEY_CURRENT_CONFIG", Root::kCurrentConfig},
};

class Parser {
public:
    // The data and the visitor are kept as pointers and must outlive run(). The visitor may be
    // null, which leaves a pure syntax check.
    Parser(const uint8_t *data, size_t size, const Visitor *visitor)
        : in_(data, size),
          data_(data),
          size_(size),
          visitor_(visitor),
          lines_(visitor != nullptr && visitor->line != nullptr) {}

    ParseResult run() {
        // UTF-16 is recognised by its byte order mark alone. A file with no mark is read as UTF-8.
        if (size_ >= 2 && data_[0] == 0xFF && data_[1] == 0xFE) {
            in_.set_utf16(2);
        } else if (size_ >= 3 && data_[0] == 0xEF && data_[1] == 0xBB && data_[2] == 0xBF) {
            in_.skip(3);
        } else if (size_ >= 2 && data_[0] == 0xFE && data_[1] == 0xFF) {
            return error("UTF-16 big-endian is not supported");
        }
        line_ = {};
        line_.whole.begin = in_.offset();
        if (!header()) return result();
        report(Line::kHeader);
        while (message_ == nullptr) {
            line_ = {};
            // Taken before the blanks are skipped, so that indentation belongs to the line.
            line_.whole.begin = in_.offset();
            skip_blanks();
            const uint32_t c = in_.peek();
            if (c == kEnd) {
                // Blanks after the last line end are a line of their own.
                if (in_.offset() > line_.whole.begin) {
                    line_end();
                    report(Line::kBlank);
                }
                break;
            }
            if (c == '\n' || c == ';') {
                end_of_line();
                report(Line::kBlank);
            } else if (c == '[') {
                section();
                report(Line::kSection);
            } else if (c == '"' || c == '@') {
                // value() reports its own line, unlike the other cases, where report() follows the
                // call and does nothing if an error was found.
                value();
            } else {
                bad_char_or("unexpected text");
            }
        }
        return result();
    }

private:
    [[nodiscard]] ParseResult result() const {
        return {message_ == nullptr, in_.line(), message_, in_.column(), character_};
    }

    ParseResult error(const char *message) {
        // The first error wins, because later ones may only follow from it. The result's ok is
        // then false, which lets the bool methods end with `return error(...).ok`.
        if (message_ == nullptr) message_ = message;
        return result();
    }
    // Reports the reader's encoding fault when there is one at this point.
    void bad_char_or(const char *message) {
        (void)error(in_.peek() == kBad ? in_.fault() : message);
    }

    // A character where a hex digit belongs, named in the result.
    void bad_digit() {
        if (message_ == nullptr && in_.peek() < kEnd) character_ = in_.peek();
        bad_char_or("bad hex digit");
    }

    void skip_blanks() {
        while (is_blank(in_.peek())) in_.advance();
    }

    // Consumes the '\n' that comes next, or nothing at the end of the file,
    // and completes the line that it ends.
    void line_end() {
        // peek() does not move the reader, so `at` is where the '\n' starts. At the end of the
        // file advance() stays put too, and the line end is an empty span there.
        const size_t at = in_.offset();
        line_.line_end = in_.peek() == '\n' ? in_.line_end_at(at) : Span{at, at};
        in_.advance();
        line_.whole.end = in_.offset();
    }

    // Tells the visitor where a line that parsed cleanly lies.
    void report(Line::Kind kind) {
        if (!lines_ || message_ != nullptr) return;
        line_.kind = kind;
        visitor_->line(visitor_->context, line_);
    }

    // Blanks, an optional comment, then the line's end.
    void end_of_line() {
        skip_blanks();
        if (in_.peek() == ';') {
            while (in_.peek() != '\n' && in_.peek() < kEnd) in_.advance();
        }
        if (in_.peek() == '\n' || in_.peek() == kEnd) {
            line_end();
        } else {
            bad_char_or("unexpected text at end of line");
        }
    }

    bool header() {
        Units<40> text;
        while (in_.peek() != '\n' && in_.peek() < kEnd) {
            if (!text.put(in_.peek())) break;
            in_.advance();
        }
        if (in_.peek() == kBad) return error(in_.fault()).ok;
        if (!is_header_line(text.unit, text.count)) return error("missing header line").ok;
        skip_blanks();
        if (in_.peek() != '\n' && in_.peek() != kEnd) return error("unexpected text").ok;
        line_end();
        return true;
    }

    void section() {
        in_.advance();  // '['
        if (in_.peek() == '-') return bad_char_or("key deletion is not supported");
        Units<kMaxSectionText> text;
        for (;;) {
            text.count +=
                in_.take_plain(text.unit + text.count, kMaxSectionText - text.count, '\n', '\n');
            const uint32_t c = in_.peek();
            if (c == '\n' || c >= kEnd) break;
            if (!text.put(c)) return bad_char_or("key path too long");
            in_.advance();
        }
        if (in_.peek() == kBad) return bad_char_or("");
        // Key names may hold ']', so the section ends at the line's last one.
        uint32_t close = text.count;
        while (close > 0 && text.unit[close - 1] != ']') --close;
        if (close == 0) return bad_char_or("missing ']'");
        for (uint32_t i = close; i < text.count; ++i) {
            if (!is_blank(text.unit[i])) return bad_char_or("unexpected text after ']'");
        }
        const uint32_t end = close - 1;
        uint32_t split = 0;
        while (split < end && text.unit[split] != '\\') ++split;
        const RootName *root = nullptr;
        for (const RootName &r : kRootNames) {
            if (matches_caseless(text.unit, split, r.name)) root = &r;
        }
        if (root == nullptr) return bad_char_or("unknown root key");
        const uint32_t start = split < end ? split + 1 : end;
        if (split < end) {
            // Every name between backslashes has at least one character.
            for (uint32_t i = start; i <= end; ++i) {
                const bool boundary = i == end || text.unit[i] == '\\';
                if (boundary && (i == start || text.unit[i - 1] == '\\')) {
                    return bad_char_or("empty key name");
                }
            }
        }
        if (end - start > kMaxKeyPath) return bad_char_or("key path too long");
        in_section_ = true;
        wanted_ = visitor_ != nullptr && visitor_->key != nullptr &&
                  visitor_->key(visitor_->context, root->root, text.unit + start, end - start);
        line_.wanted = wanted_;
        line_end();
    }

    static bool matches_caseless(const uint16_t *units, uint32_t n, const char *text) {
        uint32_t i = 0;
        for (; i < n && text[i] != '\0'; ++i) {
            // Only the file's side is raised to upper case, so the names in kRootNames have to be
            // in capitals.
            if (ascii_upper(units[i]) != static_cast<unsigned char>(text[i])) return false;
        }
        return i == n && text[i] == '\0';
    }

    // A quoted string with the escapes \\ and \"; each character goes to `put`,
    // which returns false when there is no room.
    template <typename Put>
    bool quoted(Put put, const char *too_long) {
        in_.advance();  // '"'
        for (;;) {
            std::array<uint16_t, 64> run;
            const uint32_t n = in_.take_plain(run.data(), run.size(), '"', '\\');
            for (uint32_t i = 0; i < n; ++i) {
                if (!put(run[i])) {
                    in_.take_back(n - i);
                    return error(too_long).ok;
                }
            }
            uint32_t c = in_.peek();
            if (c == '"') {
                in_.advance();
                return true;
            }
            if (c == '\n' || c == kEnd) return error("unterminated string").ok;
            if (c == '\\') {
                in_.advance();
                c = in_.peek();
                if (c != '\\' && c != '"') {
                    bad_char_or("bad escape in string");
                    return false;
                }
            }
            if (c == kBad) {
                bad_char_or("");
                return false;
            }
            if (!put(c)) return error(too_long).ok;
            in_.advance();
        }
    }

    void value() {
        if (!in_section_) return bad_char_or("value outside a key section");
        Units<kMaxValueName> name;
        // The name's span includes the quotes, or is the '@' itself. The visitor gets a name of
        // length 0 for '@', the same as for "".
        line_.name.begin = in_.offset();
        if (in_.peek() == '@') {
            in_.advance();
        } else if (!quoted([&name](uint32_t c) { return name.put(c); }, "value name too long")) {
            return;
        }
        line_.name.end = in_.offset();
        skip_blanks();
        if (in_.peek() != '=') return bad_char_or("missing '='");
        in_.advance();
        skip_blanks();
        line_.data.begin = in_.offset();
        // Columns start at 1, so this is the number of characters before the data on its line.
        line_.data_column = in_.column() - 1;
        Sink sink;
        // The visitor may decline a value by returning null. The capacity is then cleared, since
        // Sink::put() writes through dest whenever there is capacity. Values that are not wanted
        // are still parsed in full, so their syntax errors are found as well.
        if (wanted_ && visitor_->value_start != nullptr) {
            sink.dest =
                visitor_->value_start(visitor_->context, name.unit, name.count, &sink.capacity);
            if (sink.dest == nullptr) sink.capacity = 0;
        }
        uint32_t type = 0;
        if (!data(sink, type)) return;
        line_.trailer.begin = line_.data.end;
        end_of_line();
        line_.trailer.end = line_.line_end.begin;
        // Called only when the rest of the line was good too, so a value_start may have no
        // value_end after it when the parse fails. The size can exceed the capacity, which is how
        // a visitor learns that its buffer was too small.
        if (message_ == nullptr && sink.dest != nullptr && visitor_->value_end != nullptr) {
            visitor_->value_end(visitor_->context, type, sink.size);
        }
        line_.wanted = wanted_;
        report(Line::kValue);
    }

    bool data(Sink &sink, uint32_t &type) {
        const uint32_t c = in_.peek();
        if (c == '"') {
            type = kString;
            const bool ok = quoted(
                [&sink](uint32_t ch) {
                    sink.put_code_point(ch);
                    return true;
                },
                "");
            // String data carries its terminator: "ab" is stored as 61 00 62 00 00 00, and an
            // empty string still has 2 bytes.
            sink.put_unit(0);
            line_.data.end = in_.offset();
            return ok;
        }
        if (c == '-') return error("value deletion is not supported").ok;
        char word[6] = {};
        uint32_t n = 0;
        // Setting bit 0x20 turns capitals into small letters, so DWORD and Hex are accepted. At
        // most 5 letters are taken, which keeps a zero at the end of `word`. For `dwordx:` the
        // loop stops at the x, the ':' test fails, and the type is unknown.
        while (n < 5 && ((in_.peek() | 0x20U) >= 'a' && (in_.peek() | 0x20U) <= 'z')) {
            word[n++] = static_cast<char>(in_.peek() | 0x20U);
            in_.advance();
        }
        if (matches_word(word, "dword") && in_.peek() == ':') {
            in_.advance();
            type = kDword;
            const bool ok = dword(sink);
            line_.data.end = in_.offset();
            return ok;
        }
        if (!matches_word(word, "hex")) return error("unknown value type").ok;
        type = kBinary;
        if (in_.peek() == '(') {
            in_.advance();
            type = 0;
            uint32_t digits = 0;
            for (; hex_value(in_.peek()) >= 0; in_.advance()) {
                // Eight digits fill the 32 bits, so the shift below loses none. `hex(1f)` gives
                // type 31, and empty parentheses are refused.
                if (++digits > 8) return error("bad type number in hex(...)").ok;
                type = (type << 4U) | static_cast<uint32_t>(hex_value(in_.peek()));
            }
            if (digits == 0 || in_.peek() != ')') return error("bad type number in hex(...)").ok;
            in_.advance();
        }
        if (in_.peek() != ':') return error("missing ':' after hex").ok;
        in_.advance();
        // hex_list() sets the end of the data itself, because only it knows whether blanks after a
        // byte are followed by more data.
        return hex_list(sink);
    }

    static bool matches_word(const char *word, const char *text) {
        uint32_t i = 0;
        while (word[i] != '\0' && word[i] == text[i]) ++i;
        return word[i] == '\0' && text[i] == '\0';
    }

    bool dword(Sink &sink) {
        uint32_t v = 0;
        uint32_t digits = 0;
        for (; hex_value(in_.peek()) >= 0; in_.advance()) {
            if (++digits > 8) return error("dword needs 1 to 8 hex digits").ok;
            v = (v << 4U) | static_cast<uint32_t>(hex_value(in_.peek()));
        }
        if (digits == 0) return error("dword needs 1 to 8 hex digits").ok;
        // Stored low byte first: `dword:102` is 0x102 and gives 02 01 00 00. Fewer than 8 digits
        // still yield 4 bytes.
        for (uint32_t shift = 0; shift < 32; shift += 8) sink.put(static_cast<uint8_t>(v >> shift));
        return true;
    }

    // Bytes as pairs of hex digits separated by commas; a backslash at a
    // line's end continues the list on the next line. The data ends after
    // its last byte, or after the last line break it continued over.
    bool hex_list(Sink &sink) {
        bool after_comma = false;
        line_.data.end = in_.offset();
        for (;;) {
            skip_blanks();
            // Whole pairs with their commas in runs: a byte at a time, value
            // data were a sixth of a first lookup on the export in bench/README.
            std::array<uint8_t, 64> run;
            size_t comma = 0;
            const uint32_t n = in_.take_hex_pairs(run.data(), run.size(), &comma);
            if (n > 0) {
                for (uint32_t i = 0; i < n; ++i) sink.put(run[i]);
                line_.data.end = comma;
                after_comma = true;
                continue;
            }
            uint32_t c = in_.peek();
            if (c == '\\') {
                in_.advance();
                skip_blanks();
                if (in_.peek() != '\n') {
                    bad_char_or("unexpected text after '\\'");
                    return false;
                }
                in_.advance();
                line_.data.end = in_.offset();
                skip_blanks();
                if (in_.peek() == kEnd) return error("continued line at end of file").ok;
                continue;
            }
            if (c == '\n' || c == ';' || c == kEnd) {
                if (after_comma) return error("missing byte after ','").ok;
                return true;
            }
            const int high = hex_value(c);
            if (high < 0) {
                bad_digit();
                return false;
            }
            in_.advance();
            const uint32_t next = in_.peek();
            const int low = hex_value(next);
            if (low < 0) {
                // Only where the byte ends is one digit too few; anything
                // else is a character that is no hex digit.
                if (next == ',' || next == '\n' || next == ';' || next == '\\' || next == kEnd ||
                    is_blank(next)) {
                    (void)error("odd number of hex digits");
                } else {
                    bad_digit();
                }
                return false;
            }
            in_.advance();
            if (hex_value(in_.peek()) >= 0) return error("bad hex byte").ok;
            sink.put(static_cast<uint8_t>(high * 16 + low));
            line_.data.end = in_.offset();
            skip_blanks();
            c = in_.peek();
            after_comma = c == ',';
            if (after_comma) {
                in_.advance();
            } else if (c != '\n' && c != ';' && c != kEnd && c != '\\') {
                bad_char_or("missing ',' between hex bytes");
                return false;
            }
        }
    }

    Reader in_;
    const uint8_t *data_;
    size_t size_;
    const Visitor *visitor_;
    const bool lines_;  // the visitor wants to know where lines lie
    Line line_{};       // the line being read
    const char *message_ = nullptr;
    uint32_t character_ = 0;
    // Set by the first good section line and not cleared again, since each later section replaces
    // the one before.
    bool in_section_ = false;
    bool wanted_ = false;
};

}  // namespace

// A root that is not in the table gives an empty string, not null.
const char *root_name(Root root) {
    for (const RootName &r : kRootNames) {
        if (r.root == root) return r.name;
    }
    return "";
}

bool is_header_line(const uint16_t *units, uint32_t n) {
    while (n > 0 && is_blank(units[n - 1])) --n;
    return matches(units, n, kHeaderLine) || matches(units, n, "REGEDIT4");
}

Span line_end_at(const uint8_t *data, size_t newline, Encoding encoding) {
    const bool utf16 = encoding == Encoding::kUtf16;
    const size_t unit = utf16 ? 2 : 1;
    // In UTF-16 the mark's two bytes come first, so a '\r' unit starts at 2 or later.
    const bool cr = utf16 ? newline >= 4 && unit_at(data, newline - 2) == '\r'
                          : newline >= 1 && data[newline - 1] == '\r';
    return {cr ? newline - unit : newline, newline + unit};
}

bool is_crlf(const uint8_t *data, const Span &line_end) {
    const size_t n = line_end.end - line_end.begin;
    return (n == 2 && data[line_end.begin] == '\r') ||
           (n == 4 && unit_at(data, line_end.begin) == '\r');
}

uint32_t parent_units(const uint16_t *path, uint32_t units) {
    while (units > 0 && path[units - 1] != '\\') --units;
    return units > 0 ? units - 1 : 0;
}

// The visitor is called while the file is being read, so it may already have received keys and
// values when the result reports an error further down. The message is a string literal and
// outlives the parser.
ParseResult parse(const uint8_t *data, size_t size, const Visitor *visitor) {
    Parser parser(data, size, visitor);
    return parser.run();
}

}  // namespace marlit::regfile
