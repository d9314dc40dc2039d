// marlit exports and marlit call: the export table with its signatures, calls
// with their results, buffers and slots, sorts with their comparisons, and
// calls that go wrong.
#include <random>
#include <sstream>

#include "tool.h"

namespace marlit::tool_test {
namespace {

TEST_F(ToolTest, ExportsFollowTheExportTableWithCSignatures) {
    const Outcome r = marlit({"exports"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out), 76);
    std::istringstream in(r.out);
    std::string line;
    int ordinal = 0;
// Each table entry expands to code that reads the next output line and checks its number, family
// and name. The tool must therefore print the exports in the order of the table, or every later
// line is compared with the wrong entry.
#define MARLIT_EXPORT(number, name, family)                           \
    std::getline(in, line);                                           \
    EXPECT_EQ(std::stoi(line), number) << line;                       \
    EXPECT_NE(line.find(" " #family " "), std::string::npos) << line; \
    EXPECT_NE(line.find(#name "("), std::string::npos) << line;       \
    ++ordinal;
#include "frame/exports.inc"
#undef MARLIT_EXPORT
    // Counts the table entries, while the check above counted the printed lines; together they
    // catch an export missing from either side.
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
    // A pointer result is printed as an argument number plus an offset, so the expected text does
    // not depend on addresses.
    struct Case {
        std::vector<std::string> args;
        std::string expected;  // the whole standard output
    };
    // Some rows follow from arithmetic. -255 in radix 16 is 4294967296 - 255 = 0xffffff01. In "
    // -0x1Az" the two spaces, the sign, "0x" and "1A" take 7 characters, so the end slot points at
    // "z", and -0x1A is -26. "all four" runs into "result" because the tool adds no newline after
    // a call's own output. With the buffer left out, QK_itoa still counts it as argument 2.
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
        {{"zent_qsort"}, "sorted:\n0 comparisons\n"},  // an empty array is copied from nowhere
        {{"zent_bsearch", "4", "1", "2", "3", "5"},
         "result: null (no element equals 4)\n3 comparisons\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"call"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = marlit(args);
        EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        // This export returns a storage address that can differ between runs, so only the fixed
        // parts of its output are matched and its empty expected string is not used.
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
    // The leading newline requires the summary to start its own line after the trace.
    EXPECT_NE(r.out.find("\nsorted: 1 2 3 5 7 8 9\n28 comparisons\n"), std::string::npos) << r.out;
    // Without --trace the summary must be the same, with the same count, so tracing may not change
    // how the sort runs.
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
        // With --json, a document that says so as well.
        args.push_back("--json");
        const Outcome j = marlit(args);
        EXPECT_EQ(j.status, 3) << c.args[0];
        EXPECT_EQ(j.err, r.err);
        const std::optional<Json> doc = parse_json(j.out);
        ASSERT_TRUE(doc) << j.out;
        EXPECT_EQ((*doc)["export"].text, c.args[0]);
        EXPECT_NE((*doc)["fault"].text.find(c.message), std::string::npos) << j.out;
        EXPECT_FALSE(doc->has("result")) << j.out;
    }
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
        // The names come from the tool, so an export added later is drawn without a change here,
        // apart from the count below.
        const Outcome r = marlit({"exports", "--names"});
        std::istringstream in(r.out);
        for (std::string n; std::getline(in, n);) names.push_back(n);
    }
    // Must stop the test on failure, because the loop takes a remainder by names.size(), which may
    // not be 0.
    ASSERT_EQ(names.size(), 76U);
    // Mixes values at and beyond the 32-bit limits with incomplete escapes, formats without
    // arguments, good and malformed buffer forms, bytes that are not UTF-8, and words that look
    // like options.
    const std::vector<std::string> pieces = {
        "0",           "-1",          "1",          "7",     "16",  "300",     "4294967295",
        "0x7fffffff",  "-2147483648", "'a'",        "x",     "abc", "%d",      "%s",
        "%%",          "%5.2x",       "%",          "\\x00", "\\",  "\\u00e9", "buf:1",
        "buf:3:ab",    "buf:300",     "buf:",       "",      "--",  "--help",  "\xff\xfe",
        "hello world", "--trace",     "99999999999"};
    std::mt19937 random(76);
    for (int round = 0; round < 600; ++round) {
        const std::string &name = names[random() % names.size()];
        // A skipped name still uses up its round, so somewhat fewer than 600 calls are made.
        if (name == "wce__wremove" || name == "dbg_fopen_") continue;
        std::vector<std::string> args{"call", name};
        const auto count = random() % 7;
        for (size_t i = 0; i < count; ++i) args.push_back(pieces[random() % pieces.size()]);
        const Outcome r = marlit(args, "", dir_);
        // Joins the arguments for the failure message, so that a failing random call can be
        // repeated by hand.
        std::string shown;
        for (const std::string &a : args) shown += a + " ";
        EXPECT_TRUE(r.status >= 0 && r.status <= 3) << shown << "-> " << r.status << r.err;
        if (r.status == 2) {
            EXPECT_EQ(lines(r.err), 1) << shown << r.err;
        }
    }
}

// Every argument error names the export, the argument's position and its
// parameter, so that a person sees where the text went.
TEST_F(ToolTest, ArgumentErrorsNameTheExportThePositionAndTheParameter) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Positions follow the full parameter list, even where leading arguments are left out. In
    // dbg_printf_ the format is argument 4 after three integers, so the first value it formats is
    // argument 5. Array elements count from 1 inside their argument, unlike the a[0] of the sort
    // trace: "z" in the last row is element 2.
    const Case cases[] = {
        {{"QK_itoa", "255", "2", "buf:4"},
         "QK_itoa argument 3 (radix): not a 32-bit number: 'buf:4'"},
        {{"QK_itoa", "1", "2", "3", "4"},
         "QK_itoa takes 3 arguments (value [buf] radix) or 2, not 4"},
        {{"cstdlib_strlen", "bad\\q"}, "cstdlib_strlen argument 1 (s): unknown escape in 'bad\\q'"},
        {{"cstdlib_memset", "buf:0", "1", "1"}, "cstdlib_memset argument 1 (dst): bad buffer size"},
        {{"dbg_printf_", "%d", "x"}, "dbg_printf_ argument 5: not a 32-bit number: 'x'"},
        {{"dbg_printf_", "%f", "1"}, "dbg_printf_ argument 4 (format): the tool passes only"},
        {{"zent_qsort", "a", "b", "c"},
         "zent_qsort argument 1 (base), element 1: not a 32-bit integer: 'a'"},
        {{"zent_bsearch", "k", "1"}, "zent_bsearch argument 1 (key): not a 32-bit integer: 'k'"},
        {{"zent_bsearch", "1", "2", "z"},
         "zent_bsearch argument 2 (base), element 2: not a 32-bit integer: 'z'"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"call"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = marlit(args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        // Tests for a prefix, so a row may give only the start of a message; the program name in
        // front is required.
        EXPECT_EQ(r.err.rfind("marlit: " + c.err, 0), 0U) << r.err;
    }
}

// The words of a shell command line, as sh reads them.
std::vector<std::string> shell_words(const std::string &line, const std::string &dir) {
    // The line is pasted unquoted, so sh itself splits it and removes the quotes. Each word is
    // printed with a zero byte behind it, which no shell word can contain, so spaces and newlines
    // inside words survive.
    write_file(dir + "/words.sh", "for a in " + line + "; do printf '%s\\0' \"$a\"; done\n");
    FILE *p = popen(("sh '" + dir + "/words.sh'").c_str(), "r");
    std::string out;
    char chunk[256];
    // If popen fails the loop is skipped and the result is an empty list. The chunk has no
    // terminator, so it is appended by its length, which also keeps the zero bytes.
    for (size_t n; p != nullptr && (n = fread(chunk, 1, sizeof chunk, p)) > 0;)
        out.append(chunk, n);
    if (p != nullptr) pclose(p);
    std::vector<std::string> words;
    // Each zero byte ends a word, so empty words are kept: "x", zero, zero gives "x" and "". Text
    // without a closing zero is dropped.
    for (size_t at = 0, end; (end = out.find('\0', at)) != std::string::npos; at = end + 1) {
        words.push_back(out.substr(at, end - at));
    }
    return words;
}

// Each export's help names its parameters as the header does and ends with
// an example, which runs, as text and as JSON.
TEST_F(ToolTest, EveryExportsHelpNamesItsParametersAndItsExampleRuns) {
    const std::optional<Json> doc = parse_json(marlit({"exports", "--json"}).out);
    // Stops here if the output is not JSON, since the lines below dereference doc.
    ASSERT_TRUE(doc);
    ASSERT_EQ((*doc)["exports"].items.size(), 76U);
    for (const Json &e : (*doc)["exports"].items) {
        const std::string name = e["name"].text;
        const Outcome help = marlit({"call", name, "--help"});
        ASSERT_EQ(help.status, 0) << name;
        EXPECT_NE(help.out.find("\n" + e["declaration"].text + "    (ordinal "), std::string::npos)
            << help.out;
        for (const Json &p : e["params"].items) {
            // The spaces on both sides keep a short parameter name from matching inside a longer
            // one.
            EXPECT_NE(help.out.find("  " + p["name"].text + " "), std::string::npos)
                << name << ": " << p["name"].text;
        }
        const std::string intro = "\nexample: marlit call " + name;
        const size_t at = help.out.find(intro);
        ASSERT_NE(at, std::string::npos) << help.out;
        std::string line = help.out.substr(at + intro.size());
        // Keeps what follows the export's name on the example line. For an example without
        // arguments this is empty, and the shell loop then yields no words.
        line = line.substr(0, line.find('\n'));
        std::vector<std::string> args{"call", name};
        for (const std::string &w : shell_words(line, dir_)) args.push_back(w);
        const Outcome text = marlit(args, kSample, dir_);
        EXPECT_EQ(text.status, 0) << name << line << ": " << text.err;
        // The same example runs a second time in the same folder, so it must still succeed after
        // whatever its first run left there.
        args.emplace_back("--json");
        const Outcome json = marlit(args, kSample, dir_);
        EXPECT_EQ(json.status, 0) << name << line << ": " << json.err;
        const std::optional<Json> outcome = parse_json(json.out);
        ASSERT_TRUE(outcome) << json.out;
        // Confirms that the JSON describes the export that was called, not merely that it parses.
        EXPECT_EQ((*outcome)["export"].text, name);
    }
}

}  // namespace
}  // namespace marlit::tool_test
