// marlit reg set and unset: the named value's bytes change and every other
// byte of the file stays, in the files people have (UTF-8 or UTF-16, CR LF,
// comments); values keep their types; and no edit is lost or leaves a file
// behind, with readers, other editors and signals at work.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "tool.h"

namespace marlit::tool_test {
namespace {

// A UTF-8 text as a UTF-16LE file with its byte-order mark.
std::string utf16_file(const std::string &utf8) {
    std::string out = "\xFF\xFE";
    std::u32string code_points;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // The lead byte tells the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
        // else four. The input has to be well-formed UTF-8, as the literals in these tests are.
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // The shift clears the length bits of the lead byte: for n = 2 the mask is 0x1F. C3 BC
        // gives 3, then (3 << 6) | 0x3C = 0xFC.
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        code_points.push_back(c);
        i += static_cast<size_t>(n);
    }
    for (const char32_t c : code_points) {
        // Writes one UTF-16 unit, low byte first, to match the FF FE mark at the start.
        const auto unit = [&out](uint32_t u) {
            out.push_back(static_cast<char>(u & 0xFF));
            out.push_back(static_cast<char>(u >> 8));
        };
        // Code points past the 16-bit range need a surrogate pair: U+1F600 leaves 0xF600, which
        // splits into D83D and DE00.
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

// A registry with comments, CR LF line ends, a hex list over three lines and
// another key that holds the same names.
const std::string kEditable =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; keep this comment\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"
    "\"LEVEL\"=\"other key\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\r\n"
    "\"LEVEL\"=\"info\" ; trailing comment\r\n"
    "\"BLOB\"=hex:01,02,\\\r\n"
    "  03,04,\\\r\n"
    "  05\r\n"
    "  ; indented comment\r\n"
    "\"level\"=\"later duplicate\"\r\n"
    "\"LAST\"=\"x\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Tail]\r\n"
    "\"LEVEL\"=\"tail\"\r\n";

TEST_F(ToolTest, RegSetAndUnsetChangeOnlyTheirBytes) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    // These pieces cut kEditable where the cases change it: head, level, blob, later, the LAST
    // line and tail, joined in that order, give the original file. A change to kEditable has to be
    // made here too.
    const std::string head =
        "Windows Registry Editor Version 5.00\r\n\r\n; keep this comment\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\"LEVEL\"=\"other key\"\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\r\n";
    const std::string level = "\"LEVEL\"=\"info\" ; trailing comment\r\n";
    const std::string blob =
        "\"BLOB\"=hex:01,02,\\\r\n  03,04,\\\r\n  05\r\n  ; indented comment\r\n";
    // Names are compared without regard to case, so this is a second LEVEL. Setting or unsetting
    // that name removes this line; edits of other names leave it.
    const std::string later = "\"level\"=\"later duplicate\"\r\n";
    const std::string tail = "\r\n[HKEY_CURRENT_USER\\Tail]\r\n\"LEVEL\"=\"tail\"\r\n";
    // A new value goes after the key's last one and before the blank line. A new BLOB takes the
    // place of all three of its lines, while the indented comment after them stays. The --key case
    // shows that a short root name and another case still find the key.
    const Case cases[] = {
        // The first line keeps its spelling and comment; the later one,
        // which the store would read instead, goes.
        {{"set", "Level", "debug"},
         head + "\"LEVEL\"=\"debug\" ; trailing comment\r\n" + blob + "\"LAST\"=\"x\"\r\n" + tail},
        {{"set", "NEW", "C:\\dir \"q\""},
         head + level + blob + later + "\"LAST\"=\"x\"\r\n\"NEW\"=\"C:\\\\dir \\\"q\\\"\"\r\n" +
             tail},
        {{"set", "blob", "0a,0b"},
         head + level + "\"BLOB\"=hex:0a,0b\r\n  ; indented comment\r\n" + later +
             "\"LAST\"=\"x\"\r\n" + tail},
        {{"unset", "BLOB"},
         head + level + "  ; indented comment\r\n" + later + "\"LAST\"=\"x\"\r\n" + tail},
        {{"unset", "level"}, head + blob + "\"LAST\"=\"x\"\r\n" + tail},
        {{"set", "CITY", "Z\xc3\xbcrich"},
         head + level + blob + later + "\"LAST\"=\"x\"\r\n\"CITY\"=\"Z\xc3\xbcrich\"\r\n" + tail},
        {{"set", "--key", "HKCU\\tail", "level", "new tail"},
         head + level + blob + later +
             "\"LAST\"=\"x\"\r\n\r\n[HKEY_CURRENT_USER\\Tail]\r\n"
             "\"LEVEL\"=\"new tail\"\r\n"},
    };
    for (const Case &c : cases) {
        const std::string file = path("edit.reg");
        write_file(file, kEditable);
        // A mode set on purpose, so that the check after the edit can tell a kept mode from one a
        // new file happened to get.
        ASSERT_EQ(chmod(file.c_str(), 0640), 0);
        struct stat before {};
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        std::vector<std::string> args{"reg"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // No file name is among the arguments here; the file reaches the tool through the second
        // parameter.
        const Outcome r = marlit(args, file);
        EXPECT_EQ(r.status, 0) << c.args[0] << " " << c.args[1] << ": " << r.err;
        EXPECT_EQ(read_file(file), c.expected) << c.args[0] << " " << c.args[1];
        struct stat after {};
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        // The old file still exists while its replacement is written, so the two cannot share an
        // inode number. An equal number would mean that the file was written in place.
        EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a rename, not rewritten";
        // The mask drops the file type bits and keeps the permissions with the set-id and sticky
        // bits.
        EXPECT_EQ(after.st_mode & 07777, 0640U);
        EXPECT_EQ(folder(), std::vector<std::string>{"edit.reg"}) << "no temporary file left";
    }
    // Through the library: the new value is the one getenv answers.
    write_file(path("edit.reg"), kEditable);
    EXPECT_EQ(marlit({"reg", "set", "level", "warn", path("edit.reg")}).status, 0);
    // The later duplicate would win if it were still there, so this answer also shows that it
    // went.
    EXPECT_EQ(marlit({"getenv", "LEVEL"}, path("edit.reg")).out, "warn\n");
}

// The registry editor's own exports are UTF-16 with CR LF: an edit writes
// its bytes in that encoding and keeps the mark, the comments and the line
// ends; a UTF-8 file with a mark keeps its mark.
TEST_F(ToolTest, RegEditsUtf16AndMarkedUtf8FilesByteForByte) {
    const std::string before =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "; Z\xc3\xbcrich's settings\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\r\n"
        "\"CITY\"=\"Z\xc3\xbcrich\" ; where we are\r\n"
        "\"RETRIES\"=dword:00000003\r\n"
        "\"GONE\"=\"x\"\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Other]\r\n"
        "\"CITY\"=\"Bern\"\r\n";
    const std::string after =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "; Z\xc3\xbcrich's settings\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\r\n"
        "\"CITY\"=\"Gen\xc3\xa8ve \xF0\x9F\x98\x80\" ; where we are\r\n"
        "\"RETRIES\"=dword:00000005\r\n"
        "\"PRICE\"=\"\xe2\x82\xac\"\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Other]\r\n"
        "\"CITY\"=\"Bern\"\r\n";
    for (const bool utf16 : {true, false}) {
        const std::string file = path("edit.reg");
        write_file(file, utf16 ? utf16_file(before) : "\xEF\xBB\xBF" + before);
        for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
                 {"reg", "set", "city", "Gen\xc3\xa8ve \xF0\x9F\x98\x80"},
                 {"reg", "set", "RETRIES", "5"},
                 {"reg", "unset", "GONE"},
                 {"reg", "set", "PRICE", "\xe2\x82\xac"},
             }) {
            const Outcome r = marlit(args, file);
            EXPECT_EQ(r.status, 0) << args[2] << ": " << r.err;
        }
        EXPECT_EQ(read_file(file), utf16 ? utf16_file(after) : "\xEF\xBB\xBF" + after)
            << "utf16 " << utf16;
        const Outcome r = marlit({"getenv", "CITY"}, file, "",
                                 {{{"MARLIT_CODEPAGE", "65001"}, {"LC_ALL", "C.UTF-8"}}, ""});
        EXPECT_EQ(r.out, "Gen\xc3\xa8ve \xF0\x9F\x98\x80\n");
    }
}

// A value keeps its type unless --type changes it, and VALUE is read as
// that type says.
TEST_F(ToolTest, RegSetKeepsAValuesTypeUnlessTypeChangesIt) {
    const std::string head = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n";
    const std::vector<std::string> original = {
        "\"NUM\"=dword:0000002a ; the answer",
        "\"TEXT\"=\"a\"",
        "\"BIG\"=hex(b):01,00,00,00,00,00,00,00",
        "\"RAW\"=hex:01",
        "\"HOME\"=hex(2):25,00,00,00",
        "\"MULTI\"=hex(7):61,00,00,00,00,00",
        "\"ODD\"=hex(5):01",
    };
    const auto file_with = [&head, &original](size_t changed, const std::string &line) {
        std::string text = head;
        for (size_t i = 0; i < original.size(); ++i) {
            text += (i == changed ? line : original[i]) + "\n";
        }
        return line.empty() || changed < original.size() ? text : text + line + "\n";
    };
    const std::string unchanged = file_with(SIZE_MAX, "");
    struct Case {
        std::vector<std::string> args;  // after "reg set"
        int status;
        size_t line;  // the line that changes; original.size() for a new one
        std::string becomes;
    };
    const Case cases[] = {
        {{"num", "7"}, 0, 0, "\"NUM\"=dword:00000007 ; the answer"},
        {{"num", "0xFFFFFFFF"}, 0, 0, "\"NUM\"=dword:ffffffff ; the answer"},
        {{"num", "4294967296"}, 2, 0, ""},
        {{"num", "-1"}, 2, 0, ""},
        {{"num", "seven"}, 2, 0, ""},
        {{"--type", "string", "num", "7"}, 0, 0, "\"NUM\"=\"7\" ; the answer"},
        {{"TEXT", "42", "--type=REG_DWORD"}, 0, 1, "\"TEXT\"=dword:0000002a"},
        {{"big", "18446744073709551615"}, 0, 2, "\"BIG\"=hex(b):ff,ff,ff,ff,ff,ff,ff,ff"},
        {{"big", "18446744073709551616"}, 2, 2, ""},
        {{"raw", "de,AD"}, 0, 3, "\"RAW\"=hex:de,ad"},
        {{"raw", "dead beef"}, 0, 3, "\"RAW\"=hex:de,ad,be,ef"},
        {{"raw", "abc"}, 2, 3, ""},
        {{"home", "%U%"}, 0, 4, "\"HOME\"=hex(2):25,00,55,00,25,00,00,00"},
        {{"MULTI", "x"}, 0, 5, "\"MULTI\"=hex(7):78,00,00,00,00,00"},
        {{"MULTI", "x", "--type", "string"}, 0, 5, "\"MULTI\"=\"x\""},
        {{"ODD", "x"}, 1, 6, ""},
        {{"NEW", "5", "--type", "dword"}, 0, original.size(), "\"NEW\"=dword:00000005"},
        {{"NEW", "5", "--type", "word"}, 2, 0, ""},
    };
    for (const Case &c : cases) {
        const std::string file = path("types.reg");
        write_file(file, unchanged);
        std::vector<std::string> args{"reg", "set"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(file);
        const Outcome r = marlit(args);
        std::string shown;
        for (const std::string &a : c.args) shown += a + " ";
        EXPECT_EQ(r.status, c.status) << shown << r.err;
        EXPECT_EQ(read_file(file), c.status == 0 ? file_with(c.line, c.becomes) : unchanged)
            << shown;
        if (c.status != 0) {
            EXPECT_EQ(lines(r.err), 1) << shown << r.err;
        }
    }
    const Outcome r = marlit({"reg", "set", "ODD", "x", path("types.reg")});
    EXPECT_EQ(r.err, "marlit: ODD is a type 5 value in " + path("types.reg") +
                         "; --type says which type VALUE is\n");
    EXPECT_EQ(marlit({"reg", "set", "--type", "strng", "A", "1", path("types.reg")}).err,
              "marlit: unknown type 'strng'; did you mean 'string'? (string, expand, dword, "
              "qword, binary or multi)\n");
}

// A list of strings is set one operand a string, and written as the registry
// editor writes it: hex(7): with each string in UTF-16LE and NUL-terminated,
// then one more NUL, continued over lines where it is long; in a UTF-16 file
// as in a UTF-8 one.
TEST_F(ToolTest, RegSetWritesAListOfStringsAsTheRegistryEditorDoes) {
    const std::string head =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\r\n";
    const std::string paths =
        "\"PATHS\"=hex(7):2f,00,75,00,73,00,72,00,2f,00,6c,00,69,00,62,00,00,00,2f,00,6f,\\\r\n"
        "  00,70,00,74,00,2f,00,6c,00,69,00,62,00,00,00,5a,00,fc,00,72,00,69,00,63,00,\\\r\n"
        "  68,00,00,00,00,00\r\n";
    for (const bool utf16 : {false, true}) {
        const std::string file = path("list.reg");
        const auto encoded = [utf16](const std::string &text) {
            return utf16 ? utf16_file(text) : text;
        };
        write_file(file, encoded(head + "\"A\"=\"1\"\r\n"));
        Outcome r = marlit({"reg", "set", "--type", "multi", "--file", file, "PATHS", "/usr/lib",
                            "/opt/lib", "Z\xc3\xbcrich"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(file), encoded(head + "\"A\"=\"1\"\r\n" + paths)) << utf16;
        // Without --type a list stays a list, of the one string given.
        r = marlit({"reg", "set", "A", "x", file});
        ASSERT_EQ(r.status, 0) << r.err;
        r = marlit({"reg", "set", "--type=REG_MULTI_SZ", "A", "one", "--file", file});
        ASSERT_EQ(r.status, 0) << r.err;
        r = marlit({"reg", "set", "A", "two", file});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(file),
                  encoded(head + "\"A\"=hex(7):74,00,77,00,6f,00,00,00,00,00\r\n" + paths))
            << utf16;
        EXPECT_EQ(marlit({"reg", "get", "PATHS", file}, "", "", {{{"LC_ALL", "C.UTF-8"}}, ""}).out,
                  "PATHS  REG_MULTI_SZ   \"/usr/lib\", \"/opt/lib\", \"Z\xc3\xbcrich\"\n");
    }
    // What cannot be a list, or is no one file, is refused and changes nothing.
    const std::string file = path("list.reg");
    const std::string before = read_file(file);
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"reg", "set", "--type", "multi", "--file", file, "L", "a", "line\nbreak"},
             {"reg", "set", "L", "a", "b", file},
             {"reg", "set", "--file", file, "L", "a", file},
         }) {
        const Outcome r = marlit(args);
        EXPECT_EQ(r.status, 2) << args.back() << r.err;
        EXPECT_EQ(lines(r.err), 1) << r.err;
    }
    EXPECT_EQ(read_file(file), before);
}

