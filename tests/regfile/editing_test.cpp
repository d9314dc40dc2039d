// What an editor of the registry file relies on: where the parser says each
// line, name and datum lies, in UTF-8 and UTF-16 files alike, and values
// that the writer writes reading back as they were given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "regfile.h"

namespace marlit {
namespace {

using regfile::Encoding;
using regfile::Line;
using regfile::Span;

// A UTF-8 text as a UTF-16LE file with its byte-order mark.
std::string utf16_file(const std::string &utf8) {
    // The mark is U+FEFF stored low byte first, like the units after it; encoding_of recognises
    // UTF-16 by these two bytes.
    std::string out = "\xFF\xFE";
    const auto *bytes = reinterpret_cast<const uint8_t *>(utf8.data());
    for (size_t i = 0; i < utf8.size();) {
        bool bad = false;
        uint16_t units[2];
        const size_t n =
            regfile::put_utf16(regfile::next_utf8(bytes, utf8.size(), &i, &bad), units);
        for (size_t k = 0; k < n; ++k) {
            // The low byte goes first whatever the host's byte order: 00FC becomes FC 00.
            out.push_back(static_cast<char>(units[k] & 0xFF));
            out.push_back(static_cast<char>(units[k] >> 8));
        }
    }
    return out;
}

// Bytes of a file, in its encoding, back to UTF-8.
std::string text_of(const std::string &file, Span span) {
    // Spans are byte offsets from the start of the file, mark included, so they can cut the file
    // directly.
    const std::string bytes = file.substr(span.begin, span.end - span.begin);
    // The encoding is taken from the whole file, because the bytes cut out at a span carry no mark
    // of their own.
    if (regfile::encoding_of(reinterpret_cast<const uint8_t *>(file.data()), file.size()) !=
        Encoding::kUtf16) {
        return bytes;
    }
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // Each byte passes through uint8_t first: where char is signed, FC would widen to a
        // negative number and set the unit's upper bits.
        units.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                              static_cast<uint8_t>(bytes[i + 1]) << 8));
    }
    // Four bytes a unit is enough for any text: one unit takes at most three bytes in UTF-8, and a
    // surrogate pair takes four.
    std::string out(4 * units.size(), '\0');
    const int64_t n = regfile::utf16_to_utf8(reinterpret_cast<const uint16_t *>(units.data()),
                                             units.size(), out.data(), out.size());
    // A refused text (-1) comes back empty, so resize is not handed a negative number turned into
    // a huge size.
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

// Collects the lines in the order the parser reports them. With `want` false the key callback
// stays null, and the lines are then expected to come back as not wanted. A failed parse is
// recorded without stopping the test, and the lines gathered up to there are returned.
std::vector<Line> lines_of(const std::string &file, bool want = true) {
    std::vector<Line> lines;
    regfile::Visitor visitor{&lines, nullptr, nullptr, nullptr,
                             [](void *context, const Line &line) {
                                 static_cast<std::vector<Line> *>(context)->push_back(line);
                             }};
    if (want) visitor.key = [](void *, regfile::Root, const uint16_t *, uint32_t) { return true; };
    const regfile::ParseResult r =
        regfile::parse(reinterpret_cast<const uint8_t *>(file.data()), file.size(), &visitor);
    EXPECT_TRUE(r.ok) << r.line << ": " << r.message;
    return lines;
}

