// getenv and wce__wremove of the built shared library over the real host
// layer, with registry files written here. The library is loaded with dlopen,
// so that this program's own getenv stays the C library's.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include "env/library_fixture.h"

namespace {

using marlit::test::Getenv;
using marlit::test::kHeader;
using marlit::test::kSection;
using Remove = int32_t (*)(const uint16_t *);

class LibraryTest : public marlit::test::LibraryFixture {
protected:
    LibraryTest() : LibraryFixture("marlit_env_XXXXXX") {}

    static void SetUpTestSuite() {
        LibraryFixture::SetUpTestSuite();
        getenv_ = symbol<Getenv>("getenv");
        remove_ = symbol<Remove>("wce__wremove");
        ASSERT_NE(getenv_, nullptr);
        ASSERT_NE(remove_, nullptr);
    }

    // Overwrites the file's bytes where they are, without truncating it.
    void overwrite(const std::string &bytes) const {
        const int fd = open(registry_.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }
    struct stat stamp() const {
        struct stat st {};
        EXPECT_EQ(stat(registry_.c_str(), &st), 0);
        return st;
    }
    // Long enough for the file's timestamps to be told from any later write's.
    static void let_timestamps_settle() {
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
    }

    // The lookup's text, or "<null>".
    static std::string lookup(const char *name) {
        const char *text = getenv_(name);
        return text != nullptr ? std::string(text) : std::string("<null>");
    }

    static inline Remove remove_ = nullptr;
};

// Hex bytes of a UTF-16 text of `units` copies of `unit`, for a hex(1) value.
std::string hex_units(size_t units, char unit, bool terminated) {
    std::string out;
    char buf[8];
    for (size_t i = 0; i < units + (terminated ? 1 : 0); ++i) {
        std::snprintf(buf, sizeof buf, "%02x,00", i < units ? unit : 0);
        out += (i == 0 ? "" : ",\\\r\n  ") + std::string(buf);
    }
    return out;
}

TEST_F(LibraryTest, OurGetenvIsNotTheCLibrarys) {
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "getenv"), reinterpret_cast<void *>(&::getenv));
    EXPECT_NE(reinterpret_cast<void *>(getenv_), reinterpret_cast<void *>(&::getenv));
    // The C library's environment is not consulted.
    ASSERT_EQ(setenv("MARLIT_ONLY_IN_ENVIRON", "x", 1), 0);
    write_environment("");
    EXPECT_EQ(getenv_("MARLIT_ONLY_IN_ENVIRON"), nullptr);
    (void)unsetenv("MARLIT_ONLY_IN_ENVIRON");
}

TEST_F(LibraryTest, AnswersFromTheEnvironmentKeyOnly) {
    write(std::string(kHeader) +
          "; another key with the same value name\r\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane]\r\n\"HOME\"=\"parent\"\r\n"
          "[HKEY_CURRENT_USER\\SOFTWARE\\Quorlane\\Environment]\r\n\"HOME\"=\"user\"\r\n" +
          kSection +
          "\"HOME\"=\"/home/q\"\r\n"
          "\"Empty\"=\"\"\r\n"
          "\"NoData\"=hex(1):\r\n"
          "\"Expand\"=hex(2):25,00,48,00,00,00\r\n"
          "\"Count\"=dword:0000002a\r\n"
          "\"Binary\"=hex:41,00,00,00\r\n"
          "\"Quote\"=\"say \\\"hi\\\" in C:\\\\dir\"\r\n"
          "\"HexText\"=hex(1):41,00,42,00,00,00\r\n"
          "\"Joined\"=hex(1):41,00,\\\r\n  42,00,00,00\r\n"
          "\"Inner\"=hex(1):41,00,00,00,42,00,00,00\r\n"
          "@=\"default\"\r\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment\\Sub]\r\n\"Sub\"=\"below\"\r\n");
    struct Case {
        const char *name;
        const char *expected;
    };
    const Case cases[] = {
        {"HOME", "/home/q"}, {"home", "/home/q"},  {"hOmE", "/home/q"},
        {"Empty", ""},       {"NoData", ""},       {"Expand", "<null>"},
        {"Count", "<null>"}, {"Binary", "<null>"}, {"Quote", "say \"hi\" in C:\\dir"},
        {"HexText", "AB"},   {"Joined", "AB"},     {"Inner", "A"},
        {"", "default"},     {"Sub", "<null>"},    {"Missing", "<null>"},
    };
    for (const Case &c : cases) EXPECT_EQ(lookup(c.name), c.expected) << c.name;
}