// A section implies the keys above it, as the store reads them: such a key
// is there, without values, and a value set in it goes into a section of
// its own, after the sections the file has; a key that has a section of its
// own later in the file takes the value there.
TEST_F(ToolTest, KeysAboveASectionAreKeysOfTheFile) {
    const std::string text =
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\Software\\Tools\\Deep]\n"
        "\"B\"=\"2\"\n\n"
        "[HKEY_CURRENT_USER\\Software]\n"
        "\"S\"=\"1\"\n";
    const std::string file = path("implied.reg");
    write_file(file, text);
    struct Case {
        const char *key;
        int status;
        const char *err;  // after "marlit: KEY"
    };
    const Case cases[] = {
        {"HKCU\\Software\\Tools", 0, ""},
        {"HKCU", 0, ""},
        {"HKCU\\Software\\Other", 1, ": no such key in "},
        {"HKCU\\Software\\Tools\\Deep\\Deeper", 1, ": no such key in "},
    };
    for (const Case &c : cases) {
        const Outcome r = marlit({"reg", "list", "--key", c.key, file});
        EXPECT_EQ(r.status, c.status) << c.key << r.err;
        EXPECT_EQ(r.out, "") << c.key;
        if (c.status != 0) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
    }
    Outcome r = marlit({"reg", "set", "--key", "HKCU\\Software\\Tools", "T", "3", file});
    ASSERT_EQ(r.status, 0) << r.err;
    r = marlit({"reg", "set", "--key", "HKCU\\Software", "U", "4", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file),
              text + "\"U\"=\"4\"\n\n[HKEY_CURRENT_USER\\Software\\Tools]\n\"T\"=\"3\"\n");
    r = marlit({"reg", "list", "--key", "HKCU\\Software\\Tools", file});
    EXPECT_EQ(r.out, "T     REG_SZ         \"3\"\n");
}