// Every byte after the mark is in one line, in order; a value's name, data,
// trailer and line end are the text an editor sees there.
TEST(RegistryFileLines, TileTheFileAndMarkEachValuesParts) {
    // Twelve lines of text but ten Lines: a list continued after a backslash counts as one, so
    // BLOB and CONT take two text lines each. CRLF and LF are mixed and the last line has no end,
    // so no single line-end length can be assumed.
    const std::string text =
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; a comment\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]  \r\n"
        "\"CITY\"=\"Z\xc3\xbcrich\" ; trailing comment\r\n"
        "  \"N\" = dword:0000002a\r\n"
        "\"BLOB\"=hex:01,02,\\\r\n"
        "  03,04\t; after a list\r\n"
        "\"CONT\"=hex:05 \\\r\n"
        "  ; the list ended on the line before\r\n"
        "@=\"default\"\n"
        "\"Q\\\"\"=\"last, with no line end\"";
    struct Part {
        std::string name, data, trailer, line_end;
    };
    // The blanks and '=' between name and data belong to neither part, as "N" shows. CONT has a
    // backslash after its last byte but no comma, so the list is over: its data still takes in the
    // backslash and the line end, and the comment on the next text line becomes the trailer.
    const std::vector<Part> expected = {
        {"\"CITY\"", "\"Z\xc3\xbcrich\"", " ; trailing comment", "\r\n"},
        {"\"N\"", "dword:0000002a", "", "\r\n"},
        {"\"BLOB\"", "hex:01,02,\\\r\n  03,04", "\t; after a list", "\r\n"},
        {"\"CONT\"", "hex:05 \\\r\n", "  ; the list ended on the line before", "\r\n"},
        {"@", "\"default\"", "", "\n"},
        {"\"Q\\\"\"", "\"last, with no line end\"", "", ""},
    };
    for (const std::string &file : {text, "\xEF\xBB\xBF" + text, utf16_file(text)}) {
        const bool utf16 = file[0] == '\xFF';
        const std::vector<Line> lines = lines_of(file);
        // The first line starts after the mark: 3 bytes for UTF-8 with a mark, 2 for UTF-16, none
        // for plain UTF-8.
        const size_t mark = file[0] == '\xEF' ? 3 : utf16 ? 2 : 0;
        size_t at = mark;
        std::vector<Part> parts;
        std::vector<uint32_t> columns;
        for (const Line &line : lines) {
            // `at` is where the line before ended. Equality here rules out both a gap and an
            // overlap, and the check against the file size after the loop rules out a lost tail.
            EXPECT_EQ(line.whole.begin, at);
            EXPECT_LE(line.line_end.begin, line.line_end.end);
            EXPECT_EQ(line.line_end.end, line.whole.end);
            at = line.whole.end;
            if (line.kind != Line::kValue) continue;
            EXPECT_TRUE(line.wanted);
            // Data, trailer and line end must touch, so that replacing the data alone keeps a
            // comment behind it byte for byte.
            EXPECT_EQ(line.trailer.begin, line.data.end);
            EXPECT_EQ(line.trailer.end, line.line_end.begin);
            parts.push_back({text_of(file, line.name), text_of(file, line.data),
                             text_of(file, line.trailer), text_of(file, line.line_end)});
            columns.push_back(line.data_column);
        }
        EXPECT_EQ(at, file.size()) << "utf16 " << utf16;
        // This one stops the test, since the loop below indexes both lists by the same i.
        ASSERT_EQ(parts.size(), expected.size()) << "utf16 " << utf16;
        for (size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].name, expected[i].name) << i << " utf16 " << utf16;
            EXPECT_EQ(parts[i].data, expected[i].data) << i << " utf16 " << utf16;
            EXPECT_EQ(parts[i].trailer, expected[i].trailer) << i << " utf16 " << utf16;
            EXPECT_EQ(parts[i].line_end, expected[i].line_end) << i << " utf16 " << utf16;
        }
        // Columns are characters before the data, counted from 0: `"CITY"=` is 7 and `  "N" = ` is
        // 8. The UTF-16 file must give the same numbers, so they are not byte counts.
        EXPECT_EQ(columns, (std::vector<uint32_t>{7, 8, 7, 7, 2, 6}));
        ASSERT_GE(lines.size(), 4U);
        EXPECT_EQ(lines[0].kind, Line::kHeader);
        EXPECT_EQ(lines[1].kind, Line::kBlank);
        EXPECT_EQ(lines[2].kind, Line::kBlank);
        EXPECT_EQ(lines[3].kind, Line::kSection);
        // The two blanks after the section's ']' stay out of its line end.
        EXPECT_EQ(text_of(file, lines[3].line_end), "\r\n");
    }
    // Blanks after the last line end are a line too.
    const std::vector<Line> blanks = lines_of("REGEDIT4\n  \t");
    ASSERT_EQ(blanks.size(), 2U);
    EXPECT_EQ(blanks[1].kind, Line::kBlank);
    // The header takes bytes 0 to 7 and its LF byte 8, so the blanks run from 9 up to 12, the end
    // being exclusive.
    EXPECT_EQ(blanks[1].whole.begin, 9U);
    EXPECT_EQ(blanks[1].whole.end, 12U);
    // Lines of keys the visitor does not want are reported too, as such.
    for (const Line &line : lines_of(text, false)) EXPECT_FALSE(line.wanted);
    // The same ten as above: turning a key down must not drop its value lines, or an editor would
    // lose text.
    EXPECT_EQ(lines_of(text, false).size(), 10U);
}