TEST_F(LibraryTest, NullNameMisses) {
    write_environment("\"\"=\"default\"\r\n");
    EXPECT_EQ(getenv_(nullptr), nullptr);
}

TEST_F(LibraryTest, TextIsCodePage1252BothWays) {
    // The file is UTF-8: "café", "€", "日", and a name with é and É.
    write_environment(
        "\"Cafe\"=\"caf\xC3\xA9\"\r\n\"Euro\"=\"\xE2\x82\xAC\"\r\n\"Sun\"=\"\xE6\x97\xA5\"\r\n"
        "\"Mixed\"=\"A\xC4\x80Z\"\r\n\"Undefined\"=\"\xC2\x81\xC2\x9D\"\r\n"
        "\"Lone\"=hex(1):41,00,00,d8,42,00,00,00\r\n"
        "\"Stra\xC3\x9F\xC3\xA9\"=\"street\"\r\n");
    EXPECT_EQ(lookup("Cafe"), "caf\xE9");
    EXPECT_EQ(lookup("Euro"), "\x80");
    EXPECT_EQ(lookup("Sun"), "?");
    EXPECT_EQ(lookup("Mixed"), "A?Z");  // U+0100 has no exact equivalent: no best fit 'A'
    EXPECT_EQ(lookup("Undefined"), "\x81\x9D");
    EXPECT_EQ(lookup("Lone"), "A?B");
    EXPECT_EQ(lookup("Stra\xDF\xE9"), "street");
    EXPECT_EQ(lookup("STRA\xDF\xC9"), "street");
}

TEST_F(LibraryTest, Utf16FileWithBom) {
    const std::u16string text =
        u"\uFEFFREGEDIT4\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\r\n"
        u"\"Name\"=\"\u00E9t\u00E9\"\r\n";
    std::string bytes;
    for (const char16_t u : text) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    write(bytes);
    EXPECT_EQ(lookup("NAME"), "\xE9t\xE9");
    use_another("odd.reg");
    write(bytes.substr(0, bytes.size() - 1));  // odd length: malformed
    EXPECT_EQ(lookup("NAME"), "<null>");
}

TEST_F(LibraryTest, Utf8ModeOnlyForExactly65001) {
    write_environment(
        "\"Cafe\"=\"caf\xC3\xA9\"\r\n\"Sun\"=\"\xE6\x97\xA5\"\r\n"
        "\"caf\xC3\xA9\"=\"named\"\r\n");
    for (const char *ignored : {"1252", "65001x", "6500", ""}) {
        ASSERT_EQ(setenv("MARLIT_CODEPAGE", ignored, 1), 0);
        EXPECT_EQ(lookup("Sun"), "?") << ignored;
        EXPECT_EQ(lookup("caf\xE9"), "named") << ignored;
    }
    // Read at every call.
    ASSERT_EQ(setenv("MARLIT_CODEPAGE", "65001", 1), 0);
    EXPECT_EQ(lookup("Cafe"), "caf\xC3\xA9");
    EXPECT_EQ(lookup("Sun"), "\xE6\x97\xA5");
    EXPECT_EQ(lookup("caf\xC3\xA9"), "named");
    EXPECT_EQ(lookup("CAF\xC3\x89"), "named");
}

TEST_F(LibraryTest, MissKeepsTheLastTextAndSuccessesShareOneBuffer) {
    write_environment("\"A\"=\"first\"\r\n\"B\"=\"second\"\r\n\"X\"=hex(2):41,00,00,00\r\n");
    const char *kept = getenv_("A");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(getenv_("Missing"), nullptr);
    EXPECT_EQ(getenv_("X"), nullptr);
    EXPECT_STREQ(kept, "first");
    EXPECT_EQ(getenv_("B"), kept);
    EXPECT_STREQ(kept, "second");
}

TEST_F(LibraryTest, EditsByRenameShowAtTheNextCall) {
    write_environment("\"A\"=\"1\"\r\n");
    EXPECT_EQ(lookup("A"), "1");
    replace(std::string(kHeader) + kSection + "\"A\"=\"2\"\r\n");  // same size, same second
    EXPECT_EQ(lookup("A"), "2");
    replace(std::string(kHeader) + kSection + "\"B\"=\"2\"\r\n");
    EXPECT_EQ(lookup("A"), "<null>");
}

