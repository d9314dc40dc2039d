// The marlit tool as people and scripts meet it: command lines it does not
// understand, help, getenv's output, the demo.
#include <sstream>

#include "tool.h"

namespace marlit::tool_test {
namespace {

// These tests check the tool's general behaviour through marlit: usage errors, help, version,
// getenv, the demo, JSON output and the bash completion script. Many are tables of command lines
// run in a loop, with the arguments or the output attached to a failure so that the row can be
// told. Status 2 stands for a command line the tool rejects, 1 for a request that failed at least
// in part, and 0 for success. JSON answers go through parse_json and are checked member by member,
// not as text.
TEST_F(ToolTest, CommandLinesTheToolDoesNotUnderstandExitWithTwo) {
    // Some rows sit on a limit: 4294967296 is 2^32, one more than 32 bits hold; buf:0 is a buffer
    // without room; toolong has 7 characters for a buffer of 2. The printf rows have a conversion
    // the tool refuses or too few arguments.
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
        // The run starts in the empty temporary folder, so relative names such as a and b do not
        // meet files of the machine.
        const Outcome r = marlit(args, "", dir_);
        std::string shown;
        for (const std::string &a : args) shown += a + " ";
        EXPECT_EQ(r.status, 2) << shown << r.err;
        EXPECT_EQ(r.out, "") << shown;
        if (args.empty()) {
            // The list of commands, on standard error: standard output is for answers.
            EXPECT_EQ(r.err.rfind("usage: marlit COMMAND", 0), 0U) << r.err;
        } else {
            // A mistake gets exactly one line on standard error; the full usage text is kept for
            // the run without arguments.
            EXPECT_EQ(lines(r.err), 1) << shown << r.err;
            EXPECT_EQ(r.err.rfind("marlit: ", 0), 0U) << shown << r.err;
        }
    }
}

TEST_F(ToolTest, SlipsOfTheKeyboardGetASuggestion) {
    struct Case {
        std::vector<std::string> args;
        std::string suggestion;  // empty: none is near enough
    };
    // The rows with a suggestion drop a letter or swap two. strlen lacks the whole eight-character
    // prefix of cstdlib_strlen, which is too far for a guess.
    const Case cases[] = {
        {{"expots"}, "; did you mean 'exports'?"},
        {{"gtenv", "X"}, "; did you mean 'getenv'?"},
        {{"call", "cstdlib_strln", "x"}, "; did you mean 'cstdlib_strlen'?"},
        {{"call", "QK_itoa", "1", "--jsno"}, "; did you mean '--json'?"},
        {{"reg", "chek"}, "; did you mean 'check'?"},
        {{"frobnicate"}, ""},
        {{"call", "strlen"}, ""},
    };
    for (const Case &c : cases) {
        const Outcome r = marlit(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        // A row without a suggestion must not get one at all, since a wrong hint is worse than
        // none.
        if (c.suggestion.empty()) {
            EXPECT_EQ(r.err.find("did you mean"), std::string::npos) << r.err;
        } else {
            EXPECT_NE(r.err.find(c.suggestion), std::string::npos) << r.err;
        }
    }
}

// What the library reports of itself: the version its file carries, which
// is the project's, and the registry file it reads.
TEST_F(ToolTest, VersionNamesTheToolTheLibraryAndTheRegistry) {
    // The first pass removes MARLIT_REGISTRY and expects the installed path; the second sets it
    // and expects the line to say where the path came from.
    for (const std::string &registry : {std::string(), kSample}) {
        for (const char *command : {"--version", "version"}) {
            const Outcome r = marlit({command}, registry);
            EXPECT_EQ(r.status, 0) << r.err;
            // A line that is missing leaves its string empty, so the comparison below fails and
            // the test does not hang or crash.
            std::istringstream in(r.out);
            std::string tool;
            std::string library;
            std::string file;
            std::getline(in, tool);
            std::getline(in, library);
            std::getline(in, file);
            EXPECT_EQ(tool, "marlit " MARLIT_VERSION);
            // The slash after the version requires an absolute library path, and the next check
            // requires the file name to carry the same version.
            EXPECT_EQ(library.rfind("library " MARLIT_LIBRARY_VERSION " /", 0), 0U) << library;
            EXPECT_TRUE(library.ends_with("/libmarlit_platform.so." MARLIT_LIBRARY_VERSION))
                << library;
            EXPECT_EQ(file, registry.empty() ? "registry " MARLIT_INSTALLED_REGISTRY
                                             : "registry " + kSample + " (from MARLIT_REGISTRY)");
        }
    }
}

// A full disk or a closed pipe is an error, not a silent success.
TEST_F(ToolTest, WriteErrorsOnStandardOutputExitWithOne) {
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"exports"},
             {"exports", "--json"},
             {"getenv", "LOG_LEVEL"},
             {"call", "QK_itoa", "1", "10"},
             {"help", "--man"},
         }) {
        // /dev/full can be opened but refuses each write with ENOSPC. Even the short answer of
        // QK_itoa has to fail, so output held in a buffer must be checked when it is flushed.
        // Standard error still goes to the pipe.
        const Outcome r = marlit(args, kSample, "", {{}, "/dev/full"});
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, "marlit: cannot write to standard output: No space left on device\n")
            << args[0];
    }
}