struct Written {
    std::string bytes;
};

// Appends, since the writer may hand over one line in several pieces.
void put(void *context, const uint8_t *bytes, size_t size) {
    static_cast<Written *>(context)->bytes.append(reinterpret_cast<const char *>(bytes), size);
}

// What the value callbacks fill in. The parser writes the data into `buffer`, and the end callback
// copies the part used into `data`.
struct Read {
    std::u16string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    uint8_t buffer[4096];
};

// Parses a file of one key and gives its one value.
Read read_back(const std::string &file) {
    Read r;
    // The visitor points at r, so r has to stay in place until parse returns. The start callback
    // comes first with the name and gives out the buffer; the end callback then tells the type and
    // how many bytes to keep.
    const regfile::Visitor visitor{
        &r,
        [](void *, regfile::Root, const uint16_t *, uint32_t) { return true; },
        [](void *context, const uint16_t *name, uint32_t units, uint32_t *capacity) {
            auto &read = *static_cast<Read *>(context);
            read.name.assign(name, name + units);
            *capacity = sizeof read.buffer;
            return read.buffer;
        },
        [](void *context, uint32_t type, uint32_t size) {
            auto &read = *static_cast<Read *>(context);
            read.type = type;
            // The largest case has 100 bytes, well inside the buffer, so the size needs no limit
            // here.
            read.data.assign(read.buffer, read.buffer + size);
        },
    };
    const regfile::ParseResult result =
        regfile::parse(reinterpret_cast<const uint8_t *>(file.data()), file.size(), &visitor);
    EXPECT_TRUE(result.ok) << result.line << ":" << result.column << ": " << result.message;
    return r;
}

// An empty text with its terminator is two zero bytes, which is not the same as no data: EMPTY and
// NODATA below are written differently.
std::vector<uint8_t> utf16_data(const std::u16string &text, bool terminated = true) {
    std::vector<uint8_t> out;
    for (const char16_t u : text) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
    if (terminated) out.insert(out.end(), {0, 0});
    return out;
}

