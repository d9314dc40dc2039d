// The built marlit tool, run as a user runs it: a subprocess whose output and
// exit status are checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Outcome {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// Runs the tool with `args`, in `dir` when given, with MARLIT_REGISTRY set
// to `registry` (or removed when empty).
Outcome marlit(const std::vector<std::string> &args, const std::string &registry = "",
               const std::string &dir = "") {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(120);
        if (registry.empty()) {
            unsetenv("MARLIT_REGISTRY");
        } else {
            setenv("MARLIT_REGISTRY", registry.c_str(), 1);
        }
        unsetenv("MARLIT_CODEPAGE");
        std::vector<char *> argv{const_cast<char *>(MARLIT_TOOL)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(MARLIT_TOOL, argv.data());
        _exit(121);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    Outcome r;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                sinks[i]->append(chunk, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

int lines(const std::string &text) {
    int n = 0;
    for (const char c : text) n += c == '\n' ? 1 : 0;
    return n;
}

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/marlit-tool-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + dir_ + "'";
        (void)std::system(command.c_str());
    }
    [[nodiscard]] std::string path(const std::string &name) const { return dir_ + "/" + name; }
    // Names in the folder, so that a left-over temporary file shows.
    [[nodiscard]] std::vector<std::string> folder() const {
        std::vector<std::string> names;
        const std::string command = "ls -A '" + dir_ + "'";
        FILE *p = popen(command.c_str(), "r");
        char line[512];
        while (p != nullptr && fgets(line, sizeof line, p) != nullptr) {
            names.emplace_back(line, strcspn(line, "\n"));
        }
        if (p != nullptr) pclose(p);
        return names;
    }
    std::string dir_;
};

const std::string kSample = MARLIT_SAMPLE_REGISTRY;

TEST_F(ToolTest, ExportsFollowTheExportTableWithCSignatures) {
    const Outcome r = marlit({"exports"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out), 76);
    std::istringstream in(r.out);
    std::string line;
    int ordinal = 0;
#define MARLIT_EXPORT(number, name, family)                           \
    std::getline(in, line);                                           \
    EXPECT_EQ(std::stoi(line), number) << line;                       \
    EXPECT_NE(line.find(" " #family " "), std::string::npos) << line; \
    EXPECT_NE(line.find(#name "("), std::string::npos) << line;       \
    ++ordinal;
#include "frame/exports.inc"
#undef MARLIT_EXPORT
    EXPECT_EQ(ordinal, 76);
    for (const char *signature : {
             "char *QK_itoa(int32_t, char *, int32_t)",
             "int32_t cstdlib_strtol(const char *, char **, int32_t)",
             "void zent_qsort(void *, uint32_t, uint32_t, marlit_compare_fn)",
             "int32_t dbg_printf_(uintptr_t, uintptr_t, uintptr_t, const char *, ...)",
             "uint32_t _QKTimer_ImplGetTime(void)",
             "char *getenv(const char *)",
             "int32_t wce__wremove(const uint16_t *)",
         }) {
        EXPECT_NE(r.out.find(signature), std::string::npos) << signature;
    }
}

TEST_F(ToolTest, CallsPrintResultsBuffersAndSlots) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;  // the whole standard output
    };
    const Case cases[] = {
        {{"QK_itoa", "-255", "16"},
         "result: argument 2 + 0: \"ffffff01\"\nargument 2: \"ffffff01\"\n"},
        {{"QK_itoa", "-255", "10"}, "result: argument 2 + 0: \"-255\"\nargument 2: \"-255\"\n"},
        {{"cstdlib_strtol", "  -0x1Az", "16"},
         "result: -26 (0xffffffe6)\nend: argument 1 + 7: \"z\"\n"},
        {{"cstdlib_strtoul", "-1", "10"},
         "result: 4294967295 (0xffffffff)\nend: argument 1 + 2: \"\"\n"},
        {{"cstdlib_strchr", "hello", "'l'"}, "result: argument 1 + 2: \"llo\"\n"},
        {{"cstdlib_strchr", "hello", "'z'"}, "result: null\n"},
        {{"cstdlib_strrchr", "a\\x00b", "0"}, "result: argument 1 + 1: \"\"\n"},
        {{"cstdlib_memchr", "ab\\0cd", "'d'", "5"}, "result: argument 1 + 4\n"},
        {{"cstdlib_strcat", "foo", "bar"},
         "result: argument 1 + 0: \"foobar\"\nargument 1: \"foobar\"\n"},
        {{"cstdlib_strncpy", "buf:4:zzzz", "ab", "3"},
         "result: argument 1 + 0: \"ab\"\nargument 1: \"ab\"\n"},
        {{"cstdlib_strcpy", "copied"},
         "result: argument 1 + 0: \"copied\"\nargument 1: \"copied\"\n"},
        {{"cstdlib_strcmp", "a", "b"}, "result: -1 (0xffffffff)\n"},
        {{"QK_stricmp", "ABC", "abd"}, "result: -1 (0xffffffff)\n"},
        {{"cstdlib_isdigit", "'7'"}, "result: 4 (0x4)\n"},
        {{"zent_towlower", "0x10041"}, "result: 65 (0x41)\n"},
        {{"Platform_Swap", "\\x01\\x02\\x03\\x04", "1", "4"},
         "argument 1: \"\\x04\\x03\\x02\\x01\"\n"},
        {{"cstdlib_memset", "buf:4", "65", "3"}, "result: argument 1 + 0\nargument 1: \"AAA\"\n"},
        {{"extstdlib_wcslen", "h\xc3\xa9\\U0001F600"}, "result: 4 (0x4)\n"},
        {{"extstdlib_wcschr", "x\xe2\x82\xacy", "0x20ac"},
         "result: argument 1 + 1 units: L\"\xe2\x82\xacy\"\n"},
        {{"velk_BorrowGlobalVarPtr"}, ""},  // checked below: an address and 10
        {{"dbg_puts_", "to stdout\\n"}, "to stdout\nresult: 10 (0xa)\n"},
        {{"dbg_puts_", "0", "0", "0", "all four"}, "all fourresult: 8 (0x8)\n"},
        {{"dbg_printf_", "%s=%d %x%c\\n", "n", "-7", "255", "'!'"}, "n=-7 ff!\nresult: 9 (0x9)\n"},
        {{"zent_bsearch", "8", "1", "2", "3", "5", "7", "8", "9"},
         "result: a[5] = 8\n2 comparisons\n"},
        {{"zent_bsearch", "4", "1", "2", "3", "5"},
         "result: null (no element equals 4)\n3 comparisons\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"call"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = marlit(args);
        EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        if (c.args[0] == "velk_BorrowGlobalVarPtr") {
            EXPECT_NE(r.out.find("argument 1: library storage at 0x"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("argument 2: 10\n"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out, c.expected) << c.args[0];
        }
        EXPECT_EQ(r.err, "") << c.args[0];
    }
}

TEST_F(ToolTest, SortTracePrintsEachComparisonInOrder) {
    const Outcome r = marlit({"call", "zent_qsort", "5", "3", "8", "1", "9", "2", "7", "--trace"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The first partition compares every element with the middle one, 1.
    EXPECT_EQ(r.out.substr(0, r.out.find("compare(a[1]")),
              "compare(a[0]=5, a[3]=1) = 1\ncompare(a[6]=7, a[3]=1) = 1\n"
              "compare(a[5]=2, a[3]=1) = 1\ncompare(a[4]=9, a[3]=1) = 1\n"
              "compare(a[3]=1, a[3]=1) = 0\n");
    EXPECT_NE(r.out.find("\nsorted: 1 2 3 5 7 8 9\n28 comparisons\n"), std::string::npos) << r.out;
    const Outcome quiet = marlit({"call", "zent_qsort", "5", "3", "8", "1", "9", "2", "7"});
    EXPECT_EQ(quiet.out, "sorted: 1 2 3 5 7 8 9\n28 comparisons\n");
}

TEST_F(ToolTest, ACallThatRunsPastAnArgumentIsReportedNotACrash) {
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const Case cases[] = {
        {{"cstdlib_memset", "buf:16", "65", "100"},
         "cstdlib_memset went past the end of argument 1 (16 bytes)"},
        {{"cstdlib_memcmp", "ab", "ab", "100"}, "cstdlib_memcmp went past the end of argument "},
        {{"cstdlib_strncpy", "buf:8", "x", "9"}, "went past the end of argument 1 (8 bytes)"},
        {{"extstdlib_wcsncpy", "buf:2", "abc", "3"}, "went past the end of argument 1 (4 bytes)"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"call"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = marlit(args);
        EXPECT_EQ(r.status, 3) << c.args[0];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(lines(r.err), 1) << r.err;
    }
}

TEST_F(ToolTest, CommandLinesTheToolDoesNotUnderstandExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"exports", "extra"},
        {"call"},
        {"call", "no_such_export"},
        {"call", "cstdlib_strlen"},
        {"call", "cstdlib_strlen", "a", "b"},
        {"call", "QK_itoa", "12x", "16"},
        {"call", "QK_itoa", "4294967296", "16"},
        {"call", "cstdlib_strlen", "bad\\q"},
        {"call", "cstdlib_memset", "buf:0", "1", "1"},
        {"call", "cstdlib_strcpy", "buf:2:toolong", "x"},
        {"call", "dbg_printf_", "%n"},
        {"call", "dbg_printf_", "%f", "1"},
        {"call", "dbg_printf_", "%d %d", "1"},
        {"call", "dbg_printf_", "%*d", "1", "2"},
        {"call", "zent_qsort", "1", "x"},
        {"call", "zent_bsearch"},
        {"call", "QK_atoi", "1", "--frob"},
        {"getenv"},
        {"reg"},
        {"reg", "edit"},
        {"reg", "set", "ONLY_NAME"},
        {"reg", "check", "a", "b"},
        {"reg", "set", "", "v"},
        {"reg", "set", "A=B", "v"},
        {"reg", "set", "A", "line\nbreak"},
        {"demo", "a", "b"},
    };
    for (const std::vector<std::string> &args : cases) {
        const Outcome r = marlit(args, "", dir_);
        std::string shown;
        for (const std::string &a : args) shown += a + " ";
        EXPECT_EQ(r.status, 2) << shown << r.err;
        if (!args.empty()) {
            EXPECT_EQ(lines(r.err), 1) << shown << r.err;
            EXPECT_EQ(r.err.rfind("marlit: ", 0), 0U) << shown << r.err;
            EXPECT_EQ(r.out, "") << shown;
        }
    }
}

TEST_F(ToolTest, EveryCommandHasHelp) {
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"--help"},
                                               {"exports", "--help"},
                                               {"call", "--help"},
                                               {"call", "QK_itoa", "--help"},
                                               {"getenv", "--help"},
                                               {"reg", "--help"},
                                               {"reg", "set", "--help"},
                                               {"demo", "--help"}}) {
        const Outcome r = marlit(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_NE(r.out.find("usage: marlit"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
    const Outcome r = marlit({"call", "QK_itoa", "--help"});
    EXPECT_NE(
        r.out.find("\nchar *QK_itoa(int32_t, char *, int32_t)    (ordinal 7, family radix)\n"),
        std::string::npos)
        << r.out;
}

// Random arguments for every export but the two that touch files outside
// the test's folder: any exit status the tool documents, never a signal.
TEST_F(ToolTest, NoArgumentsMakeTheToolCrash) {
#if defined(MARLIT_UNDER_TSAN)
    // ThreadSanitizer checks a whole copy range before the copy faults, so a
    // count of 4 GiB exhausts memory instead of reaching the guard page.
    GTEST_SKIP() << "not under ThreadSanitizer";
#endif
    std::vector<std::string> names;
    {
        const Outcome r = marlit({"exports", "--names"});
        std::istringstream in(r.out);
        for (std::string n; std::getline(in, n);) names.push_back(n);
    }
    ASSERT_EQ(names.size(), 76U);
    const std::vector<std::string> pieces = {
        "0",           "-1",          "1",          "7",     "16",  "300",     "4294967295",
        "0x7fffffff",  "-2147483648", "'a'",        "x",     "abc", "%d",      "%s",
        "%%",          "%5.2x",       "%",          "\\x00", "\\",  "\\u00e9", "buf:1",
        "buf:3:ab",    "buf:300",     "buf:",       "",      "--",  "--help",  "\xff\xfe",
        "hello world", "--trace",     "99999999999"};
    std::mt19937 random(76);
    for (int round = 0; round < 600; ++round) {
        const std::string &name = names[random() % names.size()];
        if (name == "wce__wremove" || name == "dbg_fopen_") continue;
        std::vector<std::string> args{"call", name};
        const auto count = random() % 7;
        for (size_t i = 0; i < count; ++i) args.push_back(pieces[random() % pieces.size()]);
        const Outcome r = marlit(args, "", dir_);
        std::string shown;
        for (const std::string &a : args) shown += a + " ";
        EXPECT_TRUE(r.status >= 0 && r.status <= 3) << shown << "-> " << r.status << r.err;
        if (r.status == 2) {
            EXPECT_EQ(lines(r.err), 1) << shown << r.err;
        }
    }
}

TEST_F(ToolTest, GetenvPrintsValuesAndReportsMissingNames) {
    Outcome r = marlit({"getenv", "LOG_LEVEL", "data_dir", "EMPTY"}, kSample);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "info\n/var/lib/quorlane\n\n");
    r = marlit({"getenv", "CITY"}, kSample);
    EXPECT_EQ(r.out, "Z\xfcrich\n");  // the library's default code page, 1252
    r = marlit({"getenv", "NOPE", "LOG_LEVEL", "RETRIES"}, kSample);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "info\n");
    EXPECT_EQ(r.err, "marlit: NOPE: no value in " + kSample + "\nmarlit: RETRIES: no value in " +
                         kSample + "\n");
    r = marlit({"getenv", "LOG_LEVEL"}, path("absent.reg"));
    EXPECT_EQ(r.status, 1);
}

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
    // A spelling that only the library's wider case folding matches is
    // reported, not mistaken for a missing name.
    const std::string greek =
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n"
        "\"\xce\x91\xce\xb2\"=\"g\"\n";
    write_file(path("greek.reg"), greek);
    r = marlit({"reg", "unset", "\xce\xb1\xce\x92", path("greek.reg")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is set under another spelling"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(path("greek.reg")), greek);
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

TEST_F(ToolTest, DemoTakesTheTourOnTheSampleRegistry) {
    const Outcome r = marlit({"demo"}, "", dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *piece : {
             "getenv(\"DATA_DIR\")       = \"/var/lib/quorlane\"",
             "getenv(\"CITY\")           = \"Z\\xfcrich\"",
             "getenv(\"CITY\")           = \"Z\xc3\xbcrich\"",
             "getenv(\"HOME_TEMPLATE\")  = null",
             "read back: \"sorted: 7 values\\ndone\\n\"",
             "wce__wremove(path) = 0, and again = 1",
             "$ marlit call QK_itoa -255 16\nresult: argument 2 + 0: \"ffffff01\"",
             "compare(a[0]=5, a[3]=1) = 1\n",
             "sorted: 1 2 3 5 7 8 9\n",
             "result: a[5] = 8\n",
         }) {
        EXPECT_NE(r.out.find(piece), std::string::npos) << piece;
    }
    EXPECT_EQ(r.err, "");
}

}  // namespace