// Asked-for help is an answer: it goes to standard output with status 0. Two rows leave out
// required arguments, so --help must be handled before the arguments are counted.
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
    // EMPTY is set to an empty string, which prints as an empty line and counts as found. The
    // lower-case data_dir finds DATA_DIR.
    EXPECT_EQ(r.out, "info\n/var/lib/quorlane\n\n");
    r = marlit({"getenv", "NOPE", "LOG_LEVEL", "RETRIES", "HOME_TEMPLATE"}, kSample);
    // One name that has no string value makes the status 1, but the values that were found are
    // still printed.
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
    // A registry file that does not exist reads as one without values, whereas reg check reports
    // that it cannot be opened.
    EXPECT_EQ(r.err, "marlit: LOG_LEVEL: no value in " + path("absent.reg") + "\n");
}

// The library's text is Windows-1252 (or UTF-8 with MARLIT_CODEPAGE=65001):
// a terminal sees it in its own encoding, --raw the library's bytes, and what
// the code page could not hold stays the library's '?'.
TEST_F(ToolTest, GetenvShowsValuesInTheTerminalsEncoding) {
    // The file holds UTF-8 text. In Windows-1252 the u with diaeresis is the byte fc and the euro
    // sign 80, while the Greek alpha has no place there.
    write_file(path("euro.reg"),
               "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n"
               "\"CITY\"=\"Z\xc3\xbcrich\"\n\"PRICE\"=\"9 \xe2\x82\xac\"\n"
               "\"GREEK\"=\"\xce\xb1\"\n");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> environment;
        std::string out;
    };
    // The same names run under different settings. With the UTF-8 locale fc comes back as c3 bc,
    // but the alpha is already a question mark when the tool receives it. Only the 65001 code page
    // in the last row keeps it.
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
        // The row's variables are applied after the C locale that marlit sets, so its LC_ALL
        // replaces that one.
        const Outcome r = marlit(c.args, path("euro.reg"), "", {c.environment, ""});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[1] << " " << c.environment.size();
    }
}

// A name is asked for in the library's code page: typed under a UTF-8
// locale it is converted first, and one the code page cannot hold (or that
// is not text of the locale) is refused as a usage error.
TEST_F(ToolTest, GetenvAsksForTheTypedNameInTheLibrarysCodePage) {
    const std::string grosse = "Gr\u00f6\u00dfe";
    // The final e is written as \x65 because a hex escape takes in every hex digit that follows,
    // and e is one.
    const std::string grosse_1252 = "Gr\xf6\xdf\x65";
    const std::string zloty = "Z\u0142oty";
    write_file(path("names.reg"),
               "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n\"" + grosse +
                   "\"=\"big\"\n\"" + zloty + "\"=\"PLN\"\n");
    const std::pair<std::string, std::string> utf8{"LC_ALL", "C.UTF-8"};
    const std::pair<std::string, std::string> utf8_library{"MARLIT_CODEPAGE", "65001"};
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> environment;
        int status;
        std::string out;
    };
    // Upper-case O with diaeresis finds the lower-case one, so names match without regard to case
    // beyond ASCII too. The last row fails for another reason than the one above it: the byte f6
    // is not valid UTF-8, so the name is no text in that locale.
    const std::vector<Case> cases = {
        {grosse, {utf8}, 0, "big\n"},
        {"GR\u00d6\u00dfE", {utf8}, 0, "big\n"},
        {grosse, {utf8, utf8_library}, 0, "big\n"},
        // The C locale says nothing of the bytes: they are the library's own.
        {grosse_1252, {}, 0, "big\n"},
        {zloty, {utf8, utf8_library}, 0, "PLN\n"},
        {zloty, {utf8}, 2, ""},
        {grosse_1252, {utf8}, 2, ""},
    };
    for (const Case &c : cases) {
        const Outcome r = marlit({"getenv", c.name}, path("names.reg"), "", {c.environment, ""});
        EXPECT_EQ(r.status, c.status) << c.name << " " << c.environment.size() << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.name;
        // The message repeats the name byte for byte as it was typed, even when those bytes are
        // not valid in the locale.
        if (c.status == 2) {
            EXPECT_EQ(r.err,
                      "marlit: the library's code page cannot hold the name '" + c.name + "'\n");
        }
    }
}