TEST(RegistryFileWriter, ValuesReadBackWithTheirNameTypeAndBytes) {
    std::vector<uint8_t> many;
    for (int i = 0; i < 100; ++i) many.push_back(static_cast<uint8_t>(i));
    struct Case {
        std::u16string name;
        uint32_t type;
        std::vector<uint8_t> data;
        std::string line;  // as UTF-8 with LF, or "" for a long line checked by its shape
    };
    const Case cases[] = {
        {u"CITY", regfile::kString, utf16_data(u"Z\u00fcrich"), "\"CITY\"=\"Z\xc3\xbcrich\""},
        {u"Q\"\\", regfile::kString, utf16_data(u"say \"hi\" to C:\\"),
         R"("Q\"\\"="say \"hi\" to C:\\")"},
        {u"", regfile::kString, utf16_data(u"default"), "@=\"default\""},
        {u"EMOJI", regfile::kString, utf16_data(u"\U0001F600"), "\"EMOJI\"=\"\xF0\x9F\x98\x80\""},
        {u"EMPTY", regfile::kString, utf16_data(u""), "\"EMPTY\"=\"\""},
        {u"NODATA", regfile::kString, {}, "\"NODATA\"=hex(1):"},
        {u"UNENDED", regfile::kString, utf16_data(u"ab", false), "\"UNENDED\"=hex(1):61,00,62,00"},
        {u"BREAK", regfile::kString, utf16_data(u"a\nb"),
         "\"BREAK\"=hex(1):61,00,0a,00,62,00,00,00"},
        {u"LONE", regfile::kString, utf16_data(u"\xD800"), "\"LONE\"=hex(1):00,d8,00,00"},
        {u"HOME", regfile::kExpandString, utf16_data(u"%H%"),
         "\"HOME\"=hex(2):25,00,48,00,25,00,00,00"},
        {u"N", regfile::kDword, {0x2a, 0, 0, 0}, "\"N\"=dword:0000002a"},
        {u"SHORT", regfile::kDword, {0x2a}, "\"SHORT\"=hex(4):2a"},
        {u"BIG",
         regfile::kQword,
         {8, 7, 6, 5, 4, 3, 2, 1},
         "\"BIG\"=hex(b):08,07,06,05,04,03,02,01"},
        {u"B", regfile::kBinary, {}, "\"B\"=hex:"},
        {u"MULTI", 7, utf16_data(u"a"), "\"MULTI\"=hex(7):61,00,00,00"},
        {u"ODD", 0x12345678, {0xff}, "\"ODD\"=hex(12345678):ff"},
        // REG_NONE keeps its type number, empty or not: "hex():" would not parse.
        {u"NONE", 0, {}, "\"NONE\"=hex(0):"},
        {u"NONE2", 0, {1, 2}, "\"NONE2\"=hex(0):01,02"},
        {u"MANY", regfile::kBinary, many, ""},
    };
    for (const Case &c : cases) {
        for (const Encoding encoding : {Encoding::kUtf8, Encoding::kUtf16}) {
            for (const bool crlf : {false, true}) {
                Written w;
                const regfile::Output out{&w, put, encoding, crlf};
                regfile::write_mark(out);
                const std::string head = "REGEDIT4";
                EXPECT_TRUE(regfile::write_text(out, head.data(), head.size()));
                regfile::write_line_end(out);
                const std::u16string path = u"SOFTWARE\\Quorlane";
                regfile::write_section(out, regfile::Root::kLocalMachine,
                                       reinterpret_cast<const uint16_t *>(path.data()),
                                       static_cast<uint32_t>(path.size()));
                regfile::write_line_end(out);
                const size_t line_start = w.bytes.size();
                ASSERT_TRUE(regfile::write_value(
                    out, reinterpret_cast<const uint16_t *>(c.name.data()),
                    static_cast<uint32_t>(c.name.size()), c.type, c.data.data(), c.data.size()));
                const std::string line = text_of(w.bytes, {line_start, w.bytes.size()});
                regfile::write_line_end(out);
                const Read r = read_back(w.bytes);
                EXPECT_EQ(r.name, c.name) << c.line;
                EXPECT_EQ(r.type, c.type) << c.line;
                EXPECT_EQ(r.data, c.data) << c.line;
                if (!c.line.empty()) {
                    EXPECT_EQ(line, c.line);
                    continue;
                }
                // A long list goes on over lines of at most 80 characters.
                const std::string eol = crlf ? "\r\n" : "\n";
                size_t lines = 0;
                for (size_t at = 0; at < line.size(); ++lines) {
                    size_t end = line.find(eol, at);
                    end = end == std::string::npos ? line.size() : end;
                    EXPECT_LE(end - at, 80U) << line;
                    if (lines > 0) {
                        EXPECT_EQ(line.substr(at, 2), "  ");
                    }
                    if (end < line.size()) {
                        EXPECT_EQ(line[end - 1], '\\');
                    }
                    at = end == line.size() ? end : end + eol.size();
                }
                EXPECT_EQ(lines, 5U) << line;
            }
        }
    }
    // A name the file cannot hold is refused, and nothing is written.
    Written w;
    const regfile::Output out{&w, put, Encoding::kUtf8, false};
    const std::u16string bad = u"a\nb";
    EXPECT_FALSE(regfile::write_value(out, reinterpret_cast<const uint16_t *>(bad.data()), 3,
                                      regfile::kString, nullptr, 0));
    EXPECT_EQ(w.bytes, "");
}

