// The Linux host layer's registry file parser, registry operations and code
// pages, called directly.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/linux/linux.h"
#include "support/memory_fixtures.h"

namespace marlit {
namespace {

using host::parse_registry;
using host::ParseResult;
using host::Root;

const std::string kHeader = "Windows Registry Editor Version 5.00\n";

// Every key and value a parse reports.
struct Recorded {
    struct Value {
        std::u16string key;
        std::u16string name;
        uint32_t type;
        std::vector<uint8_t> data;
    };
    std::vector<std::pair<Root, std::u16string>> keys;
    std::vector<Value> values;
    // The parser writes each value's data here. It is reused for the next value, so
    // record_value_end must copy the bytes out before another value starts.
    uint8_t buffer[4096];
};

// The path comes with a length in UTF-16 units, and only that many are copied; nothing here relies
// on a terminator.
bool record_key(void *context, Root root, const uint16_t *path, uint32_t units) {
    auto &r = *static_cast<Recorded *>(context);
    r.keys.emplace_back(root, std::u16string(path, path + units));
    return true;
}
// Files the value under the key reported last, so a key must have been reported before. Type and
// data hold placeholders until record_value_end fills them in.
uint8_t *record_value_start(void *context, const uint16_t *name, uint32_t units,
                            uint32_t *capacity) {
    auto &r = *static_cast<Recorded *>(context);
    r.values.push_back({r.keys.back().second, std::u16string(name, name + units), 0, {}});
    *capacity = sizeof r.buffer;
    return r.buffer;
}
void record_value_end(void *context, uint32_t type, uint32_t size) {
    auto &r = *static_cast<Recorded *>(context);
    r.values.back().type = type;
    // The reported size can be larger than the buffer, so the copy is cut at its capacity. A value
    // of 20000 bytes is recorded as its first 4096.
    r.values.back().data.assign(r.buffer, r.buffer + std::min<size_t>(size, sizeof r.buffer));
}

// A copy of `text` that ends right before an inaccessible page, of any size.
class TextAtPageEnd {
public:
    // Rounds the text up to whole pages and adds one page as the barrier. With pages of 4096
    // bytes, 5000 bytes of text give a span of 12288 and start at offset 3192, so they end at
    // 8192, where the barrier begins. Empty text gets the barrier page alone, and data() then
    // points straight at it.
    explicit TextAtPageEnd(const std::string &text) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        span_ = (text.size() + page - 1) / page * page + page;
        void *p = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(p, MAP_FAILED);
        base_ = static_cast<uint8_t *>(p);
        // From here on, a parser that reads even one byte past the end of the text crashes the
        // test instead of quietly reading a neighbour.
        EXPECT_EQ(mprotect(base_ + span_ - page, page, PROT_NONE), 0);
        data_ = base_ + span_ - page - text.size();
        std::memcpy(data_, text.data(), text.size());
    }
    // The destructor unmaps the pages, so a copy would unmap them a second time.
    TextAtPageEnd(const TextAtPageEnd &) = delete;
    TextAtPageEnd &operator=(const TextAtPageEnd &) = delete;
    ~TextAtPageEnd() { munmap(base_, span_); }
    const uint8_t *data() const { return data_; }

private:
    uint8_t *base_ = nullptr;
    uint8_t *data_ = nullptr;
    size_t span_ = 0;
};

// The text is handed over without a terminator, ending at the barrier page, so the parser has to
// go by the size. Without a recorder the visitor is null, and the parse only checks the text and
// reports its result.
ParseResult parse(const std::string &text, Recorded *recorded = nullptr) {
    const TextAtPageEnd copy(text);
    const host::RegistryVisitor visitor{recorded, record_key, record_value_start, record_value_end};
    return parse_registry(copy.data(), text.size(), recorded != nullptr ? &visitor : nullptr);
}

// Takes ints so that character literals and hex numbers can be mixed in one list; each is cut to
// its low byte.
std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (const int b : list) out.push_back(static_cast<uint8_t>(b));
    return out;
}

