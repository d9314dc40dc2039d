// marlit reg check, list, get, export and import: a registry file read as the
// store reads it, shown for people and for scripts, and keys carried from
// one file to another.
#include <sys/stat.h>
#include <unistd.h>

#include "tool.h"

namespace marlit::tool_test {
namespace {

TEST_F(ToolTest, RegCheckReportsTheFirstErrorWithLineAndColumn) {
    Outcome r = marlit({"reg", "check", kSample});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              kSample + ": ok, 8 values in HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment\n");
    write_file(path("bad.reg"),
               "Windows Registry Editor Version 5.00\n\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n"
               "\"A\"=\"ok\"\n\"B\"=dword:12345678Z\n\"C\"=nonsense\n");
    r = marlit({"reg", "check", path("bad.reg")});
    EXPECT_EQ(r.status, 1);
    // Where, as a compiler says it: the line, and a caret under the column.
    EXPECT_EQ(r.err, path("bad.reg") +
                         ":5:19: error: unexpected text at end of line\n"
                         "  \"B\"=dword:12345678Z\n"
                         "                    ^\n");
    EXPECT_EQ(r.out, "");
    // FILE defaults to the file the library reads.
    r = marlit({"reg", "check"}, path("bad.reg"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(":5:19:"), std::string::npos);
    r = marlit({"reg", "check", path("absent.reg")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "marlit: " + path("absent.reg") + ": No such file or directory\n");
}

// Opening a FIFO for reading waits for a writer, and a device may never
// end: neither is a registry file, and each is refused at once.
TEST_F(ToolTest, RegRefusesWhatIsNotARegularFileAtOnce) {
    // Nothing opens the other end of this FIFO, so a tool that opened it in the ordinary way would
    // hang until the time limit.
    ASSERT_EQ(mkfifo(path("fifo.reg").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(path("folder.reg").c_str(), 0755), 0);
    for (const std::string &file :
         {path("fifo.reg"), path("folder.reg"), std::string("/dev/zero")}) {
        // The set command is here because it takes a file to change as well as to read, and must
        // refuse it with the same message as the two readers.
        for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
                 {"reg", "check", file},
                 {"reg", "list", file},
                 {"reg", "set", "A", "b", file},
             }) {
            // The last member is a time limit of 10 seconds. A tool that hangs is ended by SIGALRM
            // and shows as 128 + 14 = 142, which fails the check for 1 instead of blocking the
            // whole run.
            const Outcome r = marlit(args, "", "", {{}, "", -1, 10});
            EXPECT_EQ(r.status, 1) << args[1] << " " << file;
            EXPECT_EQ(r.err, "marlit: " + file + ": not a regular file\n") << args[1];
        }
    }
    // ls sorts the names, so they are compared in that order. An extra name would mean that the
    // refused set had left a file behind.
    EXPECT_EQ(folder(), (std::vector<std::string>{"fifo.reg", "folder.reg"}));
}

TEST_F(ToolTest, RegListShowsTheEnvironmentKeyWithTypes) {
    const Outcome r = marlit({"reg", "list"}, kSample, "", {{{"LC_ALL", "C.UTF-8"}}, ""});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "DATA_DIR       REG_SZ         \"/var/lib/quorlane\"\n"
              "LOG_LEVEL      REG_SZ         \"info\"\n"
              "CITY           REG_SZ         \"Z\xc3\xbcrich\"\n"
              "PRICE_UNIT     REG_SZ         \"\xe2\x82\xac\"\n"
              "QUOTED         REG_SZ         \"say \\\"hello\\\" to C:\\\\Quorlane\"\n"
              "EMPTY          REG_SZ         \"\"\n"
              "HOME_TEMPLATE  REG_EXPAND_SZ  \"%HOME%\"\n"
              "RETRIES        REG_DWORD      3 (0x3)\n");
}

// What getenv would see: a value given twice shows once, with its first
// spelling and its later data; other keys are listed by name.
TEST_F(ToolTest, RegListAndGetShowEachValueOnceWithItsLastData) {
    // LEVEL and level are one name to the reader, here with different types. BLOB runs over two
    // lines, so the test also covers a continued hex value.
    write_file(path("twice.reg"),
               "Windows Registry Editor Version 5.00\r\n\r\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\r\n"
               "\"LEVEL\"=\"info\"\r\n"
               "\"BLOB\"=hex:01,02,\\\r\n  03\r\n"
               "\"level\"=dword:00000002\r\n"
               "[HKEY_CURRENT_USER\\Software\\Tools]\r\n"
               "\"Editor\"=\"vi\"\r\n"
               "\"Big\"=hex(b):ff,ff,ff,ff,ff,ff,ff,ff\r\n");
    Outcome r = marlit({"reg", "list", path("twice.reg")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The later dword replaces both type and data of LEVEL, but the value keeps its first place,
    // ahead of BLOB.
    EXPECT_EQ(r.out,
              "LEVEL  REG_DWORD      2 (0x2)\n"
              "BLOB   REG_BINARY     hex:01,02,03\n");
    r = marlit({"reg", "get", "Level", path("twice.reg")});
    EXPECT_EQ(r.out, "LEVEL  REG_DWORD      2 (0x2)\n");
    // The short root HKCU stands for HKEY_CURRENT_USER, and the rest of the key path is matched
    // without regard to case.
    r = marlit({"reg", "list", "--key", "HKCU\\software\\TOOLS", path("twice.reg")});
    // Eight ff bytes are 2^64 - 1. Printing them through a signed 64-bit type would give -1.
    EXPECT_EQ(r.out,
              "Editor  REG_SZ         \"vi\"\n"
              "Big     REG_QWORD      18446744073709551615 (0xffffffffffffffff)\n");
    r = marlit(
        {"reg", "get", "editor", "--key", "HKEY_CURRENT_USER\\Software\\Tools", path("twice.reg")});
    EXPECT_EQ(r.out, "Editor  REG_SZ         \"vi\"\n");
    // What is not there, and what is no key.
    r = marlit({"reg", "get", "ABSENT", path("twice.reg")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "marlit: ABSENT is not set in " + path("twice.reg") + "\n");
    r = marlit({"reg", "list", "--key", "HKCU\\Nowhere", path("twice.reg")});
    EXPECT_EQ(r.status, 1);
    // The message shows the root in its long form although HKCU was typed.
    EXPECT_EQ(r.err,
              "marlit: HKEY_CURRENT_USER\\Nowhere: no such key in " + path("twice.reg") + "\n");
    // An unknown root, an empty part between two backslashes and a trailing backslash are mistakes
    // in the command line, hence status 2, while a well-formed key that is absent gives 1.
    for (const char *key : {"HKXX\\a", "HKLM\\a\\\\b", "HKLM\\"}) {
        r = marlit({"reg", "list", "--key", key, path("twice.reg")});
        EXPECT_EQ(r.status, 2) << key;
        EXPECT_EQ(r.err.rfind(std::string("marlit: not a key: '") + key + "'", 0), 0U) << r.err;
    }
}

// A string with no UTF-8 form (a lone surrogate) is shown once, in its wide form.
TEST_F(ToolTest, RegListShowsAStringWithoutUtf8FormInItsWideForm) {
    // The bytes are UTF-16 with the low byte first: 41,00 is A, 00,d8 is the high surrogate D800
    // with no partner, and 00,00 ends the string.
    write_file(path("surrogate.reg"),
               "Windows Registry Editor Version 5.00\r\n\r\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\r\n"
               "\"LONE\"=hex(1):41,00,00,d8,00,00\r\n");
    const Outcome r = marlit({"reg", "list", path("surrogate.reg")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("LONE  REG_SZ         L\"A", 0), 0U) << r.out;
    // A quote followed by L would appear if the wide form had been quoted a second time as an
    // ordinary string.
    EXPECT_EQ(r.out.find("\"L"), std::string::npos) << r.out;
}

TEST_F(ToolTest, RegGetAndListJsonReadsBack) {
    // The REGEDIT4 header does not change how hex(2) data is read here: 25,00,00,00 is still
    // UTF-16 and gives a single percent sign.
    write_file(path("kinds.reg"),
               "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n"
               "\"CITY\"=\"Z\xc3\xbcrich\"\n\"N\"=dword:ffffffff\n"
               "\"Q\"=hex(b):ff,ff,ff,ff,ff,ff,ff,ff\n\"HOME\"=hex(2):25,00,00,00\n"
               "\"B\"=hex:00,ff\n\"LONE\"=hex(1):00,d8,00,00\n");
    Outcome r = marlit({"reg", "list", "--json", path("kinds.reg")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::optional<Json> doc = parse_json(r.out);
    ASSERT_TRUE(doc) << r.out;
    EXPECT_EQ((*doc)["file"].text, path("kinds.reg"));
    EXPECT_EQ((*doc)["key"].text, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment");
    const Json &values = (*doc)["values"];
    // This check must be fatal: the loop below runs to the size of values and uses the same index
    // in expected, which has six entries.
    ASSERT_EQ(values.items.size(), 6U);
    struct Expected {
        const char *name;
        const char *type;
        Json::Type kind;
        const char *text;
    };
    // Binary data is a string of hex digits without commas. A string that has no UTF-8 form has
    // null data, and its bytes go into a separate hex member.
    const Expected expected[] = {
        {"CITY", "REG_SZ", Json::Type::kString, "Z\xc3\xbcrich"},
        {"N", "REG_DWORD", Json::Type::kNumber, ""},
        {"Q", "REG_QWORD", Json::Type::kNumber, ""},
        {"HOME", "REG_EXPAND_SZ", Json::Type::kString, "%"},
        {"B", "REG_BINARY", Json::Type::kString, "00ff"},
        {"LONE", "REG_SZ", Json::Type::kNull, ""},
    };
    for (size_t i = 0; i < values.items.size(); ++i) {
        EXPECT_EQ(values[i]["name"].text, expected[i].name);
        EXPECT_EQ(values[i]["type"].text, expected[i].type) << expected[i].name;
        EXPECT_EQ(values[i]["data"].type, expected[i].kind) << expected[i].name;
        EXPECT_EQ(values[i]["data"].text, expected[i].text) << expected[i].name;
    }
    EXPECT_EQ(values[1]["data"].number, 4294967295.0);
    // A double cannot hold 2^64 - 1, so both sides round to 2^64. The exact digits are checked in
    // the text output of the list test above.
    EXPECT_EQ(values[2]["data"].number, 18446744073709551615.0);
    // The hex member holds the bytes in file order, with the terminating zero unit included.
    EXPECT_EQ(values[5]["hex"].text, "00d80000");
    r = marlit({"reg", "get", "--json", "n", path("kinds.reg")});
    EXPECT_EQ(r.status, 0) << r.err;
    doc = parse_json(r.out);
    ASSERT_TRUE(doc) << r.out;
    ASSERT_EQ((*doc)["values"].items.size(), 1U);
    EXPECT_EQ((*doc)["values"][0]["name"].text, "N");
    // A name that is not there: no value, and status 1.
    r = marlit({"reg", "get", "--json", "ABSENT", path("kinds.reg")});
    EXPECT_EQ(r.status, 1);
    doc = parse_json(r.out);
    ASSERT_TRUE(doc) << r.out;
    // The type is checked first because a missing member reads as a null value, whose items are
    // empty too.
    EXPECT_EQ((*doc)["values"].type, Json::Type::kArray);
    EXPECT_TRUE((*doc)["values"].items.empty());
}

// A REG_MULTI_SZ value, as the registry editor writes it (each string
// NUL-terminated, then one more NUL, the hex continued over lines), is a
// list of strings in reg list, reg get and JSON; data of another shape, or a
// string without UTF-8 form, shows as its bytes.
TEST_F(ToolTest, RegShowsAMultiStringValueAsItsListOfStrings) {
    struct Case {
        const char *name;
        const char *data;  // after "NAME"=hex(7):
        const char *shown;
        std::vector<std::string> json;  // the array; empty with hex for null
        const char *hex;
    };
    const Case cases[] = {
        {"TWO", "61,00,00,00,\\\r\n  62,00,63,00,00,00,00,00", "\"a\", \"bc\"", {"a", "bc"}, ""},
        {"ONE", "fc,00,00,00,00,00", "\"\xc3\xbc\"", {"\xc3\xbc"}, ""},
        {"NONE", "00,00", "(no strings)", {}, ""},
        {"CUT", "61,00,00,00", "hex:61,00,00,00", {}, "61000000"},
        {"ODD", "61,00,00", "hex:61,00,00", {}, "610000"},
        {"LONE", "00,d8,00,00,00,00", "L\"\\ud800\"", {}, "00d800000000"},
    };
    std::string text =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\r\n";
    std::string listed;
    for (const Case &c : cases) {
        text += "\"" + std::string(c.name) + "\"=hex(7):" + c.data + "\r\n";
        std::string name = c.name;
        name.resize(4, ' ');
        listed += name + "  REG_MULTI_SZ   " + c.shown + "\n";
    }
    write_file(path("multi.reg"), text);
    // In a terminal that shows every character (the C locale's would show '?').
    Outcome r = marlit({"reg", "list", path("multi.reg")}, "", "", {{{"LC_ALL", "C.UTF-8"}}, ""});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, listed);
    r = marlit({"reg", "get", "two", path("multi.reg")});
    EXPECT_EQ(r.out, "TWO   REG_MULTI_SZ   \"a\", \"bc\"\n");
    r = marlit({"reg", "list", "--json", path("multi.reg")});
    std::optional<Json> doc = parse_json(r.out);
    ASSERT_TRUE(doc) << r.out;
    const Json &values = (*doc)["values"];
    ASSERT_EQ(values.items.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        const Json &data = values[i]["data"];
        if (std::string(c.hex).empty()) {
            ASSERT_EQ(data.type, Json::Type::kArray) << c.name;
            ASSERT_EQ(data.items.size(), c.json.size()) << c.name;
            for (size_t k = 0; k < c.json.size(); ++k) EXPECT_EQ(data[k].text, c.json[k]);
        } else {
            EXPECT_EQ(data.type, Json::Type::kNull) << c.name;
            EXPECT_EQ(values[i]["hex"].text, c.hex) << c.name;
        }
    }
}

// A key and the keys below it go to a file of their own, which the library
// reads and which import merges into another file, keeping that file's
// other lines.
TEST_F(ToolTest, RegExportThenImportCarriesEveryValueWithItsType) {
    std::string blob;
    for (int i = 0; i < 30; ++i)
        blob += (i == 0 ? "" : ",") + std::string(i < 16 ? "0" : "1") + "0123456789abcdef"[i % 16];
    write_file(path("source.reg"),
               "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\r\n"
               "\"CITY\"=\"Z\xc3\xbcrich\" ; a comment export leaves out\r\n"
               "\"RETRIES\"=dword:00000003\r\n"
               "\"BLOB\"=hex:" +
                   blob +
                   "\r\n"
                   "\"city\"=\"Bern\"\r\n"
                   "[HKEY_USERS\\Elsewhere]\r\n\"Z\"=\"not below the key\"\r\n"
                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment\\Sub]\r\n"
                   "@=\"default\"\r\n");
    Outcome r = marlit({"reg", "export", path("out.reg"), path("source.reg")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("out.reg")),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n"
              "\"CITY\"=\"Bern\"\n"
              "\"RETRIES\"=dword:00000003\n"
              "\"BLOB\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
              "  16,17,18,19,1a,1b,1c,1d\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment\\Sub]\n"
              "@=\"default\"\n\n");
    EXPECT_EQ(marlit({"getenv", "CITY"}, path("out.reg")).out, "Bern\n");
    r = marlit({"reg", "export", "--utf16", "--key", "HKU\\elsewhere", path("wide.reg"),
                path("source.reg")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string wide = read_file(path("wide.reg"));
    EXPECT_EQ(wide.substr(0, 4), std::string("\xFF\xFEW\0", 4));
    EXPECT_NE(wide.find(std::string("]\0\r\0\n\0", 6)), std::string::npos) << "CR LF, as regedit";
    EXPECT_EQ(marlit({"reg", "list", "--key", "HKEY_USERS\\Elsewhere", path("wide.reg")}).out,
              "Z     REG_SZ         \"not below the key\"\n");
    r = marlit({"reg", "export", "--key", "HKCU\\None", path("none.reg"), path("source.reg")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "marlit: HKEY_CURRENT_USER\\None: no such key in " + path("source.reg") + "\n");

    // Merged into a file that has some of the values: those change in
    // place, with their comments; the rest are added.
    const std::string target =
        "Windows Registry Editor Version 5.00\n\n; the target's own comment\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n"
        "\"retries\"=\"9\" ; was a string\n"
        "\"KEEP\"=\"kept\"\n";
    write_file(path("target.reg"), target);
    r = marlit({"reg", "import", path("out.reg"), path("target.reg")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("target.reg")),
              "Windows Registry Editor Version 5.00\n\n; the target's own comment\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n"
              "\"retries\"=dword:00000003 ; was a string\n"
              "\"KEEP\"=\"kept\"\n"
              "\"CITY\"=\"Bern\"\n"
              "\"BLOB\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
              "  16,17,18,19,1a,1b,1c,1d\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment\\Sub]\n"
              "@=\"default\"\n");
    // The same values, read back from the UTF-16 export of the import.
    r = marlit({"reg", "export", "--utf16", path("again.reg"), path("target.reg")});
    ASSERT_EQ(r.status, 0) << r.err;
    write_file(path("copy.reg"), "REGEDIT4\n");
    ASSERT_EQ(marlit({"reg", "import", path("again.reg"), path("copy.reg")}).status, 0);
    EXPECT_EQ(marlit({"reg", "list", path("copy.reg")}).out,
              marlit({"reg", "list", path("target.reg")}).out);
    // A malformed file imports nothing.
    write_file(path("bad.reg"),
               "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n"
               "\"NEW\"=\"v\"\n\"X\"=oops\n");
    const std::string before = read_file(path("target.reg"));
    r = marlit({"reg", "import", path("bad.reg"), path("target.reg")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              path("bad.reg") + ":4:9: error: unknown value type\n  \"X\"=oops\n          ^\n");
    EXPECT_EQ(read_file(path("target.reg")), before);
}

// An import merges each of its keys into the section the file already has
// for it, wherever that key comes in the import, and creates the keys it
// names without values, as the registry editor's import does.
TEST_F(ToolTest, RegImportMergesIntoExistingKeysAndCreatesEmptyOnes) {
    const std::string import =
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n\"A\"=\"1\"\n\n"
        "[HKEY_USERS\\Other]\n\"B\"=\"2\"\n\n"
        "[HKEY_USERS\\Empty]\n\n"
        "[HKEY_USERS\\Other\\Deep\\Empty]\n";
    const std::string env = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n\"A\"=\"1\"\n";
    struct Case {
        const char *what;
        std::string target;
        std::string expected;
    };
    const Case cases[] = {
        {"the file has the second key of the import",
         "REGEDIT4\n\n[HKEY_USERS\\Other]\n\"B\"=\"old\"\n\"C\"=\"3\"\n",
         "REGEDIT4\n\n[HKEY_USERS\\Other]\n\"B\"=\"2\"\n\"C\"=\"3\"\n\n" + env +
             "\n[HKEY_USERS\\Empty]\n\n[HKEY_USERS\\Other\\Deep\\Empty]\n"},
        {"the file has the key without values", "REGEDIT4\n[HKEY_USERS\\Empty]\n",
         "REGEDIT4\n[HKEY_USERS\\Empty]\n\n" + env +
             "\n[HKEY_USERS\\Other]\n\"B\"=\"2\"\n\n[HKEY_USERS\\Other\\Deep\\Empty]\n"},
        {"the file has every key, spelled otherwise",
         "REGEDIT4\n[hkey_users\\other]\n[HKEY_USERS\\EMPTY]\n[HKEY_USERS\\Other\\Deep\\Empty]\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Quorlane\\Environment]\n",
         "REGEDIT4\n[hkey_users\\other]\n\"B\"=\"2\"\n[HKEY_USERS\\EMPTY]\n"
         "[HKEY_USERS\\Other\\Deep\\Empty]\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Quorlane\\Environment]\n\"A\"=\"1\"\n"},
    };
    write_file(path("import.reg"), import);
    for (const Case &c : cases) {
        write_file(path("target.reg"), c.target);
        const Outcome r = marlit({"reg", "import", path("import.reg"), path("target.reg")});
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(read_file(path("target.reg")), c.expected) << c.what;
        // The keys without values are there to list.
        for (const char *key : {"HKU\\Empty", "HKU\\Other\\Deep\\Empty"}) {
            const Outcome listed = marlit({"reg", "list", "--key", key, path("target.reg")});
            EXPECT_EQ(listed.status, 0) << c.what << ", " << key << ": " << listed.err;
            EXPECT_EQ(listed.out, "") << c.what << ", " << key;
        }
    }
}

}  // namespace
}  // namespace marlit::tool_test