TEST_F(ToolTest, DemoTakesTheTourOnTheSampleRegistry) {
    // MARLIT_REGISTRY is removed and the folder is empty, so the demo has to find its sample
    // registry without help from the test.
    const Outcome r = marlit({"demo"}, "", dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    // The pieces are looked for one by one, so their order is not checked. CITY appears twice,
    // once with the code page byte shown as an escape and once as UTF-8. For QK_itoa, -255 in 32
    // bits is 2^32 - 255, which is ffffff01. In the sorted list the index counts from 0, so a[5]
    // is 8.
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

// A step that fails is told, the tour goes on, and the tour's status is that
// of the failed step, not a mix of the steps' statuses.
TEST_F(ToolTest, DemoGoesOnAfterAFailedStepAndEndsWithItsStatus) {
    const Outcome r =
        marlit({"demo"}, "", dir_, {{{"TMPDIR", dir_ + "/no such folder"}}, "", -1, 0});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "marlit: mkdtemp: No such file or directory\n");
    EXPECT_NE(r.out.find("sorted: 1 2 3 5 7 8 9\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("read back:"), std::string::npos) << r.out;
}

// What --json prints reads back as JSON with the documented members.
TEST_F(ToolTest, JsonOutputReadsBack) {
    Outcome r = marlit({"exports", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::optional<Json> doc = parse_json(r.out);
    ASSERT_TRUE(doc) << r.out;
    const Json &exports = (*doc)["exports"];
    ASSERT_EQ(exports.items.size(), 76U);
    // Items count from 0 and ordinals from 1, so item 6 is ordinal 7.
    const Json &itoa = exports[6];
    EXPECT_EQ(itoa["ordinal"].number, 7);
    EXPECT_EQ(itoa["name"].text, "QK_itoa");
    EXPECT_EQ(itoa["family"].text, "radix");
    EXPECT_EQ(itoa["declaration"].text, "char *QK_itoa(int32_t value, char *buf, int32_t radix)");
    EXPECT_EQ(itoa["params"][1]["name"].text, "buf");
    EXPECT_EQ(itoa["params"][1]["type"].text, "char *");
    EXPECT_TRUE(exports[58]["variadic"].boolean) << exports[58]["name"].text;

    // UTF-8 whatever the locale and the library's code page; a missing value is
    // null, with its type when the name holds another kind of value.
    r = marlit({"getenv", "--json", "CITY", "RETRIES", "NOPE"}, kSample);
    EXPECT_EQ(r.status, 1);
    // With --json the names without a value are reported inside the document, while the plain form
    // writes a message for each to standard error.
    EXPECT_EQ(r.err, "");
    // The new document replaces the one that exports and itoa refer into, so neither may be used
    // from here on.
    doc = parse_json(r.out);
    ASSERT_TRUE(doc) << r.out;
    EXPECT_EQ((*doc)["registry"].text, kSample);
    const Json &values = (*doc)["values"];
    ASSERT_EQ(values.items.size(), 3U);
    EXPECT_EQ(values[0]["name"].text, "CITY");
    EXPECT_EQ(values[0]["value"].text, "Z\xc3\xbcrich");
    // A missing member also reads as null, so has is needed to show that the tool really wrote
    // one.
    EXPECT_TRUE(values[1]["value"].is_null() && values[1].has("value"));
    EXPECT_EQ(values[1]["type"].text, "REG_DWORD");
    EXPECT_TRUE(values[2]["value"].is_null());
    EXPECT_FALSE(values[2].has("type"));

    r = marlit({"call", "--json", "cstdlib_strtol", " -0x1Az", "16"});
    ASSERT_EQ(r.status, 0) << r.err;
    doc = parse_json(r.out);
    ASSERT_TRUE(doc) << r.out;
    EXPECT_EQ((*doc)["export"].text, "cstdlib_strtol");
    EXPECT_EQ((*doc)["result"]["type"].text, "int32_t");
    // Base 16 accepts the 0x prefix: 1A is 26, and the sign makes it -26. The space, the sign and
    // 0x1A are six characters, so the end pointer below has offset 6 and points at z.
    EXPECT_EQ((*doc)["result"]["value"].number, -26);
    const Json &end = (*doc)["arguments"][1];
    EXPECT_EQ(end["name"].text, "end");
    // This number counts arguments from 1: the end pointer points into the string that was passed
    // first.
    EXPECT_EQ(end["argument"].number, 1);
    EXPECT_EQ(end["offset"].number, 6);
    EXPECT_EQ(end["text"].text, "z");

    // What the export prints goes into the document, not around it.
    r = marlit({"call", "QK_itoa", "255", "buf:33", "2", "--json"});
    doc = parse_json(r.out);
    ASSERT_TRUE(doc) << r.out;
    EXPECT_EQ((*doc)["result"]["argument"].number, 2);
    // 255 in base 2 is eight ones. The 33 bytes would hold the longest 32-bit result, 32 digits,
    // and its terminator.
    EXPECT_EQ((*doc)["result"]["text"].text, "11111111");
    r = marlit({"call", "--json", "dbg_printf_", "%s=%d\\n", "n", "-7"});
    doc = parse_json(r.out);
    ASSERT_TRUE(doc) << r.out;
    EXPECT_EQ((*doc)["output"].text, "n=-7\n");
    // The tool turns the typed backslash and n into a line end, so the output is n, =, -, 7 and
    // the line end: 5 characters.
    EXPECT_EQ((*doc)["result"]["value"].number, 5);

    r = marlit({"call", "--json", "--trace", "zent_qsort", "3", "1", "2"});
    doc = parse_json(r.out);
    ASSERT_TRUE(doc) << r.out;
    ASSERT_EQ((*doc)["sorted"].items.size(), 3U);
    EXPECT_EQ((*doc)["sorted"][0].number, 1);
    // The number of comparisons depends on the sort, so the test only asks that the trace has one
    // entry for each one counted.
    EXPECT_EQ((*doc)["trace"].items.size(), static_cast<size_t>((*doc)["comparisons"].number));
    EXPECT_EQ((*doc)["trace"][0]["a"].text, "a[0]=3");
    r = marlit({"call", "--json", "zent_bsearch", "4", "1", "2", "3"});
    doc = parse_json(r.out);
    ASSERT_TRUE(doc) << r.out;
    // The first argument is the key and the others are the array. 4 is not among 1, 2 and 3, so
    // index must be present and null.
    EXPECT_EQ((*doc)["key"].number, 4);
    EXPECT_TRUE((*doc)["index"].is_null() && doc->has("index"));
}

// The completion script, as bash runs it: commands, export names, options
// and files, each where the table of commands says.
TEST_F(ToolTest, BashCompletesCommandsExportsOptionsAndFiles) {
    write_file(path("mine.reg"), "REGEDIT4\n");
    struct Case {
        std::string line;  // the words so far; the last one is being completed
        std::string words;
    };
    // Each prefix leaves a single candidate. The row with path("mi") relies on mine.reg, written
    // above, and expects the full path back.
    const Case cases[] = {
        {"marlit ex", "exports"},
        {"marlit call QK_i", "QK_itoa"},
        {"marlit call cstdlib_strsp", "cstdlib_strspn"},
        {"marlit call --j", "--json"},
        {"marlit reg s", "set"},
        {"marlit reg set NAME VALUE " + path("mi"), path("mine.reg")},
        {"marlit getenv --r", "--raw"},
        {"marlit help r", "reg"},
    };
    for (const Case &c : cases) {
        // Bash would fill COMP_WORDS and COMP_CWORD itself; the script does it by hand and calls
        // _marlit directly. For "marlit ex" there are two words, so COMP_CWORD is 1. The line is
        // not quoted, so that the shell splits it into words.
        write_file(
            path("complete.sh"),
            ". '" MARLIT_COMPLETION "'\nCOMP_WORDS=(" + c.line +
                ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n_marlit\necho \"${COMPREPLY[*]}\"\n");
        FILE *p = popen(("bash '" + path("complete.sh") + "'").c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char chunk[256];
        while (fgets(chunk, sizeof chunk, p) != nullptr) out += chunk;
        EXPECT_EQ(pclose(p), 0) << c.line;
        // The candidates are printed joined by spaces, so one too many fails the comparison as
        // well as a missing one.
        EXPECT_EQ(out, c.words + "\n") << c.line;
    }
}

}  // namespace
}  // namespace marlit::tool_test