// @ names the key's default value, the one without a name, in reg set, get
// and unset, as a registry file writes it.
TEST_F(ToolTest, AtNamesTheDefaultValue) {
    const std::string head =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Tools]\r\n";
    const std::string file = path("default.reg");
    write_file(file, head + "\"A\"=\"1\"\r\n");
    const std::vector<std::string> key = {"--key", "HKCU\\Software\\Tools"};
    const auto reg = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "reg");
        args.insert(args.end(), key.begin(), key.end());
        args.push_back(file);
        return marlit(args);
    };
    Outcome r = reg({"get", "@"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "marlit: @ is not set in HKEY_CURRENT_USER\\Software\\Tools of " + file + "\n");
    EXPECT_EQ(reg({"set", "@", "the tools"}).status, 0);
    EXPECT_EQ(read_file(file), head + "\"A\"=\"1\"\r\n@=\"the tools\"\r\n");
    r = reg({"get", "@"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "@     REG_SZ         \"the tools\"\n");
    EXPECT_EQ(reg({"set", "@", "7", "--type", "dword"}).status, 0);
    EXPECT_EQ(read_file(file), head + "\"A\"=\"1\"\r\n@=dword:00000007\r\n");
    EXPECT_EQ(reg({"unset", "@"}).status, 0);
    EXPECT_EQ(read_file(file), head + "\"A\"=\"1\"\r\n");
    // In the environment key too, where it is no variable.
    EXPECT_EQ(marlit({"reg", "set", "@", "not a variable", file}).status, 0);
    EXPECT_EQ(marlit({"reg", "get", "@", file}).out, "@     REG_SZ         \"not a variable\"\n");
}

// A value with an empty name is a value of its own, not more of the one before.
// A text the library's code page cannot hold is written as given (the file
// holds any character), and a warning names what getenv will answer as '?';
// with the library in UTF-8 there is nothing to warn of.
TEST_F(ToolTest, RegSetWarnsOfWhatTheLibrarysCodePageCannotHold) {
    const std::string text = "\xc5\xa0koda\xe2\x82\xac\xe6\x97\xa5\xe6\x9c\xac";  // Škoda€日本
    const std::string file = path("cities.reg");
    Outcome r = marlit({"reg", "set", "CITY", text, file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        r.err,
        "marlit: warning: CITY is written as given (the file holds UTF-16), but the library's "
        "code page (Windows-1252) cannot hold U+65E5, U+672C: its getenv answers '?' for each "
        "(MARLIT_CODEPAGE=65001 makes it answer UTF-8)\n");
    EXPECT_NE(read_file(file).find("\"CITY\"=\"" + text + "\""), std::string::npos);
    EXPECT_EQ(marlit({"getenv", "--raw", "CITY"}, file).out, "\x8akoda\x80??\n");
    r = marlit({"reg", "set", "CITY", text, file}, "", "", {{{"MARLIT_CODEPAGE", "65001"}}, ""});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Text that Windows-1252 holds, and what is no string, warn of nothing.
    EXPECT_EQ(marlit({"reg", "set", "PRICE", "9 \xe2\x82\xac", file}).err, "");
    EXPECT_EQ(marlit({"reg", "set", "--type", "binary", "B", "01", file}).err, "");
}

// A VALUE that is no value of its type is refused with what is wrong: the
// character that is no hex digit, or the digit that is missing.
TEST_F(ToolTest, RegSetNamesWhatIsWrongWithAValue) {
    struct Case {
        std::string type;
        std::string value;
        std::string why;
    };
    const Case cases[] = {
        {"binary", "0g", "not hex bytes: '0g', 'g' is not a hex digit"},
        {"binary", "01,g0", "not hex bytes: '01,g0', 'g' is not a hex digit"},
        {"binary", "01,0\xc3\xa9", "not hex bytes: '01,0\xc3\xa9', '\xc3\xa9' is not a hex digit"},
        {"binary", "012", "not hex bytes: '012', an odd number of hex digits"},
    };
    for (const Case &c : cases) {
        const Outcome r = marlit({"reg", "set", "--type", c.type, "B", c.value, path("new.reg")});
        EXPECT_EQ(r.status, 2) << c.value;
        EXPECT_EQ(r.err, "marlit: " + c.why + " (such as 01,ff or 01ff)\n") << c.value;
    }
    EXPECT_EQ(folder(), std::vector<std::string>{});
}

// A value with an empty name is a value of its own, not more of the one before.
TEST_F(ToolTest, RegUnsetKeepsAValueWithAnEmptyName) {
    const std::string head =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\r\n";
    const std::string file = path("empty-name.reg");
    write_file(file, head + "\"A\"=\"1\"\r\n\"\"=\"2\"\r\n\"B\"=\"3\"\r\n");
    const Outcome r = marlit({"reg", "unset", "A", file});
    EXPECT_EQ(r.status, 0) << r.err;
    // The value with the empty name now comes straight after the key's line, which shows that only
    // A's own line was taken out.
    EXPECT_EQ(read_file(file), head + "\"\"=\"2\"\r\n\"B\"=\"3\"\r\n");
}

TEST_F(ToolTest, RegEditsThatCannotBeDoneLeaveTheFileAlone) {
    const std::string file = path("edit.reg");
    write_file(file, kEditable);
    Outcome r = marlit({"reg", "unset", "ABSENT", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "marlit: ABSENT is not set in " + file + "\n");
    // A value longer than getenv can return is refused.
    r = marlit({"reg", "set", "LONG", std::string(1024, 'v'), file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err), 1) << r.err;
    const std::string bad = "Windows Registry Editor Version 5.00\n[HKEY_USERS]\n\"a\"=oops\n";
    write_file(path("bad.reg"), bad);
    r = marlit({"reg", "set", "A", "b", path("bad.reg")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              path("bad.reg") + ":3:9: error: unknown value type\n  \"a\"=oops\n          ^\n");
    EXPECT_EQ(read_file(file), kEditable);
    EXPECT_EQ(read_file(path("bad.reg")), bad);
    EXPECT_EQ(marlit({"reg", "unset", "A", path("absent.reg")}).status, 1);
    // Names match as the store folds them, Greek letters included.
    const std::string greek =
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n"
        "\"\xce\x91\xce\xb2\"=\"g\"\n\"B\"=\"b\"\n";
    write_file(path("greek.reg"), greek);
    r = marlit({"reg", "unset", "\xce\xb1\xce\x92", path("greek.reg")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("greek.reg")),
              "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n\"B\"=\"b\"\n");
    EXPECT_EQ(folder(), (std::vector<std::string>{"bad.reg", "edit.reg", "greek.reg"}));
}

// The file named may be a link to the real one: the link stays a link.
TEST_F(ToolTest, RegEditsTheFileALinkPointsTo) {
    write_file(path("real.reg"), kEditable);
    // The target is relative, so it is resolved from the link's own folder.
    ASSERT_EQ(symlink("real.reg", path("link.reg").c_str()), 0);
    const Outcome r = marlit({"reg", "set", "LAST", "y", path("link.reg")});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and report a regular file either way.
    ASSERT_EQ(lstat(path("link.reg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // The new text has to be in the real file. If the rename had replaced the link, real.reg would
    // still hold the old value.
    EXPECT_NE(read_file(path("real.reg")).find("\"LAST\"=\"y\"\r\n"), std::string::npos);
    EXPECT_EQ(folder(), (std::vector<std::string>{"link.reg", "real.reg"}));
}

// A link whose target is missing is no file to create: an edit through it
// is refused and changes nothing, neither the link nor its folder.
TEST_F(ToolTest, RegEditsRefuseALinkToAMissingFile) {
    write_file(path("in.reg"),
               "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n"
               "\"A\"=\"1\"\n");
    ASSERT_EQ(symlink("gone/missing.reg", path("link.reg").c_str()), 0);
    const std::vector<std::vector<std::string>> edits = {
        {"reg", "set", "A", "2", path("link.reg")},
        {"reg", "unset", "A", path("link.reg")},
        {"reg", "import", path("in.reg"), path("link.reg")},
    };
    for (const std::vector<std::string> &args : edits) {
        const Outcome r = marlit(args);
        EXPECT_EQ(r.status, 1) << args[1];
        EXPECT_EQ(r.err, "marlit: " + path("link.reg") +
                             ": a symbolic link to gone/missing.reg, which does not exist\n")
            << args[1];
        struct stat st {};
        ASSERT_EQ(lstat(path("link.reg").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << args[1];
        EXPECT_EQ(folder(), (std::vector<std::string>{"in.reg", "link.reg"})) << args[1];
    }
    // Through MARLIT_REGISTRY, the file the library reads, the same.
    const Outcome r = marlit({"reg", "set", "A", "2"}, path("link.reg"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(folder(), (std::vector<std::string>{"in.reg", "link.reg"}));
}

TEST_F(ToolTest, RegSetCreatesAMissingFileAndAMissingKey) {
    // A missing file is created with its header line, a blank line and the key, all with plain LF
    // ends.
    Outcome r = marlit({"reg", "set", "LOG_LEVEL", "debug"}, path("new.reg"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("new.reg")),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n\"LOG_LEVEL\"=\"debug\"\n");
    // The last line has no line end. The edit must finish it before adding the blank line and the
    // new key, or the key's line would run on from the value.
    write_file(path("other.reg"), "REGEDIT4\n[HKEY_USERS\\x]\n\"A\"=\"1\"");
    r = marlit({"reg", "set", "B", "2", path("other.reg")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("other.reg")),
              "REGEDIT4\n[HKEY_USERS\\x]\n\"A\"=\"1\"\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n\"B\"=\"2\"\n");
    EXPECT_EQ(marlit({"getenv", "B"}, path("other.reg")).out, "2\n");
}

// A registry file the tool creates gets the permissions the user's umask
// gives any new file, as an editor's would: readable by the library's other
// users under the usual 022, private under 077.
TEST_F(ToolTest, ANewRegistryFileFollowsTheUmask) {
    struct Case {
        mode_t umask;
        mode_t mode;
    };
    for (const Case c : {Case{022, 0644}, Case{077, 0600}, Case{002, 0664}, Case{027, 0640}}) {
        const std::string file = path("new" + std::to_string(c.umask) + ".reg");
        const mode_t was = umask(c.umask);
        const Outcome r = marlit({"reg", "set", "A", "1", file});
        (void)umask(was);
        ASSERT_EQ(r.status, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << "umask 0" << std::oct << c.umask;
    }
}

// A reader that keeps reading the file while the tool edits it sees the old
// file or the new one, whole, every time.
TEST_F(ToolTest, ReadersNeverSeeHalfAnEdit) {
    const std::string file = path("live.reg");
    // The long value stands before V, so a file cut short inside it fails the reader's check.
    const std::string filler(20000, 'f');
    write_file(file,
               "Windows Registry Editor Version 5.00\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n"
               "\"PAD\"=\"" +
                   filler + "\"\n\"V\"=\"0\"\n");
    std::atomic<bool> done{false};
    // Counted in the reader's thread and asserted after the join, in the test's own thread.
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done) {
            const std::string text = read_file(file);
            if (text.empty()) continue;  // between open attempts the name always exists
            ++reads;
            // Whole means that the full filler is followed at once by the start of V's line and
            // that the text ends in a line feed. V's number is left open, since either the old or
            // the new one is right.
            const bool whole =
                text.find("\"PAD\"=\"" + filler + "\"\n\"V\"=\"") != std::string::npos &&
                text.back() == '\n';
            if (!whole) ++torn;
        }
    });
    // The values run from 1111 to 22220, so the file's length changes as well when the number
    // gains a fifth digit.
    for (int i = 1; i <= 20; ++i) {
        EXPECT_EQ(marlit({"reg", "set", "V", std::to_string(i * 1111), file}).status, 0);
    }
    // Must be set before the join, or the reader would loop for ever. The join must come before
    // the test returns, because the lambda uses its locals by reference.
    done = true;
    reader.join();
    // Without a single read, a count of no torn files would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(marlit({"getenv", "V"}, file).out, "22220\n");
}

// Edits made at the same moment all survive, in a folder that can be
// written but not read (mode 0333), as a user without root's rights that
// would read it anyway.
TEST_F(ToolTest, ConcurrentEditsAreNotLostInAFolderThatCannotBeRead) {
    // The editors run as another user, who needs search permission on the test's own folder to
    // reach the one inside it.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    const std::string sub = path("unreadable");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    const std::string file = sub + "/shared.reg";
    // Only the header is there, so the key itself is first created by whichever editor takes its
    // turn first.
    write_file(file, "REGEDIT4\n");
    // Other users may read this file but not write it. Their edits still work, because a rename
    // needs write permission on the folder, not on the file it replaces.
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    // Write and search without read: names can be opened, created and renamed but not listed, so
    // an edit has to know its lock and temporary files by name.
    ASSERT_EQ(chmod(sub.c_str(), 0333), 0);
    constexpr int kEditors = 16;
    std::vector<std::thread> editors;
    std::atomic<int> failed{0};
    for (int i = 0; i < kEditors; ++i) {
        // i is captured by value, since the loop goes on changing it while the threads run.
        editors.emplace_back([&file, &failed, i] {
            const std::string name = "V" + std::to_string(i);
            const Outcome r =
                marlit({"reg", "set", name, std::to_string(i), file}, "", "", {{}, "", kNobody});
            EXPECT_EQ(r.status, 0) << name << ": " << r.err;
            if (r.status != 0) ++failed;
        });
    }
    for (std::thread &t : editors) t.join();
    // Read permission has to come back before this process lists the folder below.
    ASSERT_EQ(chmod(sub.c_str(), 0755), 0);
    const Outcome r = marlit({"reg", "check", file});
    // Failed editors are subtracted, so this line finds only lost edits, those that reported
    // success but are not in the file. Failures are asserted on their own in the next check.
    EXPECT_EQ(r.out, file + ": ok, " + std::to_string(kEditors - failed) +
                         " values in HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment\n");
    EXPECT_EQ(failed.load(), 0);
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(sub)) {
        left.push_back(entry.path().filename());
    }
    // Sixteen editors have come and gone, and neither their lock file nor a temporary one may
    // remain.
    EXPECT_EQ(left, std::vector<std::string>{"shared.reg"});
    const Outcome listing = marlit({"reg", "list", file});
    // The listing has one line for each value, so its count must agree with what reg check
    // reported.
    EXPECT_EQ(lines(listing.out), kEditors);
}

// An edit that cannot take its turn does not go ahead without it.
TEST_F(ToolTest, AnEditThatCannotTakeItsLockFails) {
    const std::string file = path("locked.reg");
    write_file(file, kEditable);
    // A folder under the lock file's name makes opening the lock fail, even for root, with the "Is
    // a directory" error expected below.
    ASSERT_EQ(mkdir(path(".locked.reg.marlit-lock").c_str(), 0755), 0);
    const Outcome r = marlit({"reg", "set", "LEVEL", "x", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "marlit: cannot take the edit lock " + path(".locked.reg.marlit-lock") +
                         ": Is a directory\n");
    // The refusal has to come before anything is written to the file.
    EXPECT_EQ(read_file(file), kEditable);
}

// A signal that ends an edit while its temporary file is there removes it
// and the lock file first; after SIGKILL, which no process can catch, the
// next edit finds both by their names and removes them.
TEST_F(ToolTest, AnEditEndedByASignalLeavesNoFileBehind) {
    const std::string file = path("big.reg");
    std::string text =
        "Windows Registry Editor Version 5.00\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n";
    // 150,000 values make the edit long enough for the polling below to catch its temporary file.
    for (int i = 0; i < 150000; ++i) text += "\"PAD" + std::to_string(i) + "\"=\"padding\"\n";
    write_file(file, text);
    // The name is fixed and derived from the edited file's name, which lets this test watch for it
    // and lets a later edit find a leftover.
    const std::string temporary = path(".big.reg.marlit-edit");
    // SIGKILL has to come last: its leftovers must still be there for the checks after the loop,
    // and an edit in a further round would clear them.
    for (const int signal : {SIGTERM, SIGINT, SIGKILL}) {
        const pid_t pid = start_marlit({"reg", "set", "V", std::to_string(signal), file}, file);
        // Stops here if the start failed, because kill with 0 or -1 would signal other processes,
        // this test among them.
        ASSERT_GT(pid, 0);
        struct stat st {};
        bool seen = false;
        // Polls for at least ten seconds (200,000 waits of 50 microseconds), so a tool that never
        // makes the file fails the test instead of hanging it.
        for (int wait = 0; wait < 200000 && !seen; ++wait) {
            seen = stat(temporary.c_str(), &st) == 0;
            if (!seen) usleep(50);
        }
        EXPECT_TRUE(seen) << "the temporary file appeared";
        kill(pid, signal);
        int status = 0;
        // Waits for the process to be gone before the folder is looked at, since its cleanup runs
        // between the signal and its end.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The tool must die of the signal itself, not exit with a status after cleaning up, so
        // that its parent, a shell for instance, can tell it was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal;
        if (signal != SIGKILL) {
            EXPECT_EQ(folder(), std::vector<std::string>{"big.reg"}) << signal;
        }
        // The signal may arrive before or after the rename, so either content is right as long as
        // the file parses.
        EXPECT_EQ(marlit({"reg", "check", file}).status, 0) << "the old file or the new one";
    }
    // Shows that there is something to clean up, without which the next edit's clean folder would
    // prove nothing. It also shows that reg check leaves such files alone.
    EXPECT_NE(folder().size(), 1U) << "SIGKILL left a file";
    EXPECT_EQ(marlit({"reg", "set", "V", "after", file}).status, 0);
    EXPECT_EQ(folder(), std::vector<std::string>{"big.reg"});
    // The edit after the kill did its own work as well as the cleanup.
    EXPECT_EQ(marlit({"getenv", "V"}, file).out, "after\n");
}

// Edits that wait for each other's lock, ended by SIGTERM or SIGINT at
// moments drawn at random (before the lock file exists, while waiting for
// the lock, while holding it, while writing): whatever the moment, nothing
// is left beside the file, and the file is the old one or a new one, whole.
TEST_F(ToolTest, EditsEndedAtRandomMomentsUnderContentionLeaveNoFileBehind) {
    const std::string file = path("contended.reg");
    std::string text =
        "Windows Registry Editor Version 5.00\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n";
    for (int i = 0; i < 2000; ++i) text += "\"PAD" + std::to_string(i) + "\"=\"padding\"\n";
    write_file(file, text);
    std::mt19937 random(20270101);
    constexpr int kRounds = 120;
    constexpr int kEditors = 4;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<pid_t> editors;
        for (int e = 0; e < kEditors; ++e) {
            editors.push_back(start_marlit(
                {"reg", "set", "V" + std::to_string(e), std::to_string(round), file}, file));
            ASSERT_GT(editors.back(), 0);
        }
        usleep(std::uniform_int_distribution<useconds_t>(0, 20000)(random));
        for (const pid_t pid : editors) {
            kill(pid, random() % 2 == 0 ? SIGTERM : SIGINT);
        }
        for (const pid_t pid : editors) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
        }
        ASSERT_EQ(folder(), std::vector<std::string>{"contended.reg"}) << "round " << round;
        ASSERT_EQ(marlit({"reg", "check", file}).status, 0) << "round " << round;
    }
}

}  // namespace
}  // namespace marlit::tool_test