// One file that exercises the accepted syntax together: comments, blanks around names and '=', a
// continued hex list, a typed hex list, an empty one, and a root name in lower case with a CRLF
// line end.
TEST(RegistryFileParse, ReportsKeysAndValues) {
    Recorded r;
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
    ASSERT_TRUE(result.ok) << result.line << ": " << result.message;
    ASSERT_EQ(r.keys.size(), 2U);
    EXPECT_EQ(r.keys[0].first, Root::kLocalMachine);
    EXPECT_EQ(r.keys[0].second, u"SOFTWARE\\Quorlane");
    EXPECT_EQ(r.keys[1].first, Root::kCurrentUser);
    // A section that names only a root is reported with an empty path.
    EXPECT_EQ(r.keys[1].second, u"");
    ASSERT_EQ(r.values.size(), 6U);
    EXPECT_EQ(r.values[0].name, u"S");
    EXPECT_EQ(r.values[0].type, 1U);
    // Strings are stored as UTF-16 with the low byte first and a terminator. The escapes are
    // resolved, U+00E9 becomes E9 00, and U+1F600 becomes the surrogate pair D83D DE00, stored as
    // 3D D8 00 DE.
    EXPECT_EQ(r.values[0].data,
              bytes({'a', 0, '\\', 0, 'b', 0, '"', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
    // The '@' form sets the key's default value, which is reported with an empty name.
    EXPECT_EQ(r.values[1].name, u"");
    EXPECT_EQ(r.values[1].data, bytes({'d', 0, 0, 0}));
    EXPECT_EQ(r.values[2].type, 4U);
    // The number 0x1234abcd is stored low byte first, hence CD AB 34 12.
    EXPECT_EQ(r.values[2].data, bytes({0xCD, 0xAB, 0x34, 0x12}));
    EXPECT_EQ(r.values[3].type, 3U);
    // Blanks around the commas and the line break after the backslash leave no trace in the data,
    // and digits may be in either case.
    EXPECT_EQ(r.values[3].data, bytes({0xDE, 0xAD, 0x01, 0x02}));
    EXPECT_EQ(r.values[4].type, 2U);
    // The number in the parentheses becomes the type as it stands. It is read as hexadecimal, so
    // the b of the next value gives 0xB, and its empty list gives no data, not even a terminator.
    EXPECT_EQ(r.values[5].type, 0xBU);
    EXPECT_TRUE(r.values[5].data.empty());
}

TEST(RegistryFileParse, AcceptsBomsAndRegedit4) {
    EXPECT_TRUE(parse("\xEF\xBB\xBFREGEDIT4\n[HKEY_USERS\\x]\n").ok);
    // The header alone is a complete file, even without a line end.
    EXPECT_TRUE(parse("REGEDIT4").ok);
    const std::u16string text = u"\uFEFFREGEDIT4\r\n[HKEY_USERS\\\u00E9]\r\n\"\U0001F600\"=\"\"";
    std::string utf16;
    // Writes each unit low byte first, so the leading U+FEFF becomes the bytes FF FE that mark
    // little-endian UTF-16.
    for (const char16_t u : text) {
        utf16.push_back(static_cast<char>(u & 0xFF));
        utf16.push_back(static_cast<char>(u >> 8));
    }
    Recorded r;
    const ParseResult result = parse(utf16, &r);
    ASSERT_TRUE(result.ok) << result.line << ": " << result.message;
    ASSERT_EQ(r.values.size(), 1U);
    EXPECT_EQ(r.keys[0].second, u"\u00E9");
    EXPECT_EQ(r.values[0].name, u"\U0001F600");
}

// Each case holds one fault and pins both the line and the exact message, so rewording a message
// in the parser means changing it here too.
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
        {"not hex", kHeader + sec + "\"a\"=hex:0g\n", 3, "odd number of hex digits"},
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
        // A missing message is compared as an empty string, which no case expects, so it fails
        // with the name of the case.
        EXPECT_STREQ(result.message != nullptr ? result.message : "", c.message) << c.what;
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
    // In the dword case the name takes columns 1 to 3, '=' is 4, "dword:" runs from 5 to 10, the
    // digit 1 is 11, and the stray x is 12. In the two-byte case the x is at column 5; counted in
    // bytes it would be 6. The wrong header has 8 characters and is reported at 9, just past them.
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
    // Builds a list of 20000 bytes on a single line of the file, almost five times what the
    // recorder's buffer holds. The parse still has to succeed: a value too large for the visitor
    // is no error in the file.
    for (int i = 0; i < 20000; ++i) list += i == 0 ? "ab" : ",ab";
    Recorded r;
    const ParseResult result =
        parse(kHeader + "[HKEY_USERS]\n\"big\"=hex:" + list + "\n\"s\"=\"" +
                  std::string(200000, 's') + "\"\n;" + std::string(100000, ';') + "\n",
              &r);
    ASSERT_TRUE(result.ok) << result.line << ": " << result.message;
    ASSERT_EQ(r.values.size(), 2U);
    EXPECT_EQ(r.values[0].data.size(), sizeof r.buffer);  // all the capacity, not more
}

// ---- Registry operations on a file ----

class RegistryTest : public ::testing::Test {
protected:
    // Gives each test a directory of its own and points the registry setting at a file in it. The
    // file does not exist yet, so a test writes it before opening a key.
    void SetUp() override {
        std::string templ = ::testing::TempDir() + "marlit_reg_XXXXXX";
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        file_ = dir_ + "/registry.reg";
        ASSERT_EQ(setenv("MARLIT_REGISTRY", file_.c_str(), 1), 0);
    }
    void TearDown() override {
        (void)std::remove(file_.c_str());
        (void)rmdir(dir_.c_str());
        (void)unsetenv("MARLIT_REGISTRY");
    }
    // Truncates the file and rewrites it in place. The temporary stream is closed at the end of
    // the statement, so the whole text is in the file before the next registry call.
    void write(const std::string &text) const { std::ofstream(file_, std::ios::binary) << text; }

    std::string dir_;
    std::string file_;
};

// Views the string as the 16-bit units the registry calls take, without copying. The pointer lives
// only as long as the string, so a temporary is good for the call it is passed to and must not be
// kept.
const uint16_t *w(const std::u16string &s) { return reinterpret_cast<const uint16_t *>(s.c_str()); }

// Follows one key through its life. The path and the value names are given in a different case
// from the file, and the name that occurs twice has to yield its last entry.
TEST_F(RegistryTest, OpenQueryClose) {
    write(kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n\"Name\"=\"abc\"\n" +
          "\"Name\"=\"later wins\"\n\"Num\"=dword:7\n");
    os::HKEY key = 0;
    ASSERT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, w(u"software\\QUORLANE\\environment"), 0,
                                os::KEY_READ, &key),
              os::ERROR_SUCCESS);

    uint8_t data[64] = {};
    uint32_t type = 0;
    uint32_t size = sizeof data;
    EXPECT_EQ(os::RegQueryValueExW(key, w(u"NAME"), nullptr, &type, data, &size),
              os::ERROR_SUCCESS);
    EXPECT_EQ(type, os::REG_SZ);
    EXPECT_EQ(size, 22U);  // "later wins" and the terminator, in UTF-16
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(data)), u"later wins");

    // One byte less than the 22 needed: ten characters and a terminator at two bytes each. The
    // call must fail and still report the full size, so that a caller can come back with a larger
    // buffer.
    size = 21;
    EXPECT_EQ(os::RegQueryValueExW(key, w(u"Name"), nullptr, &type, data, &size),
              os::ERROR_MORE_DATA);
    EXPECT_EQ(size, 22U);
    size = 0;
    // Without a data buffer the call only reports type and size, and a size of 0 on entry is then
    // no error.
    EXPECT_EQ(os::RegQueryValueExW(key, w(u"Num"), nullptr, &type, nullptr, &size),
              os::ERROR_SUCCESS);
    EXPECT_EQ(type, os::REG_DWORD);
    EXPECT_EQ(size, 4U);
    EXPECT_EQ(os::RegQueryValueExW(key, w(u"Other"), nullptr, &type, data, &size),
              os::ERROR_FILE_NOT_FOUND);
    // The reserved argument has to be null, so a pointer to a valid number is refused even though
    // the value exists.
    uint32_t reserved = 0;
    EXPECT_NE(os::RegQueryValueExW(key, w(u"Num"), &reserved, &type, nullptr, &size),
              os::ERROR_SUCCESS);
    EXPECT_EQ(os::RegCloseKey(key), os::ERROR_SUCCESS);
    EXPECT_NE(os::RegCloseKey(key), os::ERROR_SUCCESS);  // no longer open
    // A closed handle is refused for queries as well, although its key and value are still in the
    // file.
    EXPECT_NE(os::RegQueryValueExW(key, w(u"Num"), nullptr, &type, nullptr, &size),
              os::ERROR_SUCCESS);
}