// An edit in place shows once the file has been left alone long enough for
// its timestamps to tell it from any later write; until then the lookups
// answer from the text before it. Where timestamps are coarse, an edit of the
// same size right after a lookup can leave everything stat reports as it was:
// that file, read while its timestamps were that fresh, is read again once
// they have settled.
TEST_F(LibraryTest, EditsInPlaceShowOnceTheyHaveSettled) {
    int same_stamp = 0;
    for (char digit = '0'; digit <= '7'; ++digit) {
        const std::string before = std::string(1, digit);
        const std::string after = std::string(1, static_cast<char>(digit + 1));
        replace(std::string(kHeader) + kSection + "\"A\"=\"" + before + "\"\r\n");
        ASSERT_EQ(lookup("A"), before);
        const struct stat old_stamp = stamp();
        overwrite(std::string(kHeader) + kSection + "\"A\"=\"" + after + "\"\r\n");
        const struct stat new_stamp = stamp();
        same_stamp += old_stamp.st_mtim.tv_nsec == new_stamp.st_mtim.tv_nsec &&
                      old_stamp.st_ctim.tv_nsec == new_stamp.st_ctim.tv_nsec;
        EXPECT_EQ(lookup("A"), before) << "edit " << digit;
        let_timestamps_settle();
        EXPECT_EQ(lookup("A"), after) << "edit " << digit;
    }
    std::cout << "edits that left the timestamps as they were: " << same_stamp << " of 8\n";
}

TEST_F(LibraryTest, EditsAfterTheTimestampsSettledAreSeen) {
    const auto file = [](const std::string &v) {
        return std::string(kHeader) + kSection + "\"A\"=\"" + v + "\"\r\n";
    };
    write(file("1"));
    let_timestamps_settle();
    EXPECT_EQ(lookup("A"), "1");
    EXPECT_EQ(lookup("A"), "1");  // answered from what the first lookup parsed
    overwrite(file("2"));
    EXPECT_EQ(lookup("A"), "1");  // a writer may not be done yet
    let_timestamps_settle();
    EXPECT_EQ(lookup("A"), "2");
    replace(file("3"));
    EXPECT_EQ(lookup("A"), "3");
    let_timestamps_settle();
    EXPECT_EQ(lookup("A"), "3");
    // A directory in the file's place, then nothing at all.
    ASSERT_EQ(std::remove(registry_.c_str()), 0);
    ASSERT_EQ(mkdir(registry_.c_str(), 0700), 0);
    EXPECT_EQ(lookup("A"), "<null>");
    ASSERT_EQ(rmdir(registry_.c_str()), 0);
    EXPECT_EQ(lookup("A"), "<null>");
}

// A file cut short in place is never mixed with its old text: the lookups
// answer from the old text until the cut has settled, then from what is left
// when that parses, and from the old text still when it does not.
TEST_F(LibraryTest, TruncatedFileIsNeverMixedWithItsOldText) {
    const std::string lines = "\"A\"=\"first\"\r\n\"B\"=\"second\"\r\n";
    const size_t whole = std::string(kHeader).size() + std::string(kSection).size() + lines.size();
    struct Case {
        const char *name;
        size_t cut;  // bytes taken off the end
        const char *a;
        const char *b;
    };
    const Case cases[] = {
        {"after B", 0, "first", "second"},
        {"inside B's text", 5, "first", "second"},
        {"at B's line", 14, "first", "<null>"},
        {"inside A's text", 20, "first", "second"},
    };
    for (const Case &c : cases) {
        write_environment(lines);
        let_timestamps_settle();
        ASSERT_EQ(lookup("B"), "second");
        ASSERT_EQ(truncate(registry_.c_str(), static_cast<off_t>(whole - c.cut)), 0);
        EXPECT_EQ(lookup("A"), "first") << c.name;
        EXPECT_EQ(lookup("B"), "second") << c.name;
        let_timestamps_settle();
        EXPECT_EQ(lookup("A"), c.a) << c.name << ", settled";
        EXPECT_EQ(lookup("B"), c.b) << c.name << ", settled";
    }
}

TEST_F(LibraryTest, LargeFilesAnswerExactly) {
    std::string lines;
    char line[64];
    for (int i = 0; i < 100000; ++i) {
        std::snprintf(line, sizeof line, "\"V%06d\"=\"value %d\"\r\n", i, i * 7);
        lines += line;
    }
    write_environment(lines);
    struct Case {
        const char *name;
        const char *expected;
    };
    const Case cases[] = {
        {"V000000", "value 0"}, {"v050000", "value 350000"}, {"V099999", "value 699993"},
        {"V100000", "<null>"},  {"V00000", "<null>"},
    };
    for (const Case &c : cases) EXPECT_EQ(lookup(c.name), c.expected) << c.name;

    // The largest file taken: the same values, padded with comments.
    const size_t limit = size_t{64} * 1024 * 1024;
    const std::string comment = ";" + std::string(65533, '-') + "\r\n";
    std::string padded = std::string(kHeader) + kSection + lines;
    while (padded.size() + comment.size() <= limit) padded += comment;
    padded += std::string(limit - padded.size(), ' ');
    ASSERT_EQ(padded.size(), limit);
    replace(padded);
    for (const Case &c : cases) EXPECT_EQ(lookup(c.name), c.expected) << c.name << ", 64 MiB";
}

