// marlit.exe as a Windows user runs it (under Wine here): exports, calls and
// the report of a call that runs past its argument, getenv from the system's
// registry in the view of the tool's width, the reg commands on .reg files,
// arguments that are no ANSI text, and JSON read back.
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>

#include "tool.h"

namespace marlit::tool_test {
namespace {

constexpr bool kWin64 = sizeof(void *) == 8;
// The view the DLL, and so the tool, reads; and the other one.
constexpr const char *kView = kWin64 ? "/reg:64" : "/reg:32";
constexpr const char *kOtherView = kWin64 ? "/reg:32" : "/reg:64";
constexpr const char *kKey = R"(HKLM\SOFTWARE\Quorlane\Environment)";
std::string registry() {
    return std::string(R"(HKEY_LOCAL_MACHINE\SOFTWARE\Quorlane\Environment)") +
           (kWin64 ? " (64-bit view)" : " (32-bit view)");
}

// Text that is no ASCII: in code page 1252, and beyond it.
constexpr const char *kGrosse = "Gr\u00f6\u00dfe";
constexpr const char *kZurich = "Z\u00fcrich";
constexpr const char *kZurichOmega = "Z\u00fcrich-\u03a9";
constexpr const char *kZloty = "Z\u0142oty";

std::wstring wide(const std::string &utf8) {
    std::wstring out(utf8.size(), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                      out.data(), static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(std::max(n, 0)));
    return out;
}

TEST_F(ToolTest, WindowsExportsVersionAndJson) {
    Outcome r = marlit({"exports"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out), 76);
    // Standard output takes the bytes as they are: no CR before a line end.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
              " 1  timers        void QKTimer_Init(QKTimer *)\n");

    r = marlit({"exports", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::optional<Json> doc = parse_json(r.out);
    ASSERT_TRUE(doc) << r.out;
    EXPECT_EQ((*doc)["exports"].items.size(), 76U);
    EXPECT_EQ((*doc)["exports"][6]["declaration"].text,
              "char *QK_itoa(int32_t value, char *buf, int32_t radix)");

    r = marlit({"--version"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "marlit " MARLIT_VERSION "\nlibrary " MARLIT_VERSION ".0 " +
                         host_path(MARLIT_LIBRARY) + "\nregistry " + registry() +
                         "\nCopyright (c) 2026 Quorlane. All rights reserved.\n"
                         "Licence: the Quorlane product's licence agreement; no other licence is "
                         "granted.\n");
}

TEST_F(ToolTest, WindowsCallsShowResultsAndReportOverruns) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string shows;  // the start of standard output, or all of standard error
    };
    const std::vector<Case> cases = {
        {{"QK_itoa", "-255", "16"}, 0, "result: argument 2 + 0: \"ffffff01\"\n"},
        {{"cstdlib_strtol", " -0x1Az", "16"},
         0,
         "result: -26 (0xffffffe6)\nend: argument 1 + 6: \"z\"\n"},
        {{"zent_qsort", "5", "3", "8", "1"}, 0, "sorted: 1 3 5 8\n"},
        {{"zent_qsort"}, 0, "sorted:\n0 comparisons\n"},
        // Wide text typed as UTF-8 reaches the call whole: three units.
        {{"extstdlib_wcslen", "h\u00e9\u20ac"}, 0, "result: 3 (0x3)\n"},
        {{"cstdlib_memset", "buf:16", "0", "17"},
         3,
         "marlit: cstdlib_memset went past the end of argument 1 (16 bytes)\n"},
        {{"cstdlib_strncpy", "buf:8", "x", "9"},
         3,
         "marlit: cstdlib_strncpy went past the end of argument 1 (8 bytes)\n"},
        {{"extstdlib_wcsncpy", "buf:2", "abc", "3"},
         3,
         "marlit: extstdlib_wcsncpy went past the end of argument 1 (4 bytes)\n"},
        {{"cstdlib_memcmp", "ab", "ab", "100"},
         3,
         "marlit: cstdlib_memcmp went past the end of argument 1 (3 bytes)\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"call"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = marlit(args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
        EXPECT_EQ(c.status == 0 ? r.out.substr(0, c.shows.size()) : r.err, c.shows) << c.args[0];
    }

    Outcome r = marlit({"call", "--json", "QK_itoa", "255", "buf:33", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::optional<Json> doc = parse_json(r.out);
    ASSERT_TRUE(doc) << r.out;
    EXPECT_EQ((*doc)["result"]["text"].text, "11111111");
    // What the library prints through the C runtime's standard output is
    // taken aside into the document. (Where uintptr_t is uint32_t, on win32,
    // the unused words are plain numbers that must be given.)
    r = marlit({"call", "--json", "dbg_printf_", "0", "0", "0", "n=%d\\n", "7"});
    ASSERT_EQ(r.status, 0) << r.err;
    doc = parse_json(r.out);
    ASSERT_TRUE(doc) << r.out;
    EXPECT_EQ((*doc)["output"].text, "n=7\n");
    EXPECT_EQ((*doc)["result"]["value"].number, 4);
}

// Values written with reg.exe, as a user writes them, in one view or the
// other; the fixture removes them from both.
class WindowsRegistryTest : public ToolTest {
protected:
    void TearDown() override {
        for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
            HKEY key = nullptr;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorlane\\Environment", 0,
                              KEY_SET_VALUE | view, &key) != ERROR_SUCCESS) {
                continue;
            }
            for (const std::string &name : written_) (void)RegDeleteValueW(key, wide(name).c_str());
            (void)RegCloseKey(key);
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorlane", 0, KEY_ALL_ACCESS | view,
                              &key) == ERROR_SUCCESS) {
                (void)RegDeleteTreeW(key, kScratch);
                (void)RegCloseKey(key);
            }
        }
        ToolTest::TearDown();
    }