TEST_F(RegistryTest, ValueNamesMatchWithoutRegardToCase) {
    // The names are written to the file as UTF-8, in upper case, while the queries below use lower
    // case. They cover letters from Latin-1, extended Latin, Greek and Cyrillic, so folding ASCII
    // alone would not be enough.
    write(kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n" +
          "\"\u00c9T\u00c9\"=\"latin-1\"\n\"\u0141\u00d3D\u0179\"=\"extended\"\n" +
          "\"\u039f\u0394\u038c\u03a3\"=\"greek\"\n\"\u041c\u0401\u0414\"=\"cyrillic\"\n");
    os::HKEY key = 0;
    ASSERT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, w(u"SOFTWARE\\Quorlane\\Environment"), 0,
                                os::KEY_READ, &key),
              os::ERROR_SUCCESS);
    struct Case {
        std::u16string name;
        bool found;
    };
    const Case cases[] = {
        {u"\u00e9t\u00e9", true},
        {u"\u0142\u00f3d\u017a", true},
        {u"\u03bf\u03b4\u03cc\u03c2", true},  // final sigma
        {u"\u03bf\u03b4\u03cc\u03c3", true},
        {u"\u043c\u0451\u0434", true},
        {u"\u043c\u0435\u0434", false},  // a different letter, not a case
    };
    for (const Case &c : cases) {
        uint32_t type = 0;
        uint32_t size = 0;
        // Asks for the size only, so success means just that the name was found. Both lower-case
        // sigmas must match the one capital in the file.
        EXPECT_EQ(os::RegQueryValueExW(key, w(c.name), nullptr, &type, nullptr, &size) ==
                      os::ERROR_SUCCESS,
                  c.found);
    }
    EXPECT_EQ(os::RegCloseKey(key), os::ERROR_SUCCESS);
}