TEST(RegistryFileWriter, EncodingComesFromTheMark) {
    const auto of = [](const std::string &s) {
        return regfile::encoding_of(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    };
    EXPECT_EQ(of("REGEDIT4"), Encoding::kUtf8);
    EXPECT_EQ(of("\xEF\xBB\xBFREGEDIT4"), Encoding::kUtf8Bom);
    // The length is given because the text holds a NUL, at which a plain literal would be cut
    // short.
    EXPECT_EQ(of(std::string("\xFF\xFER\0", 4)), Encoding::kUtf16);
    // An empty file has no bytes to look at and counts as plain UTF-8.
    EXPECT_EQ(of(""), Encoding::kUtf8);
}

// The rules every reader and writer takes from the format component.
TEST(RegistryFileRules, HeaderLineEndsAndParents) {
    for (const Encoding encoding : {Encoding::kUtf8, Encoding::kUtf8Bom, Encoding::kUtf16}) {
        for (const bool crlf : {false, true}) {
            Written w;
            const regfile::Output out{&w, put, encoding, crlf};
            regfile::write_header(out);
            std::vector<Line> lines = lines_of(w.bytes);
            ASSERT_EQ(lines.size(), 1U);
            EXPECT_EQ(lines[0].kind, Line::kHeader);
            const auto *data = reinterpret_cast<const uint8_t *>(w.bytes.data());
            EXPECT_EQ(regfile::is_crlf(data, lines[0].line_end), crlf);
            EXPECT_EQ(regfile::encoding_of(data, w.bytes.size()), encoding);
        }
    }
    struct HeaderCase {
        std::u16string line;
        bool header;
    };
    const HeaderCase headers[] = {
        {u"Windows Registry Editor Version 5.00", true},
        {u"Windows Registry Editor Version 5.00 \t\r", true},
        {u"REGEDIT4", true},
        {u"regedit4", false},
        {u"Windows Registry Editor Version 5.0", false},
        {u" REGEDIT4", false},
        {u"", false},
    };
    for (const HeaderCase &c : headers) {
        EXPECT_EQ(regfile::is_header_line(reinterpret_cast<const uint16_t *>(c.line.data()),
                                          static_cast<uint32_t>(c.line.size())),
                  c.header);
    }
    // Line ends in both encodings, the '\r' before the '\n' or not; a UTF-16
    // "\r" unit is told from a byte 0x0D that ends another unit.
    struct EndCase {
        std::string bytes;
        size_t newline;
        Encoding encoding;
        Span end;
        bool crlf;
    };
    const EndCase ends[] = {
        {"a\r\n", 2, Encoding::kUtf8, {1, 3}, true},
        {"a\n", 1, Encoding::kUtf8, {1, 2}, false},
        {"\n", 0, Encoding::kUtf8, {0, 1}, false},
        {std::string("\xFF\xFE"
                     "a\0\r\0\n\0",
                     8),
         6,
         Encoding::kUtf16,
         {4, 8},
         true},
        {std::string("\xFF\xFE"
                     "a\0\n\0",
                     6),
         4,
         Encoding::kUtf16,
         {4, 6},
         false},
        {std::string("\xFF\xFE\x0D\x0D\n\0", 6), 4, Encoding::kUtf16, {4, 6}, false},
        {std::string("\xFF\xFE\n\0", 4), 2, Encoding::kUtf16, {2, 4}, false},
    };
    for (const EndCase &c : ends) {
        const auto *data = reinterpret_cast<const uint8_t *>(c.bytes.data());
        const Span end = regfile::line_end_at(data, c.newline, c.encoding);
        EXPECT_EQ(end.begin, c.end.begin) << c.newline;
        EXPECT_EQ(end.end, c.end.end) << c.newline;
        EXPECT_EQ(regfile::is_crlf(data, end), c.crlf) << c.newline;
    }
    // Every key above a path, deepest first, down to the root.
    const std::u16string path = u"A\\Bc\\D\\\u00e9f";
    std::vector<uint32_t> above;
    for (auto n = static_cast<uint32_t>(path.size());;) {
        n = regfile::parent_units(reinterpret_cast<const uint16_t *>(path.data()), n);
        above.push_back(n);
        if (n == 0) break;
    }
    EXPECT_EQ(above, (std::vector<uint32_t>{6, 4, 1, 0}));
    uint32_t kept = 1;
    regfile::redefine(kept, uint32_t{2});
    EXPECT_EQ(kept, 2U);
}

}  // namespace
}  // namespace marlit
