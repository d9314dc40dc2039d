// The marlit tool as people and scripts meet it: command lines it does not
// understand, help, getenv's output, the demo.
#include "tool.h"

namespace marlit::tool_test {
namespace {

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
    // An export's help names its parameters as the header does.
    const Outcome r = marlit({"call", "QK_itoa", "--help"});
    EXPECT_NE(r.out.find("usage: marlit call QK_itoa value [buf] radix [--json]\n\n"
                         "char *QK_itoa(int32_t value, char *buf, int32_t radix)    "
                         "(ordinal 7, family radix)\n"),
              std::string::npos)
        << r.out;
}

TEST_F(ToolTest, GetenvPrintsValuesAndReportsMissingNames) {
    Outcome r = marlit({"getenv", "LOG_LEVEL", "data_dir", "EMPTY"}, kSample);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "info\n/var/lib/quorlane\n\n");
    r = marlit({"getenv", "NOPE", "LOG_LEVEL", "RETRIES", "HOME_TEMPLATE"}, kSample);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "info\n");
    // A value of another type is not "no value": the message says what it is.
    EXPECT_EQ(r.err, "marlit: NOPE: no value in " + kSample +
                         "\nmarlit: RETRIES: a REG_DWORD value in " + kSample +
                         ", not a string (getenv answers REG_SZ values only)\n" +
                         "marlit: HOME_TEMPLATE: a REG_EXPAND_SZ value in " + kSample +
                         ", not a string (getenv answers REG_SZ values only)\n");
    r = marlit({"getenv", "LOG_LEVEL"}, path("absent.reg"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "marlit: LOG_LEVEL: no value in " + path("absent.reg") + "\n");
}

// The library's text is Windows-1252 (or UTF-8 with MARLIT_CODEPAGE=65001):
// a terminal sees it in its own encoding, --raw the library's bytes, and what
// the code page could not hold stays the library's '?'.
TEST_F(ToolTest, GetenvShowsValuesInTheTerminalsEncoding) {
    write_file(path("euro.reg"),
               "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n"
               "\"CITY\"=\"Z\xc3\xbcrich\"\n\"PRICE\"=\"9 \xe2\x82\xac\"\n"
               "\"GREEK\"=\"\xce\xb1\"\n");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> environment;
        std::string out;
    };
    const Case cases[] = {
        {{"getenv", "CITY", "PRICE", "GREEK"}, {}, "Z\xfcrich\n9 \x80\n?\n"},  // C locale: bytes
        {{"getenv", "CITY", "PRICE", "GREEK"},
         {{"LC_ALL", "C.UTF-8"}},
         "Z\xc3\xbcrich\n9 \xe2\x82\xac\n?\n"},
        {{"getenv", "--raw", "CITY", "PRICE"}, {{"LC_ALL", "C.UTF-8"}}, "Z\xfcrich\n9 \x80\n"},
        {{"getenv", "CITY", "GREEK"},
         {{"LC_ALL", "C.UTF-8"}, {"MARLIT_CODEPAGE", "65001"}},
         "Z\xc3\xbcrich\n\xce\xb1\n"},
    };
    for (const Case &c : cases) {
        const Outcome r = marlit(c.args, path("euro.reg"), "", {c.environment, ""});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[1] << " " << c.environment.size();
    }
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
}  // namespace marlit::tool_test