TEST_F(RegistryTest, KeysExistAboveTheirSectionsOnly) {
    write(kHeader + "[HKEY_LOCAL_MACHINE\\A\\B\\C]\n");
    // The file has a section for the full path only, yet each key above it can be opened as well.
    for (const char16_t *path : {u"A", u"a\\b", u"A\\B\\C"}) {
        os::HKEY key = 0;
        EXPECT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, w(path), 0, os::KEY_READ, &key),
                  os::ERROR_SUCCESS);
        EXPECT_EQ(os::RegCloseKey(key), os::ERROR_SUCCESS);
    }
    // These fail for different reasons: the first lies below the last section, the second only
    // shares the beginning of a key name, and the third exists under A but not at the root.
    for (const char16_t *path : {u"A\\B\\C\\D", u"A\\Bx", u"B"}) {
        os::HKEY key = 0;
        EXPECT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, w(path), 0, os::KEY_READ, &key),
                  os::ERROR_FILE_NOT_FOUND);
    }
    os::HKEY key = 0;
    EXPECT_EQ(os::RegOpenKeyExW(0x80000001U, w(u"A"), 0, os::KEY_READ, &key),
              os::ERROR_FILE_NOT_FOUND);  // another root
    // The key exists, so the refusal comes from the requested access alone.
    EXPECT_NE(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, w(u"A"), 0, 0x20006U, &key),
              os::ERROR_SUCCESS);  // write access
}

TEST_F(RegistryTest, SubkeyOfAnOpenKeyAndHandleExhaustion) {
    write(kHeader + "[HKEY_LOCAL_MACHINE\\A\\B]\n\"v\"=\"x\"\n");
    os::HKEY a = 0;
    ASSERT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, w(u"A"), 0, os::KEY_READ, &a), 0);
    std::vector<os::HKEY> open;
    os::HKEY b = 0;
    // Opens the same subkey until the layer refuses, which shows that the number of open keys is
    // limited. The bound of 100 ends the loop should that refusal never come.
    while (os::RegOpenKeyExW(a, w(u"B"), 0, os::KEY_READ, &b) == os::ERROR_SUCCESS) {
        open.push_back(b);
        ASSERT_LT(open.size(), 100U);
    }
    EXPECT_FALSE(open.empty());
    uint32_t size = 0;
    // The last handle given out before the refusal has to work like any other. Its value is one
    // character and a terminator, 4 bytes.
    EXPECT_EQ(os::RegQueryValueExW(open.back(), w(u"v"), nullptr, nullptr, nullptr, &size), 0);
    EXPECT_EQ(size, 4U);
    // Every handle is given back here; otherwise later tests in the same process would find none
    // left.
    for (const os::HKEY k : open) EXPECT_EQ(os::RegCloseKey(k), 0);
    EXPECT_EQ(os::RegCloseKey(a), 0);
}