// Sanitizers reserve address space far beyond any limit worth setting.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(LibraryTest, WithoutMemoryForTheFileTheStoreIsMissing) {
    std::string big = std::string(kHeader) + kSection + "\"A\"=\"big\"\r\n";
    big += std::string(size_t{48} * 1024 * 1024 - big.size(), ' ');
    write(big);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Room for small mappings only: not for a copy of the file.
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (16 << 20);
        const rlimit as{limit, limit};
        if (setrlimit(RLIMIT_AS, &as) != 0) _exit(3);
        // Some emulators accept the limit without enforcing it.
        void *probe =
            mmap(nullptr, size_t{32} << 20, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (probe != MAP_FAILED) _exit(77);
        if (getenv_("A") != nullptr) _exit(4);
        write_environment("\"A\"=\"small\"\r\n");
        const char *small = getenv_("A");
        _exit(small != nullptr && std::strcmp(small, "small") == 0 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the lookup crashed";
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the address-space limit is not enforced here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

// The earlier, longer text is still in both buffers when the shorter value,
// stored with no terminator, is read.
TEST_F(LibraryTest, UnterminatedValueAfterALongerOneIsItself) {
    write_environment("\"Long\"=\"" + std::string(1000, 'x') + "\"\r\n" +
                      "\"Open\"=hex(1):" + hex_units(2, 'o', false) + "\r\n");
    EXPECT_EQ(lookup("Long"), std::string(1000, 'x'));
    EXPECT_EQ(lookup("Open"), "oo");
}

// A process that has never read a good file sees no keys: none of these
// files is one, each in a path the library has not read before.
TEST_F(LibraryTest, WithoutAGoodFileThereAreNoKeys) {
    struct Case {
        const char *name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"missing", [] {}},
        {"another key",
         [this] {
             write(std::string(kHeader) +
                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\"A\"=\"x\"\r\n");
         }},
        {"malformed", [this] { write_environment("\"A\"=\"x\"\r\n\"B\"=\"open\r\n"); }},
        {"unreadable",
         [this] {
             write_environment("\"A\"=\"x\"\r\n");
             ASSERT_EQ(chmod(registry_.c_str(), geteuid() != 0 ? 0 : 0600), 0);
             if (geteuid() == 0) write("not a registry file");  // root reads anything
         }},
        {"too large",
         [this] {
             write_environment("\"A\"=\"x\"\r\n");
             ASSERT_EQ(truncate(registry_.c_str(), off_t{64} * 1024 * 1024 + 1), 0);
         }},
        {"a directory", [this] { ASSERT_EQ(mkdir(registry_.c_str(), 0700), 0); }},
    };
    int n = 0;
    for (const Case &c : cases) {
        use_another("never" + std::to_string(n++) + ".reg");
        c.make();
        EXPECT_EQ(lookup("A"), "<null>") << c.name;
        (void)chmod(registry_.c_str(), 0600);
        (void)rmdir(registry_.c_str());
    }
}

// A good file's text outlives a broken file that takes its place, so that a
// program never loses its settings to a failed edit (marlit reg check finds
// what is wrong); only a file that is gone, or no longer a file, takes the
// keys away.
TEST_F(LibraryTest, GoodTextOutlivesABrokenFileButNotARemovedOne) {
    struct Case {
        const char *name;
        std::function<void()> edit;
        const char *expected;
    };
    const std::string good = std::string(kHeader) + kSection + "\"A\"=\"good\"\r\n";
    const Case cases[] = {
        {"malformed, written in place",
         [this] { write_environment("\"A\"=\"new\"\r\n\"B\"=\"open\r\n"); }, "good"},
        {"malformed, renamed over", [this] { replace("not a registry file"); }, "good"},
        {"unreadable",
         [&, this] {
             replace(geteuid() != 0 ? good : "not a registry file");
             ASSERT_EQ(chmod(registry_.c_str(), geteuid() != 0 ? 0 : 0600), 0);
         },
         "good"},
        {"too large",
         [this] { ASSERT_EQ(truncate(registry_.c_str(), off_t{64} * 1024 * 1024 + 1), 0); },
         "good"},
        {"removed", [this] { ASSERT_EQ(std::remove(registry_.c_str()), 0); }, "<null>"},
        {"a directory now",
         [this] {
             ASSERT_EQ(std::remove(registry_.c_str()), 0);
             ASSERT_EQ(mkdir(registry_.c_str(), 0700), 0);
         },
         "<null>"},
    };
    int n = 0;
    for (const Case &c : cases) {
        use_another("broken" + std::to_string(n++) + ".reg");
        write(good);
        ASSERT_EQ(lookup("A"), "good") << c.name;
        c.edit();
        EXPECT_EQ(lookup("A"), c.expected) << c.name;
        let_timestamps_settle();
        EXPECT_EQ(lookup("A"), c.expected) << c.name << ", settled";
        (void)chmod(registry_.c_str(), 0600);
        (void)rmdir(registry_.c_str());
    }
}

TEST_F(LibraryTest, NameLimit) {
    const std::string longest(1023, 'n');
    const std::string too_long(1024, 'n');
    write_environment("\"" + longest + "\"=\"fits\"\r\n\"" + too_long + "\"=\"never\"\r\n");
    EXPECT_EQ(lookup(longest.c_str()), "fits");
    EXPECT_EQ(lookup(too_long.c_str()), "<null>");
}

TEST_F(LibraryTest, ValueLimits) {
    write_environment("\"V1023\"=\"" + std::string(1023, 'v') + "\"\r\n" +  //
                      "\"V1024\"=\"" + std::string(1024, 'v') + "\"\r\n" +  //
                      "\"Open1023\"=hex(1):" + hex_units(1023, 'o', false) + "\r\n" +
                      "\"Open1024\"=hex(1):" + hex_units(1024, 'o', false) + "\r\n");
    EXPECT_EQ(lookup("V1023"), std::string(1023, 'v'));
    EXPECT_EQ(lookup("V1024"), "<null>");  // 2050 bytes do not fit the value buffer
    EXPECT_EQ(lookup("Open1023"), std::string(1023, 'o'));
    // 1024 narrow characters leave no room for the terminator.
    EXPECT_EQ(lookup("Open1024"), "<null>");
}

TEST_F(LibraryTest, NarrowTextTooLongKeepsTheResultBuffer) {
    std::string wide;
    for (int i = 0; i < 600; ++i) wide += "\xC3\xA9";  // 600 x é: 1200 bytes in UTF-8
    write_environment("\"Short\"=\"kept\"\r\n\"Wide\"=\"" + wide + "\"\r\n");
    ASSERT_EQ(setenv("MARLIT_CODEPAGE", "65001", 1), 0);
    const char *kept = getenv_("Short");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(getenv_("Wide"), nullptr);
    EXPECT_STREQ(kept, "kept");
    ASSERT_EQ(unsetenv("MARLIT_CODEPAGE"), 0);
    EXPECT_EQ(lookup("Wide"), std::string(600, '\xE9'));
}

// ---- wce__wremove ----

std::u16string utf16(const std::string &ascii) { return {ascii.begin(), ascii.end()}; }
const uint16_t *units(const std::u16string &s) {
    return reinterpret_cast<const uint16_t *>(s.c_str());
}

TEST_F(LibraryTest, RemoveDeletesAFileOnce) {
    const std::string file = dir_ + "/gone.txt";
    std::ofstream(file) << "x";
    const std::u16string path = utf16(file);
    EXPECT_EQ(remove_(units(path)), 0);
    EXPECT_NE(access(file.c_str(), F_OK), 0);
    EXPECT_EQ(remove_(units(path)), 1);
}

TEST_F(LibraryTest, RemoveFailsWithOne) {
    const std::string sub = dir_ + "/sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    EXPECT_EQ(remove_(units(utf16(dir_ + "/missing"))), 1);
    EXPECT_EQ(remove_(units(utf16(sub))), 1);  // a directory is not a file
    EXPECT_EQ(access(sub.c_str(), F_OK), 0);
    std::u16string lone = utf16(dir_ + "/a");
    lone.push_back(u'\xD800');
    EXPECT_EQ(remove_(units(lone)), 1);
    EXPECT_EQ(remove_(units(u"")), 1);
    (void)rmdir(sub.c_str());
}

TEST_F(LibraryTest, RemoveTakesNonAsciiPaths) {
    const std::string file = dir_ + "/\xC3\xA9t\xC3\xA9\xF0\x9F\x98\x80";  // été and U+1F600
    std::ofstream(file) << "x";
    ASSERT_EQ(access(file.c_str(), F_OK), 0);
    std::u16string path = utf16(dir_) + u"/\u00E9t\u00E9\U0001F600";
    EXPECT_EQ(remove_(units(path)), 0);
    EXPECT_NE(access(file.c_str(), F_OK), 0);
}

}  // namespace