    void reg_add(const char *view, const std::string &name, const char *type,
                 const std::string &data) {
        written_.push_back(name);
        const Outcome r =
            run("reg.exe", {"add", kKey, "/v", name, "/t", type, "/d", data, "/f", view});
        ASSERT_EQ(r.status, 0) << "reg.exe add " << name << ": " << r.out << r.err;
    }

    std::vector<std::string> written_;
    // A key of the test's own below SOFTWARE\Quorlane, in either view.
    static constexpr const wchar_t *kScratch = L"MarlitToolExport";
};

// The test runs in the tool's view, its own width's: what it finds there
// with plain calls is what the tool and the DLL find.
std::optional<std::pair<DWORD, std::vector<uint8_t>>> stored(const wchar_t *key,
                                                             const wchar_t *name, REGSAM view = 0) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE | view, &k) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD type = 0;
    std::vector<uint8_t> data(4096);
    auto size = static_cast<DWORD>(data.size());
    const LONG found = RegQueryValueExW(k, name, nullptr, &type, data.data(), &size);
    (void)RegCloseKey(k);
    if (found != ERROR_SUCCESS) return std::nullopt;
    data.resize(size);
    return std::pair(type, data);
}

std::vector<uint8_t> utf16_bytes(const std::wstring &text) {
    std::vector<uint8_t> out;
    for (const wchar_t u : text + L'\0') {
        out.push_back(static_cast<uint8_t>(u & 0xFFU));
        out.push_back(static_cast<uint8_t>(u >> 8U));
    }
    return out;
}