// An open key keeps answering from the text it was opened on, while a key opened later sees the
// new file. Both are open at once, so the two versions have to be available side by side.
TEST_F(RegistryTest, AnOpenKeyAnswersFromTheFileAsItWasOpened) {
    const auto file = [](const char *text) {
        return kHeader + "[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"" + text + "\"\n";
    };
    write(file("old"));
    os::HKEY before = 0;
    ASSERT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, w(u"K"), 0, os::KEY_READ, &before), 0);
    const std::string temp = file_ + ".new";
    std::ofstream(temp, std::ios::binary) << file("new");
    // The rename puts a finished new file in the place of the old one, so no moment exists in
    // which the path holds half a text.
    ASSERT_EQ(std::rename(temp.c_str(), file_.c_str()), 0);
    os::HKEY after = 0;
    ASSERT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, w(u"K"), 0, os::KEY_READ, &after), 0);
    // The keys are queried only after both have been opened, so the first answer shows that
    // opening the second did not disturb the first.
    for (const auto &[key, expected] : {std::pair{before, u"old"}, std::pair{after, u"new"}}) {
        char16_t text[8] = {};
        uint32_t size = sizeof text;
        EXPECT_EQ(os::RegQueryValueExW(key, w(u"V"), nullptr, nullptr,
                                       reinterpret_cast<uint8_t *>(text), &size),
                  0);
        EXPECT_EQ(std::u16string(text), expected);
    }
    // The old file's key is gone from the new file: a subkey of it is not.
    write(kHeader + "[HKEY_LOCAL_MACHINE\\Other]\n");
    os::HKEY sub = 0;
    // A null subkey names the key itself. Unlike a query, this open is looked up in the file as it
    // is now, where K no longer exists, so it fails although the old handle is still good.
    EXPECT_EQ(os::RegOpenKeyExW(before, nullptr, 0, os::KEY_READ, &sub), os::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(os::RegCloseKey(before), 0);
    EXPECT_EQ(os::RegCloseKey(after), 0);
}

