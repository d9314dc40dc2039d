// marlit reg: checking, listing and editing the environment key of a registry
// file, every other byte kept, with readers and other editors at work.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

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
    EXPECT_EQ(r.err, path("bad.reg") + ":5:19: error: unexpected text at end of line\n");
    EXPECT_EQ(r.out, "");
    // FILE defaults to the file the library reads.
    r = marlit({"reg", "check"}, path("bad.reg"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(":5:19:"), std::string::npos);
    r = marlit({"reg", "check", path("absent.reg")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "marlit: " + path("absent.reg") + ": No such file or directory\n");
}

TEST_F(ToolTest, RegListShowsTheEnvironmentKeyWithTypes) {
    const Outcome r = marlit({"reg", "list"}, kSample);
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

// What getenv would see: a value given twice shows once, with its later data.
TEST_F(ToolTest, RegListShowsEachValueOnceWithItsLastData) {
    write_file(path("edit.reg"), kEditable);
    const Outcome r = marlit({"reg", "list", path("edit.reg")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "LEVEL  REG_SZ         \"later duplicate\"\n"
              "BLOB   REG_BINARY     hex:01,02,03,04,05\n"
              "LAST   REG_SZ         \"x\"\n");
}

// A string with no UTF-8 form (a lone surrogate) is shown once, in its wide form.
TEST_F(ToolTest, RegListShowsAStringWithoutUtf8FormInItsWideForm) {
    write_file(path("surrogate.reg"),
               "Windows Registry Editor Version 5.00\r\n\r\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\r\n"
               "\"LONE\"=hex(1):41,00,00,d8,00,00\r\n");
    const Outcome r = marlit({"reg", "list", path("surrogate.reg")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("LONE  REG_SZ         L\"A", 0), 0U) << r.out;
    EXPECT_EQ(r.out.find("\"L"), std::string::npos) << r.out;
}

TEST_F(ToolTest, RegSetAndUnsetChangeOnlyTheirLines) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const std::string head =
        "Windows Registry Editor Version 5.00\r\n\r\n; keep this comment\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\"LEVEL\"=\"other key\"\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\r\n";
    const std::string blob =
        "\"BLOB\"=hex:01,02,\\\r\n  03,04,\\\r\n  05\r\n  ; indented comment\r\n";
    const std::string tail = "\r\n[HKEY_CURRENT_USER\\Tail]\r\n\"LEVEL\"=\"tail\"\r\n";
    const Case cases[] = {
        {{"set", "Level", "debug"},
         head + "\"Level\"=\"debug\"\r\n" + blob + "\"LAST\"=\"x\"\r\n" + tail},
        {{"set", "NEW", "C:\\dir \"q\""},
         head + "\"LEVEL\"=\"info\" ; trailing comment\r\n" + blob +
             "\"level\"=\"later duplicate\"\r\n\"LAST\"=\"x\"\r\n\"NEW\"=\"C:\\\\dir "
             "\\\"q\\\"\"\r\n" +
             tail},
        {{"unset", "BLOB"},
         head +
             "\"LEVEL\"=\"info\" ; trailing comment\r\n  ; indented comment\r\n"
             "\"level\"=\"later duplicate\"\r\n\"LAST\"=\"x\"\r\n" +
             tail},
        {{"unset", "level"}, head + blob + "\"LAST\"=\"x\"\r\n" + tail},
        {{"set", "CITY", "Z\xc3\xbcrich"},
         head + "\"LEVEL\"=\"info\" ; trailing comment\r\n" + blob +
             "\"level\"=\"later duplicate\"\r\n\"LAST\"=\"x\"\r\n\"CITY\"=\"Z\xc3\xbcrich\"\r\n" +
             tail},
    };
    for (const Case &c : cases) {
        const std::string file = path("edit.reg");
        write_file(file, kEditable);
        ASSERT_EQ(chmod(file.c_str(), 0640), 0);
        struct stat before {};
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        std::vector<std::string> args{"reg"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = marlit(args, file);
        EXPECT_EQ(r.status, 0) << c.args[0] << " " << c.args[1] << ": " << r.err;
        EXPECT_EQ(read_file(file), c.expected) << c.args[0] << " " << c.args[1];
        struct stat after {};
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a rename, not rewritten";
        EXPECT_EQ(after.st_mode & 07777, 0640U);
        EXPECT_EQ(folder(), std::vector<std::string>{"edit.reg"}) << "no temporary file left";
    }
    // Through the library: the new value is the one getenv answers.
    write_file(path("edit.reg"), kEditable);
    EXPECT_EQ(marlit({"reg", "set", "level", "warn", path("edit.reg")}).status, 0);
    EXPECT_EQ(marlit({"getenv", "LEVEL"}, path("edit.reg")).out, "warn\n");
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
    EXPECT_EQ(r.err, path("bad.reg") + ":3:9: error: unknown value type\n");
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
    ASSERT_EQ(unlink(path("greek.reg").c_str()), 0);
    // UTF-16 files are read, but not rewritten.
    const std::string utf16(
        "\xff\xfeR\0E\0G\0E\0D\0I\0T\0"
        "4\0\n\0",
        20);
    write_file(path("wide.reg"), utf16);
    EXPECT_EQ(marlit({"reg", "check", path("wide.reg")}).status, 0);
    r = marlit({"reg", "set", "A", "b", path("wide.reg")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "marlit: " + path("wide.reg") + ": a UTF-16 file; the tool edits UTF-8 files only\n");
    EXPECT_EQ(read_file(path("wide.reg")), utf16);
    EXPECT_EQ(folder(), (std::vector<std::string>{"bad.reg", "edit.reg", "wide.reg"}));
}

// The file named may be a link to the real one: the link stays a link.
TEST_F(ToolTest, RegEditsTheFileALinkPointsTo) {
    write_file(path("real.reg"), kEditable);
    ASSERT_EQ(symlink("real.reg", path("link.reg").c_str()), 0);
    const Outcome r = marlit({"reg", "set", "LAST", "y", path("link.reg")});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(lstat(path("link.reg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(read_file(path("real.reg")).find("\"LAST\"=\"y\"\r\n"), std::string::npos);
    EXPECT_EQ(folder(), (std::vector<std::string>{"link.reg", "real.reg"}));
}

TEST_F(ToolTest, RegSetCreatesAMissingFileAndAMissingKey) {
    Outcome r = marlit({"reg", "set", "LOG_LEVEL", "debug"}, path("new.reg"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("new.reg")),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n\"LOG_LEVEL\"=\"debug\"\n");
    write_file(path("other.reg"), "REGEDIT4\n[HKEY_USERS\\x]\n\"A\"=\"1\"");
    r = marlit({"reg", "set", "B", "2", path("other.reg")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("other.reg")),
              "REGEDIT4\n[HKEY_USERS\\x]\n\"A\"=\"1\"\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n\"B\"=\"2\"\n");
    EXPECT_EQ(marlit({"getenv", "B"}, path("other.reg")).out, "2\n");
}

// A reader that keeps reading the file while the tool edits it sees the old
// file or the new one, whole, every time.
TEST_F(ToolTest, ReadersNeverSeeHalfAnEdit) {
    const std::string file = path("live.reg");
    const std::string filler(20000, 'f');
    write_file(file,
               "Windows Registry Editor Version 5.00\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n"
               "\"PAD\"=\"" +
                   filler + "\"\n\"V\"=\"0\"\n");
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done) {
            const std::string text = read_file(file);
            if (text.empty()) continue;  // between open attempts the name always exists
            ++reads;
            const bool whole =
                text.find("\"PAD\"=\"" + filler + "\"\n\"V\"=\"") != std::string::npos &&
                text.back() == '\n';
            if (!whole) ++torn;
        }
    });
    for (int i = 1; i <= 20; ++i) {
        EXPECT_EQ(marlit({"reg", "set", "V", std::to_string(i * 1111), file}).status, 0);
    }
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(marlit({"getenv", "V"}, file).out, "22220\n");
}

// Edits made at the same moment all survive.
TEST_F(ToolTest, ConcurrentEditsAreNotLost) {
    const std::string file = path("shared.reg");
    write_file(file, "REGEDIT4\n");
    std::vector<std::thread> editors;
    for (int i = 0; i < 8; ++i) {
        editors.emplace_back([&file, i] {
            const std::string name = "V" + std::to_string(i);
            EXPECT_EQ(marlit({"reg", "set", name, std::to_string(i), file}).status, 0) << name;
        });
    }
    for (std::thread &t : editors) t.join();
    const Outcome r = marlit({"reg", "check", file});
    EXPECT_EQ(r.out,
              file + ": ok, 8 values in HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment\n");
}

}  // namespace
}  // namespace marlit::tool_test