TEST_F(WindowsRegistryTest, GetenvReadsTheSystemRegistryInTheToolsView) {
    if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 1252";
    reg_add(kView, "MARLIT_TOOL_CITY", "REG_SZ", kZurich);
    reg_add(kView, "MARLIT_TOOL_RETRIES", "REG_DWORD", "3");
    reg_add(kView, std::string("MARLIT_TOOL_") + kGrosse, "REG_SZ", "big");
    reg_add(kOtherView, "MARLIT_TOOL_ELSEWHERE", "REG_SZ", "the other view");

    // Without a console the library's bytes pass as they are: 1252 text.
    Outcome r = marlit({"getenv", "MARLIT_TOOL_CITY", "marlit_tool_city"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Z\xfcrich\nZ\xfcrich\n");
    // MARLIT_CODEPAGE belongs to the Linux library: the DLL's code page is the system's.
    r = marlit({"getenv", "MARLIT_TOOL_CITY"}, "", "", {{{"MARLIT_CODEPAGE", "65001"}}, ""});
    EXPECT_EQ(r.out, "Z\xfcrich\n");
    // A typed name is asked for in the library's code page; one it cannot
    // hold is refused.
    r = marlit({"getenv", std::string("marlit_tool_") + kGrosse});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "big\n");
    r = marlit({"getenv", kZloty});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "marlit: the library's code page cannot hold the name '" +
                         std::string(kZloty) + "'\n");

    r = marlit({"getenv", "MARLIT_TOOL_RETRIES", "MARLIT_TOOL_ELSEWHERE"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "marlit: MARLIT_TOOL_RETRIES: a REG_DWORD value in " + registry() +
                         ", not a string (getenv answers REG_SZ values only)\n"
                         "marlit: MARLIT_TOOL_ELSEWHERE: no value in " +
                         registry() + "\n");

    r = marlit({"getenv", "--json", "MARLIT_TOOL_CITY", "MARLIT_TOOL_RETRIES"});
    EXPECT_EQ(r.status, 1);
    const std::optional<Json> doc = parse_json(r.out);
    ASSERT_TRUE(doc) << r.out;
    EXPECT_EQ((*doc)["registry"].text, registry());
    EXPECT_EQ((*doc)["values"][0]["value"].text, kZurich);
    EXPECT_TRUE((*doc)["values"][1]["value"].is_null());
    EXPECT_EQ((*doc)["values"][1]["type"].text, "REG_DWORD");
}

// Without FILE, export reads and import sets the system's registry in the
// tool's view, as reg.exe does: values written with reg.exe, exported,
// imported into a clean key, and read back through the DLL's getenv.
TEST_F(WindowsRegistryTest, RegExportAndImportWorkOnTheSystemRegistryInTheToolsView) {
    if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 1252";
    const wchar_t *environment = L"SOFTWARE\\Quorlane\\Environment";
    reg_add(kView, "MARLIT_TOOL_EXPORTED", "REG_SZ", kZurich);
    reg_add(kView, "MARLIT_TOOL_EXPORTED_COUNT", "REG_DWORD", "42");
    reg_add(kView, "MARLIT_TOOL_EXPORTED_PATH", "REG_EXPAND_SZ", "%TEMP%\\x");
    reg_add(kOtherView, "MARLIT_TOOL_OTHER_VIEW", "REG_SZ", "the other view");

    Outcome r = marlit({"reg", "export", path("env.reg")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string exported = read_file(path("env.reg"));
    for (const std::string &line : {
             std::string("Windows Registry Editor Version 5.00\n\n"
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n"),
             "\n\"MARLIT_TOOL_EXPORTED\"=\"" + std::string(kZurich) + "\"\n",
             std::string("\n\"MARLIT_TOOL_EXPORTED_COUNT\"=dword:0000002a\n"),
             std::string("\n\"MARLIT_TOOL_EXPORTED_PATH\"=hex(2):25,00,54,00,45,00,4d,00,50,00,"
                         "25,00,5c,00,\\\n  78,00,00,00\n"),
         }) {
        EXPECT_NE(exported.find(line), std::string::npos) << line << "\nin\n" << exported;
    }
    EXPECT_EQ(exported.find("MARLIT_TOOL_OTHER_VIEW"), std::string::npos) << exported;

    // Into a clean key: the environment key of the tool's view is gone.
    (void)RegDeleteTreeW(HKEY_LOCAL_MACHINE, environment);
    (void)RegDeleteKeyW(HKEY_LOCAL_MACHINE, environment);
    ASSERT_FALSE(stored(environment, L"MARLIT_TOOL_EXPORTED"));
    // A malformed file changes nothing, not even its first values.
    write_file(path("bad.reg"),
               "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\n"
               "\"MARLIT_TOOL_EXPORTED\"=\"v\"\n\"X\"=oops\n");
    r = marlit({"reg", "import", path("bad.reg")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              path("bad.reg") + ":4:9: error: unknown value type\n  \"X\"=oops\n          ^\n");
    EXPECT_FALSE(stored(environment, L"MARLIT_TOOL_EXPORTED"));

    r = marlit({"reg", "import", path("env.reg")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = marlit({"getenv", "MARLIT_TOOL_EXPORTED"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Z\xfcrich\n");
    EXPECT_EQ(stored(environment, L"MARLIT_TOOL_EXPORTED_COUNT"),
              std::pair(DWORD{REG_DWORD}, std::vector<uint8_t>{42, 0, 0, 0}));
    EXPECT_EQ(stored(environment, L"MARLIT_TOOL_EXPORTED_PATH"),
              std::pair(DWORD{REG_EXPAND_SZ}, utf16_bytes(L"%TEMP%\\x")));
    const REGSAM other = kWin64 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    EXPECT_FALSE(stored(environment, L"MARLIT_TOOL_EXPORTED", other));

    // The UTF-16 export holds the same values.
    r = marlit({"reg", "export", "--utf16", path("wide.reg")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("wide.reg")).substr(0, 4), std::string("\xFF\xFEW\0", 4));
    EXPECT_EQ(marlit({"reg", "list", path("wide.reg")}).out,
              marlit({"reg", "list", path("env.reg")}).out);
}

// A key and the keys below it, an empty one too, go out and come back the
// same; keys under another root than HKEY_LOCAL_MACHINE are refused before
// anything changes.
TEST_F(WindowsRegistryTest, RegExportCarriesTheKeysBelowAndImportRefusesOtherRoots) {
    const std::wstring scratch = std::wstring(LR"(SOFTWARE\Quorlane\)") + kScratch;
    const std::string key = R"(HKLM\SOFTWARE\Quorlane\MarlitToolExport)";
    for (const std::wstring &k : {scratch, scratch + L"\\Inner", scratch + L"\\Inner\\Deeper"}) {
        HKEY h = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, k.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        const std::vector<uint8_t> one = utf16_bytes(L"1");
        const DWORD two = 2;
        if (k == scratch) {
            ASSERT_EQ(RegSetValueExW(h, L"A", 0, REG_SZ, one.data(), one.size()), ERROR_SUCCESS);
        } else if (k.ends_with(L"Inner")) {
            ASSERT_EQ(RegSetValueExW(h, L"B", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&two),
                                     sizeof two),
                      ERROR_SUCCESS);
        }
        (void)RegCloseKey(h);
    }
    const std::string tree =
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\MarlitToolExport]\n\"A\"=\"1\"\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\MarlitToolExport\\Inner]\n"
        "\"B\"=dword:00000002\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\MarlitToolExport\\Inner\\Deeper]\n\n";
    Outcome r = marlit({"reg", "export", "--key", key, path("tree.reg")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("tree.reg")), tree);
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, scratch.c_str()), ERROR_SUCCESS);
    (void)RegDeleteKeyW(HKEY_LOCAL_MACHINE, scratch.c_str());
    r = marlit({"reg", "import", path("tree.reg")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = marlit({"reg", "export", "--key", key, path("again.reg")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("again.reg")), tree);

    write_file(path("mixed.reg"),
               "Windows Registry Editor Version 5.00\n\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\MarlitToolExport]\n\"NEW\"=\"v\"\n\n"
               "[HKEY_CURRENT_USER\\Software\\Quorlane]\n\"NEW\"=\"v\"\n");
    const std::string other_root =
        ": the system's registry is reached under HKEY_LOCAL_MACHINE only, where the library "
        "reads it\n";
    struct Refusal {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Refusal> refused = {
        {{"reg", "export", "--key", key + "\\None", path("none.reg")},
         "marlit: HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\MarlitToolExport\\None: no such key in "
         "the system's registry\n"},
        {{"reg", "export", "--key", "HKCU\\Software", path("none.reg")},
         "marlit: HKEY_CURRENT_USER\\Software" + other_root},
        {{"reg", "import", path("mixed.reg")},
         "marlit: HKEY_CURRENT_USER\\Software\\Quorlane" + other_root},
    };
    for (const Refusal &c : refused) {
        r = marlit(c.args);
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
    }
    EXPECT_FALSE(stored(scratch.c_str(), L"NEW"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(path("none.reg"))));
}

// A file with CR LF line ends, comments and another key, at a path that is
// no ASCII: each edit changes the one value's line and keeps every other byte.
TEST_F(ToolTest, WindowsRegCommandsEditFilesByteForByte) {
    const std::string file = path("r\u00e9gistre.reg");
    const std::string head =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "; keep this comment\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"
        "\"LEVEL\"=\"other key\"\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\r\n";
    write_file(file, head + "\"LEVEL\"=\"info\"\r\n\"RETRIES\"=dword:00000003\r\n");

    Outcome r = marlit({"reg", "set", "LEVEL", "debug", file});
    EXPECT_EQ(r.status, 0) << r.err;
    // Beyond the ANSI code page: the name and value reach the file whole.
    r = marlit({"reg", "set", kGrosse, kZurichOmega, file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file), head + "\"LEVEL\"=\"debug\"\r\n\"RETRIES\"=dword:00000003\r\n\"" +
                                   kGrosse + "\"=\"" + kZurichOmega + "\"\r\n");
    r = marlit({"reg", "list", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"" + std::string(kZurichOmega) + "\""), std::string::npos) << r.out;
    r = marlit({"reg", "unset", "level", file});
    EXPECT_EQ(r.status, 0) << r.err;
    r = marlit({"reg", "check", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              file + ": ok, 2 values in HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment\n");
    // Neither the temporary file nor the lock file stays.
    EXPECT_EQ(folder(), (std::vector<std::string>{"r\u00e9gistre.reg"}));

    // The DLL reads no file: without FILE the commands say so, and a device
    // or a folder is refused at once.
    struct Refusal {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string not_a_file =
        "marlit: " + registry() + " is the system's registry, not a file";
    const std::vector<Refusal> refused = {
        {{"reg", "list"}, 2, not_a_file},
        {{"reg", "set", "A", "b"}, 2, not_a_file},
        {{"reg", "check", "NUL"}, 1, "marlit: NUL: not a regular file\n"},
        {{"reg", "check", dir_}, 1, "marlit: " + dir_ + ": not a regular file\n"},
        {{"reg", "set", "A", "b", "NUL"}, 1, "marlit: NUL: not a regular file\n"},
        {{"reg", "set", "A", "b", dir_}, 1, "marlit: " + dir_ + ": not a regular file\n"},
    };
    for (const Refusal &c : refused) {
        r = marlit(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.args.back();
    }
    // Nothing was made beside the device or in the folder's parent.
    EXPECT_EQ(folder(), (std::vector<std::string>{"r\u00e9gistre.reg"}));
}

// An edit that was killed leaves its lock file and its temporary file (a
// read-only one, say); the next edit takes both over and leaves neither.
TEST_F(ToolTest, WindowsAnEditTakesOverWhatAKilledOneLeft) {
    const std::string file = path("left.reg");
    const std::string head =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\r\n";
    write_file(file, head + "\"LEVEL\"=\"info\"\r\n");
    write_file(path(".left.reg.marlit-lock"), "");
    write_file(path(".left.reg.marlit-edit"), "half an edit");
    ASSERT_NE(
        SetFileAttributesW(wide(path(".left.reg.marlit-edit")).c_str(), FILE_ATTRIBUTE_READONLY),
        FALSE);

    const Outcome r = marlit({"reg", "set", "LEVEL", "debug", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file), head + "\"LEVEL\"=\"debug\"\r\n");
    EXPECT_EQ(folder(), (std::vector<std::string>{"left.reg"}));
}

// Editors started together each get their turn: none of their names is lost.
TEST_F(ToolTest, WindowsConcurrentEditsTakeTurns) {
    const std::string file = path("shared.reg");
    constexpr int kEditors = 12;
    std::vector<Outcome> results(kEditors);
    std::vector<std::thread> editors;
    editors.reserve(kEditors);
    for (int i = 0; i < kEditors; ++i) {
        editors.emplace_back([&, i] {
            results[i] =
                marlit({"reg", "set", "NAME" + std::to_string(i), std::to_string(i), file});
        });
    }
    for (std::thread &t : editors) t.join();
    for (const Outcome &r : results) EXPECT_EQ(r.status, 0) << r.err;
    const Outcome r = marlit({"reg", "list", file});
    EXPECT_EQ(lines(r.out), kEditors) << r.out;
    EXPECT_EQ(folder(), (std::vector<std::string>{"shared.reg"}));
}

TEST_F(ToolTest, WindowsDemoSaysItReadsTheSystemRegistry) {
    const Outcome r = marlit({"demo"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string &piece : {
             "getenv answers from the system's registry, not from a file:\n  " + registry(),
             std::string("getenv(\"DATA_DIR\")"),
             // The library's text files have CR LF line ends here.
             std::string(R"(read back: "sorted: 7 values\r\ndone\r\n")"),
             std::string("wce__wremove(path) = 0, and again = 1"),
             std::string("$ marlit call QK_itoa -255 16"),
         }) {
        EXPECT_NE(r.out.find(piece), std::string::npos) << piece << "\n" << r.out;
    }
}

}  // namespace
}  // namespace marlit::tool_test