// A file whose timestamps are too recent could be written again without their changing, so equal
// timestamps would not prove equal contents. They count as settled only when enough time has
// passed to rule that out.
TEST(RegistryTimestamps, SettledOnlyWhenNoLaterWriteCanShareThem) {
    // Splits nanoseconds into the two fields of a timespec: 1500000000 becomes 1 second and
    // 500000000 nanoseconds.
    const auto at = [](int64_t ns) {
        return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    };
    constexpr int64_t kNow = 1'700'000'000'123'456'789;
    constexpr int64_t kMs = 1'000'000;
    constexpr int64_t kWhole = 1'700'000'000'000'000'000;  // a whole second before kNow
    struct Case {
        const char *name;
        int64_t mtime;
        int64_t ctime;
        bool settled;
    };
    // Both times must be old enough. The change time matters because a program can set the
    // modification time back but moves the change time by doing so. Times with no fraction may
    // come from a file system that stores whole seconds, where two writes in one second look the
    // same; that is why 123 ms is too recent for them and 3 s is enough.
    const Case cases[] = {
        {"written a second ago", kNow - 1000 * kMs, kNow - 1000 * kMs, true},
        {"written 10 ms ago", kNow - 10 * kMs, kNow - 10 * kMs, false},
        {"old text, changed 10 ms ago", kNow - 1000 * kMs, kNow - 10 * kMs, false},
        {"dated back, changed just now", kNow - 9000 * kMs, kNow - kMs, false},
        {"dated in the future", kNow + 1000 * kMs, kNow + 1000 * kMs, false},
        {"whole seconds, 123 ms ago", kWhole, kWhole, false},
        {"whole seconds, 3 s ago", kWhole - 3000 * kMs, kWhole - 3000 * kMs, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(host::timestamps_settled(at(c.mtime), at(c.ctime), at(kNow)), c.settled)
            << c.name;
    }
}

// ---- Code pages ----

class CodePageTest : public ::testing::Test {
protected:
    // The code page is a process-wide setting, so it is cleared before each test as well as after
    // it. Tests that do not set it expect CP_ACP to behave as code page 1252.
    void SetUp() override { (void)unsetenv("MARLIT_CODEPAGE"); }
    void TearDown() override { (void)unsetenv("MARLIT_CODEPAGE"); }
};

TEST_F(CodePageTest, Every1252ByteRoundTrips) {
    char narrow[256];
    // Byte b is stored at index b - 1, which is why the checks below subtract one. Zero is left
    // out of the run because it ends the string; it appears once, at the end.
    for (int i = 0; i < 255; ++i) narrow[i] = static_cast<char>(i + 1);
    narrow[255] = '\0';
    uint16_t wide[256] = {};
    // A length of -1 means the input runs to its terminator, which is converted and counted too:
    // 255 characters and the terminator make 256.
    ASSERT_EQ(os::MultiByteToWideChar(os::CP_ACP, os::MB_PRECOMPOSED, narrow, -1, wide, 256), 256);
    EXPECT_EQ(wide[0x80 - 1], 0x20AC);
    // This byte and the four checked after it have no character in code page 1252. They map to the
    // code point of the same number, which is what lets them survive the way back.
    EXPECT_EQ(wide[0x81 - 1], 0x0081);
    EXPECT_EQ(wide[0x8D - 1], 0x008D);
    EXPECT_EQ(wide[0x8F - 1], 0x008F);
    EXPECT_EQ(wide[0x90 - 1], 0x0090);
    EXPECT_EQ(wide[0x9D - 1], 0x009D);
    EXPECT_EQ(wide[0x9F - 1], 0x0178);
    EXPECT_EQ(wide[0xE9 - 1], 0x00E9);
    char back[256] = {};
    ASSERT_EQ(os::WideCharToMultiByte(os::CP_ACP, os::WC_NO_BEST_FIT_CHARS, wide, -1, back, 256,
                                      nullptr, nullptr),
              256);
    EXPECT_EQ(std::memcmp(back, narrow, 256), 0);
}

// Ten units become nine bytes. U+0080 has no equivalent because byte 0x80 stands for U+20AC. Each
// lone surrogate gives one '?', while the pair D83D DE00 is one character and gives one '?' for
// its two units.
TEST_F(CodePageTest, NoExactEquivalentBecomesTheDefaultCharacter) {
    const uint16_t wide[] = {'A', 0x0100, 0x0080, 0x65E5, 0xD800, 'B', 0xD83D, 0xDE00, 0xDC00, 0};
    char out[16] = {};
    int32_t used = 0;
    EXPECT_EQ(os::WideCharToMultiByte(os::CP_ACP, os::WC_NO_BEST_FIT_CHARS, wide, -1, out, 16,
                                      nullptr, &used),
              9);
    EXPECT_STREQ(out, "A????B??");
    EXPECT_EQ(used, 1);
    const char star = '*';
    // The caller's own default character replaces '?'. With an explicit length of 3 no terminator
    // is written, so the result has to be compared by length.
    EXPECT_EQ(os::WideCharToMultiByte(1252, 0, wide, 3, out, 16, &star, nullptr), 3);
    EXPECT_EQ(std::string(out, 3), "A**");
}

TEST_F(CodePageTest, SizesAndLengths) {
    const uint16_t wide[] = {'a', 'b', 'c', 0};
    test::Guarded<char> out(3);
    // Room for three characters but not for the terminator, with guards that show a write outside
    // it. The fill shows whether a failed call touched the buffer.
    out.fill('x');
    // -1 counts the terminator: 4 bytes do not fit 3, and nothing is written.
    EXPECT_EQ(os::WideCharToMultiByte(os::CP_ACP, 0, wide, -1, out.data(), 3, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(out.data(), 3), "xxx");
    // A null buffer of size 0 asks for the size needed, terminator included.
    EXPECT_EQ(os::WideCharToMultiByte(os::CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr), 4);
    // With an explicit length the terminator is neither read nor counted, so the same three
    // characters now fit exactly.
    EXPECT_EQ(os::WideCharToMultiByte(os::CP_ACP, 0, wide, 3, out.data(), 3, nullptr, nullptr), 3);
    EXPECT_TRUE(out.guards_intact());
    // An input length of zero and, in the next check, a code page that is not supported both
    // return 0.
    EXPECT_EQ(os::WideCharToMultiByte(os::CP_ACP, 0, wide, 0, out.data(), 3, nullptr, nullptr), 0);
    EXPECT_EQ(os::WideCharToMultiByte(437, 0, wide, -1, nullptr, 0, nullptr, nullptr), 0);

    test::Guarded<uint16_t> units(3);
    units.fill(7);
    // The same rules the other way round, with sizes counted in 16-bit units: four do not fit
    // three, and the first unit keeps its fill value.
    EXPECT_EQ(os::MultiByteToWideChar(os::CP_ACP, 1, "abc", -1, units.data(), 3), 0);
    EXPECT_EQ(units.data()[0], 7);
    EXPECT_EQ(os::MultiByteToWideChar(os::CP_ACP, 1, "abc", -1, nullptr, 0), 4);
    EXPECT_EQ(os::MultiByteToWideChar(os::CP_ACP, 1, "abc", 3, units.data(), 3), 3);
    EXPECT_TRUE(units.guards_intact());
}

TEST_F(CodePageTest, Utf8Setting) {
    // With this setting CP_ACP stands for UTF-8 in both directions.
    ASSERT_EQ(setenv("MARLIT_CODEPAGE", "65001", 1), 0);
    uint16_t wide[8] = {};
    // é, U+1F600, and an invalid byte that becomes U+FFFD.
    EXPECT_EQ(os::MultiByteToWideChar(os::CP_ACP, 1, "\xC3\xA9\xF0\x9F\x98\x80\xFF", -1, wide, 8),
              5);
    EXPECT_EQ(wide[0], 0xE9);
    EXPECT_EQ(wide[1], 0xD83D);
    EXPECT_EQ(wide[2], 0xDE00);
    EXPECT_EQ(wide[3], 0xFFFD);
    // With this flag an invalid byte makes the whole call fail, where without it the byte was
    // replaced by U+FFFD.
    EXPECT_EQ(os::MultiByteToWideChar(os::CP_ACP, 8, "\xFF", -1, wide, 8),
              0);  // MB_ERR_INVALID_CHARS
    char out[16] = {};
    // The lone surrogate is written as U+FFFD, three bytes in UTF-8. Together with two bytes for
    // U+00E9, three for U+65E5 and the terminator that makes 9.
    const uint16_t text[] = {0xE9, 0xD800, 0x65E5, 0};
    EXPECT_EQ(os::WideCharToMultiByte(os::CP_ACP, os::WC_NO_BEST_FIT_CHARS, text, -1, out, 16,
                                      nullptr, nullptr),
              9);
    EXPECT_STREQ(out, "\xC3\xA9\xEF\xBF\xBD\xE6\x97\xA5");
}

// Unlike the code page calls above, this conversion takes an explicit length, adds no terminator,
// and fails with -1 on a surrogate without its partner instead of replacing it.
TEST(Utf16ToUtf8, StrictAndBounded) {
    const uint16_t ok[] = {'a', 0xE9, 0xD83D, 0xDE00};
    char out[8] = {};
    // Without a buffer the call only measures: one byte, two bytes and four for the pair make 7. A
    // buffer of 6 is then refused and one of 7 is just enough.
    EXPECT_EQ(host::utf16_to_utf8(ok, 4, nullptr, 0), 7);
    EXPECT_EQ(host::utf16_to_utf8(ok, 4, out, 6), -1);
    EXPECT_EQ(host::utf16_to_utf8(ok, 4, out, 7), 7);
    EXPECT_EQ(std::string(out, 7), "a\xC3\xA9\xF0\x9F\x98\x80");
    const uint16_t lone[] = {'a', 0xDE00, 'b'};
    EXPECT_EQ(host::utf16_to_utf8(lone, 3, out, 8), -1);
    // A high surrogate as the last unit must be refused without looking at the unit after it,
    // which lies outside the given length.
    const uint16_t high_last[] = {'a', 0xD83D};
    EXPECT_EQ(host::utf16_to_utf8(high_last, 2, out, 8), -1);
}

}  // namespace
}  // namespace marlit

namespace marlit {
namespace {

TEST(RegistryFileParse, SampleFileIsValid) {
    std::ifstream in(MARLIT_SAMPLE_REGISTRY, std::ios::binary);
    // The extra parentheses around the first iterator keep the compiler from reading this line as
    // a function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as empty text, so a wrong path stops the test here and
    // not with a misleading parse error.
    ASSERT_FALSE(text.empty());
    Recorded r;
    const ParseResult result = parse(text, &r);
    EXPECT_TRUE(result.ok) << result.line << ": " << result.message;
    EXPECT_GE(r.values.size(), 5U);
}

}  // namespace
}  // namespace marlit
