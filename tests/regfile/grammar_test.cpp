// The registry file's grammar: what a parse reports, and the first error of
// a malformed file, on text that ends right before an inaccessible page.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "regfile.h"
#include "support/memory_fixtures.h"

namespace marlit {
namespace {

using regfile::ParseResult;
using regfile::Root;

const std::string kHeader = "Windows Registry Editor Version 5.00\n";

// Every key and value a parse reports.
struct Recorded {
    // The callbacks do not name a value's key, so `key` is a copy of the key reported last before
    // it.
    struct Value {
        std::u16string key;
        std::u16string name;
        uint32_t type;
        std::vector<uint8_t> data;
    };
    std::vector<std::pair<Root, std::u16string>> keys;
    std::vector<Value> values;
    // One buffer serves all values in turn, so each value's bytes must be copied out before the
    // next value starts.
    uint8_t buffer[4096];
};

// Returning true asks for the values of this key; the path is copied unit by unit and leaves out
// the root.
bool record_key(void *context, Root root, const uint16_t *path, uint32_t units) {
    auto &r = *static_cast<Recorded *>(context);
    r.keys.emplace_back(root, std::u16string(path, path + units));
    return true;
}
uint8_t *record_value_start(void *context, const uint16_t *name, uint32_t units,
                            uint32_t *capacity) {
    auto &r = *static_cast<Recorded *>(context);
    // keys.back() relies on a key having been reported first, which holds because the parser
    // refuses a value outside a section. Type and data are placeholders until record_value_end
    // fills them in.
    r.values.push_back({r.keys.back().second, std::u16string(name, name + units), 0, {}});
    *capacity = sizeof r.buffer;
    return r.buffer;
}
void record_value_end(void *context, uint32_t type, uint32_t size) {
    auto &r = *static_cast<Recorded *>(context);
    r.values.back().type = type;
    // The copy is limited to the buffer, so a value larger than it is kept as its first 4096 bytes
    // and nothing past the buffer is read.
    r.values.back().data.assign(r.buffer, r.buffer + std::min<size_t>(size, sizeof r.buffer));
}

// Parses a copy of `text` that ends right before an inaccessible page.
ParseResult parse(const std::string &text, Recorded *recorded = nullptr) {
    // The page lives until this function returns, and the callbacks copy what they are given, so
    // Recorded stays valid afterwards. An empty text is placed at the boundary itself, where
    // reading even one byte faults.
    test::PageEnd page(text.size());
    const auto *copy = static_cast<const uint8_t *>(page.place(text.data(), text.size()));
    const regfile::Visitor visitor{recorded, record_key, record_value_start, record_value_end};
    // Without a recorder the visitor is null, since the callbacks would write through a null
    // context. The grammar is still checked, which the malformed cases rely on.
    return regfile::parse(copy, text.size(), recorded != nullptr ? &visitor : nullptr);
}

std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (const int b : list) out.push_back(static_cast<uint8_t>(b));
    return out;
}

TEST(RegistryFileParse, ReportsKeysAndValues) {
    Recorded r;
    // Besides the plain forms this covers blanks before a name and around '=', hex digits in
    // either case, blanks around commas, a continued list, an empty list, and a root in lower case
    // with no path after it.
    const ParseResult result = parse(kHeader +
                                         "\n; comment\n"
                                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane]\n"
                                         "\"S\"=\"a\\\\b\\\"\xC3\xA9\xF0\x9F\x98\x80\"\n"
                                         "@=\"d\"  ; trailing comment\n"
                                         "  \"D\" = dword:1234abcd\n"
                                         "\"B\"=hex:de,AD , 01,\\\n"
                                         "    02\n"
                                         "\"E\"=hex(2):41,00,00,00\n"
                                         "\"Q\"=hex(b):\n"
                                         "[hkey_current_user]\r\n",
                                     &r);
    // Stops here on failure, as the checks below index into the lists.
    ASSERT_TRUE(result.ok) << result.line << ": " << result.message;
    ASSERT_EQ(r.keys.size(), 2U);
    EXPECT_EQ(r.keys[0].first, Root::kLocalMachine);
    EXPECT_EQ(r.keys[0].second, u"SOFTWARE\\Quorlane");
    EXPECT_EQ(r.keys[1].first, Root::kCurrentUser);
    EXPECT_EQ(r.keys[1].second, u"");
    ASSERT_EQ(r.values.size(), 6U);
    EXPECT_EQ(r.values[0].name, u"S");
    EXPECT_EQ(r.values[0].type, 1U);
    // The escapes are undone first: `\\` gives one backslash and `\"` a quote. U+1F600 becomes the
    // pair D83D DE00, stored as 3D D8 00 DE, and the terminator, which the file does not spell
    // out, is added as two zero bytes.
    EXPECT_EQ(r.values[0].data,
              bytes({'a', 0, '\\', 0, 'b', 0, '"', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
    // '@' stands for the value with the empty name.
    EXPECT_EQ(r.values[1].name, u"");
    EXPECT_EQ(r.values[1].data, bytes({'d', 0, 0, 0}));
    EXPECT_EQ(r.values[2].type, 4U);
    // The digits are a number, 0x1234ABCD, stored with its lowest byte first.
    EXPECT_EQ(r.values[2].data, bytes({0xCD, 0xAB, 0x34, 0x12}));
    EXPECT_EQ(r.values[3].type, 3U);
    // The byte 02 after the continuation joins the same list.
    EXPECT_EQ(r.values[3].data, bytes({0xDE, 0xAD, 0x01, 0x02}));
    EXPECT_EQ(r.values[4].type, 2U);
    // The number in hex(b) is read as hexadecimal, so the type is 11.
    EXPECT_EQ(r.values[5].type, 0xBU);
    // No bytes after the colon is a valid value with no data, not an error.
    EXPECT_TRUE(r.values[5].data.empty());
}

TEST(RegistryFileParse, AcceptsBomsAndRegedit4) {
    EXPECT_TRUE(parse("\xEF\xBB\xBFREGEDIT4\n[HKEY_USERS\\x]\n").ok);
    // The header alone is a whole file, even with no line end.
    EXPECT_TRUE(parse("REGEDIT4").ok);
    // U+FEFF written low byte first by the loop below becomes the mark FF FE.
    const std::u16string text = u"\uFEFFREGEDIT4\r\n[HKEY_USERS\\\u00E9]\r\n\"\U0001F600\"=\"\"";
    std::string utf16;
    for (const char16_t u : text) {
        utf16.push_back(static_cast<char>(u & 0xFF));
        utf16.push_back(static_cast<char>(u >> 8));
    }
    Recorded r;
    const ParseResult result = parse(utf16, &r);
    ASSERT_TRUE(result.ok) << result.line << ": " << result.message;
    ASSERT_EQ(r.values.size(), 1U);
    EXPECT_EQ(r.keys[0].second, u"\u00E9");
    // The surrogate pair must arrive as the same two units it had in the file.
    EXPECT_EQ(r.values[0].name, u"\U0001F600");
}

TEST(RegistryFileParse, MalformedFilesReportTheirFirstError) {
    const std::string sec = "[HKEY_LOCAL_MACHINE\\K]\n";
    struct Case {
        const char *what;
        std::string text;
        uint32_t line;
        const char *message;
    };
    const Case cases[] = {
        {"empty file", "", 1, "missing header line"},
        {"wrong header", "Windows Registry Editor Version 4.00\n", 1, "missing header line"},
        {"header with text after", "REGEDIT4 x\n", 1, "missing header line"},
        {"UTF-16 big-endian", "\xFE\xFF\0R", 1, "UTF-16 big-endian is not supported"},
        {"UTF-16 odd length",
         std::string("\xFF\xFER\0E\0G\0E\0D\0I\0T\0"
                     "4\0\n\0[",
                     21),
         2, "UTF-16 file of odd length"},
        {"UTF-16 lone surrogate", std::string("\xFF\xFER\0\x00\xD8", 6), 1, "invalid UTF-16"},
        {"invalid UTF-8", kHeader + sec + "\"a\"=\"\xC3\"\n", 3, "invalid UTF-8"},
        {"overlong UTF-8", kHeader + sec + "\"a\"=\"\xC0\xAF\"\n", 3, "invalid UTF-8"},
        {"three-byte overlong UTF-8", kHeader + sec + "\"a\"=\"\xE0\x80\xAF\"\n", 3,
         "invalid UTF-8"},
        {"four-byte overlong UTF-8", kHeader + sec + "\"a\"=\"\xF0\x8F\xBF\xBF\"\n", 3,
         "invalid UTF-8"},
        {"UTF-8 surrogate", kHeader + sec + "\"a\"=\"\xED\xA0\x80\"\n", 3, "invalid UTF-8"},
        {"NUL byte", kHeader + sec + std::string("\"a\"=\"x\0y\"\n", 10), 3, "NUL character"},
        {"value before a key", kHeader + "\"a\"=\"x\"\n", 2, "value outside a key section"},
        {"stray text", kHeader + sec + "hello\n", 3, "unexpected text"},
        {"unclosed section", kHeader + "[HKEY_LOCAL_MACHINE\\K\n", 2, "missing ']'"},
        {"text after section", kHeader + "[HKEY_USERS] x\n", 2, "unexpected text after ']'"},
        {"unknown root", kHeader + "[HKLM\\K]\n", 2, "unknown root key"},
        {"empty key name", kHeader + "[HKEY_USERS\\a\\\\b]\n", 2, "empty key name"},
        {"trailing backslash", kHeader + "[HKEY_USERS\\a\\]\n", 2, "empty key name"},
        {"key deletion", kHeader + "[-HKEY_USERS\\a]\n", 2, "key deletion is not supported"},
        {"huge key path", kHeader + "[HKEY_USERS\\" + std::string(100000, 'k') + "]\n", 2,
         "key path too long"},
        {"truncated name", kHeader + sec + "\"abc", 3, "unterminated string"},
        {"truncated string", kHeader + sec + "\"a\"=\"abc\n\"b\"=\"c\"\n", 3,
         "unterminated string"},
        {"bad escape", kHeader + sec + "\"a\"=\"x\\n\"\n", 3, "bad escape in string"},
        {"escape at end", kHeader + sec + "\"a\"=\"x\\", 3, "bad escape in string"},
        {"huge name", kHeader + sec + "\"" + std::string(100000, 'n') + "\"=\"\"\n", 3,
         "value name too long"},
        {"missing equals", kHeader + sec + "\"a\" \"x\"\n", 3, "missing '='"},
        {"truncated after equals", kHeader + sec + "\"a\"=", 3, "unknown value type"},
        {"unknown type", kHeader + sec + "\"a\"=qword:1\n", 3, "unknown value type"},
        {"value deletion", kHeader + sec + "\"a\"=-\n", 3, "value deletion is not supported"},
        {"text after string", kHeader + sec + "\"a\"=\"x\" y\n", 3,
         "unexpected text at end of line"},
        {"empty dword", kHeader + sec + "\"a\"=dword:\n", 3, "dword needs 1 to 8 hex digits"},
        {"long dword", kHeader + sec + "\"a\"=dword:123456789\n", 3,
         "dword needs 1 to 8 hex digits"},
        {"odd hex digits", kHeader + sec + "\"a\"=hex:01,2\n", 3, "odd number of hex digits"},
        {"three hex digits", kHeader + sec + "\"a\"=hex:012\n", 3, "bad hex byte"},
        {"not hex", kHeader + sec + "\"a\"=hex:0g\n", 3, "bad hex digit"},
        {"not hex first", kHeader + sec + "\"a\"=hex:01,g0\n", 3, "bad hex digit"},
        {"odd before a comment", kHeader + sec + "\"a\"=hex:01,2 ; c\n", 3,
         "odd number of hex digits"},
        {"odd before a continuation", kHeader + sec + "\"a\"=hex:1\\\n  02\n", 3,
         "odd number of hex digits"},
        {"missing comma", kHeader + sec + "\"a\"=hex:01 02\n", 3, "missing ',' between hex bytes"},
        {"trailing comma", kHeader + sec + "\"a\"=hex:01,\n", 3, "missing byte after ','"},
        {"bad type number", kHeader + sec + "\"a\"=hex(x):01\n", 3, "bad type number in hex(...)"},
        {"huge type number", kHeader + sec + "\"a\"=hex(123456789):\n", 3,
         "bad type number in hex(...)"},
        {"no colon", kHeader + sec + "\"a\"=hex 01\n", 3, "missing ':' after hex"},
        {"continued at end", kHeader + sec + "\"a\"=hex:01,\\\n", 4,
         "continued line at end of file"},
        {"text after backslash", kHeader + sec + "\"a\"=hex:01,\\ x\n", 3,
         "unexpected text after '\\'"},
        {"error on a later line", kHeader + sec + "\"a\"=\"x\"\n\n\n\"b\"=dword:x\n", 6,
         "dword needs 1 to 8 hex digits"},
    };
    for (const Case &c : cases) {
        const ParseResult result = parse(c.text);
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_EQ(result.line, c.line) << c.what;
        EXPECT_STREQ(result.message != nullptr ? result.message : "", c.message) << c.what;
        // Only a bad digit is named, at its own column.
        if (std::string_view(c.message) != "bad hex digit") {
            EXPECT_EQ(result.character, 0U) << c.what;
        }
    }
    // The bad digit is named and pointed at, whatever it is.
    struct Digit {
        std::string data;
        uint32_t column;
        uint32_t character;
    };
    for (const Digit &d : {Digit{"0g", 10, 'g'}, Digit{"g0", 9, 'g'},
                           Digit{"01,0\xc3\xa9", 13, 0xE9}, Digit{"0\"", 10, '"'}}) {
        const ParseResult result = parse(kHeader + sec + "\"a\"=hex:" + d.data + "\n");
        EXPECT_STREQ(result.message, "bad hex digit") << d.data;
        EXPECT_EQ(result.column, d.column) << d.data;
        EXPECT_EQ(result.character, d.character) << d.data;
    }
}

// Key names may hold ']', so a section runs to the line's last one.
TEST(RegistryFileParse, SectionEndsAtTheLastBracketOfItsLine) {
    struct Case {
        const char *what;
        std::string line;
        std::u16string path;
    };
    // The root's name ends at the first backslash, and the path then runs up to the line's last
    // ']'. So `\]x]\y]]` gives `]x]\y]`, with just the final bracket taken off. Blanks and a CR
    // may follow that bracket.
    const Case cases[] = {
        {"bracket inside a name", "[HKEY_USERS\\a]b]", u"a]b"},
        {"brackets around a name", "[HKEY_USERS\\]x]\\y]]", u"]x]\\y]"},
        {"blanks after the last", "[HKEY_USERS\\a]] \t\r", u"a]"},
    };
    for (const Case &c : cases) {
        Recorded r;
        // The value on the next line shows that the section ended with its own line and that its
        // key takes values.
        const ParseResult result = parse(kHeader + c.line + "\n\"v\"=dword:1\n", &r);
        EXPECT_TRUE(result.ok) << c.what << ": " << result.line << ": " << result.message;
        EXPECT_EQ(r.keys.size(), 1U) << c.what;
        EXPECT_EQ(r.values.size(), 1U) << c.what;
        // The count check above does not stop the test, so an empty list must not be indexed.
        if (!r.keys.empty()) {
            EXPECT_EQ(r.keys[0].second, c.path) << c.what;
        }
    }
}

// The column is where the parser stopped, counted in characters, so a
// multi-byte character before the fault counts once.
TEST(RegistryFileParse, ErrorsCarryTheColumnWhereParsingStopped) {
    const std::string sec = "[HKEY_LOCAL_MACHINE\\k]\n";
    struct Case {
        const char *what;
        std::string text;
        uint32_t line;
        uint32_t column;
    };
    const Case cases[] = {
        {"missing header", "REGEDIT5\n", 1, 9},
        {"bad dword digit", kHeader + sec + "\"a\"=dword:1x\n", 3, 12},
        {"after a two-byte character", kHeader + sec + "\"\xc3\xbc\" x\n", 3, 5},
        {"text after a string", kHeader + sec + "\"a\"=\"b\" c\n", 3, 9},
        {"first column of a line", kHeader + "x\n", 2, 1},
    };
    for (const Case &c : cases) {
        const ParseResult result = parse(c.text);
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_EQ(result.line, c.line) << c.what;
        EXPECT_EQ(result.column, c.column) << c.what;
    }
}

TEST(RegistryFileParse, HugeLinesAndLongListsAreFine) {
    std::string list;
    // 20000 bytes on a single line, with no comma before the first, as an empty place in the list
    // would be an error.
    for (int i = 0; i < 20000; ++i) list += i == 0 ? "ab" : ",ab";
    Recorded r;
    const ParseResult result =
        parse(kHeader + "[HKEY_USERS]\n\"big\"=hex:" + list + "\n\"s\"=\"" +
                  std::string(200000, 's') + "\"\n;" + std::string(100000, ';') + "\n",
              &r);
    // Both values are larger than the recorder's buffer. Running out of capacity must not make the
    // parse fail.
    ASSERT_TRUE(result.ok) << result.line << ": " << result.message;
    ASSERT_EQ(r.values.size(), 2U);
    EXPECT_EQ(r.values[0].data.size(), sizeof r.buffer);  // all the capacity, not more
}

TEST(RegistryFileParse, SampleFileIsValid) {
    // Opened as binary so that line ends reach the parser as they are in the file, also on
    // Windows.
    std::ifstream in(MARLIT_SAMPLE_REGISTRY, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as the declaration
    // of a function.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened reads as empty; stopping here keeps that apart from a
    // grammar error.
    ASSERT_FALSE(text.empty());
    Recorded r;
    const ParseResult result = parse(text, &r);
    EXPECT_TRUE(result.ok) << result.line << ": " << result.message;
    // A lower bound, so values can be added to the sample without changing the test.
    EXPECT_GE(r.values.size(), 5U);
}

}  // namespace
}  // namespace marlit
