// marlit.exe trace under Wine, on portable.c: the same trace as on Linux
// line for line (ids, times and addresses aside), whether an export is called
// by name, by ordinal or through GetProcAddress, in each of the formats; a
// crash shows the calls up to it and ends the tool with the exception's code.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "portable_trace.h"
#include "tool.h"

namespace marlit::tool_test {
namespace {

using trace_test::comparable;
using trace_test::expected;
using trace_test::only;

const std::string kProgram = host_path(TRACED_PORTABLE);
const std::string kExpected = host_path(PORTABLE_TRACE);
const std::string kCrashExpected = host_path(PORTABLE_CRASH_TRACE);
constexpr int kExit = 3;  // portable's own exit status
constexpr auto kAccessViolation = static_cast<int>(EXCEPTION_ACCESS_VIOLATION);

class TraceWindowsTest : public ToolTest {
protected:
    // Under Wine a traced program that has ended may hold its trace file
    // open a moment longer, and the folder goes only once the file has:
    // its removal is tried again for up to two seconds.
    void TearDown() override {
        ToolTest::TearDown();
        const std::wstring dir(dir_.begin(), dir_.end());
        for (int i = 0; i < 100 && RemoveDirectoryW(dir.c_str()) == FALSE &&
                        GetLastError() != ERROR_FILE_NOT_FOUND;
             ++i) {
            Sleep(20);
        }
    }

    // marlit.exe trace OPTIONS -o FILE PROGRAM ARGS, and what FILE then holds.
    // Each run writes a file of its own: under Wine a program that has just
    // ended may hold its handle of the last one a moment longer.
    Outcome traced(std::vector<std::string> options, const std::vector<std::string> &args,
                   std::string *trace) {
        const std::string file = path("trace" + std::to_string(++runs_) + ".out");
        options.insert(options.begin(), "trace");
        options.insert(options.end(), {"-o", file, kProgram});
        options.insert(options.end(), args.begin(), args.end());
        Outcome r = marlit(options);
        *trace = read_file(file);
        return r;
    }
    int runs_ = 0;
};

TEST_F(TraceWindowsTest, ShowsTheSameTraceAsLinux) {
    const Outcome untraced = run(kProgram, {});
    std::string trace;
    const Outcome r = traced({}, {}, &trace);
    EXPECT_EQ(r.status, kExit) << r.err;
    EXPECT_EQ(comparable(trace), expected(kExpected)) << trace;
    // The program's own output is what it is untraced.
    EXPECT_EQ(r.out, untraced.out);
    EXPECT_EQ(untraced.status, kExit);
}

TEST_F(TraceWindowsTest, WritesToStandardErrorWithoutOutput) {
    const Outcome r = marlit({"trace", kProgram});
    EXPECT_EQ(r.status, kExit);
    EXPECT_EQ(comparable(r.err), expected(kExpected)) << r.err;
}

TEST_F(TraceWindowsTest, OnlyAndFamilyChooseTheExportsShown) {
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        // By ordinal, and by ordinal through GetProcAddress.
        {{"--only", "QK_atoi,QK_strnicmp"}, {"QK_atoi", "QK_strnicmp"}},
        // Through GetProcAddress by name and by ordinal.
        {{"--family", "caseless"}, {"QK_stricmp", "QK_strnicmp"}},
        // A sort with its comparisons; the variadic export.
        {{"--only", "zent_qsort,dbg_printf_"}, {"zent_qsort", "compare", "dbg_printf_"}},
    };
    for (const Case &c : cases) {
        std::string trace;
        const Outcome r = traced(c.options, {}, &trace);
        EXPECT_EQ(r.status, kExit) << c.options[1] << ": " << r.err;
        EXPECT_EQ(comparable(trace), only(expected(kExpected), c.shown)) << c.options[1];
    }
}

TEST_F(TraceWindowsTest, JsonWritesOneObjectPerCallInTheTracesOrder) {
    std::string trace;
    const Outcome r = traced({"--json"}, {}, &trace);
    EXPECT_EQ(r.status, kExit);
    // A nested call's object comes before the one around it.
    std::vector<std::string> names;
    std::vector<std::string> lines = comparable(trace);
    ASSERT_FALSE(lines.empty());
    // The last says how the program ended.
    const std::optional<Json> ending = parse_json(lines.back() + "\n");
    ASSERT_TRUE(ending.has_value()) << lines.back();
    EXPECT_EQ((*ending)["exited"].number, kExit) << lines.back();
    lines.pop_back();
    for (const std::string &line : lines) {
        const std::optional<Json> call = parse_json(line + "\n");
        ASSERT_TRUE(call.has_value()) << line;
        names.push_back((*call)["name"].text);
    }
    std::vector<std::string> from_text;
    for (const std::string &line : expected(kExpected)) {
        const std::string bare = line.substr(line.find_first_not_of(' '));
        if (bare.ends_with(" ...") || bare.starts_with("+++ ")) continue;
        const bool resumed = bare.starts_with("<... ");
        const size_t start = resumed ? 5 : 0;
        from_text.push_back(
            bare.substr(start, bare.find_first_of(resumed ? " " : "(", start) - start));
    }
    EXPECT_EQ(names, from_text);
}

TEST_F(TraceWindowsTest, SummaryCountsCallsPerExport) {
    std::string trace;
    const Outcome r = traced({"--summary"}, {}, &trace);
    EXPECT_EQ(r.status, kExit);
    struct Row {
        const char *name;
        const char *counts;  // "calls no-return", as the table aligns them
    };
    const Row rows[] = {
        {"QK_itoa", "         1         0"},    {"QK_atoi", "         1         0"},
        {"QK_stricmp", "         1         0"}, {"QK_strnicmp", "         2         0"},
        {"zent_qsort", "         1         0"}, {"dbg_printf_", "         1         0"},
        {"total", "         7         0"},
    };
    for (const Row &row : rows) {
        const size_t at = trace.find(std::string(" ") + row.name + "\n");
        ASSERT_NE(at, std::string::npos) << row.name << "\n" << trace;
        ASSERT_GE(at, 20U);
        EXPECT_EQ(trace.substr(at - 20, 20), row.counts) << row.name << "\n" << trace;
    }
}

TEST_F(TraceWindowsTest, ACrashShowsTheCallsUpToItAndEndsTheToolWithTheException) {
    std::string trace;
    const Outcome r = traced({}, {"crash"}, &trace);
    EXPECT_EQ(r.status, kAccessViolation) << r.err;
    EXPECT_EQ(comparable(trace), expected(kCrashExpected)) << trace;
}

TEST_F(TraceWindowsTest, LeavesNoCopyOfTheProgramBehind) {
    std::string trace;
    (void)traced({}, {}, &trace);
    std::array<wchar_t, MAX_PATH + 1> temp{};
    (void)GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((std::wstring(temp.data()) + L"marlit-*").c_str(), &found);
    std::vector<std::wstring> left;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring copy =
                std::wstring(temp.data()) + found.cFileName + L"\\traced_portable.exe";
            if (GetFileAttributesW(copy.c_str()) != INVALID_FILE_ATTRIBUTES) left.push_back(copy);
        } while (FindNextFileW(search, &found) != FALSE);
        (void)FindClose(search);
    }
    EXPECT_TRUE(left.empty());
}

// A program without an import of the library, which loads it itself.
TEST_F(TraceWindowsTest, ShowsCallsIntoTheLibraryLoadedWithLoadLibrary) {
    const std::string file = path("loaded.out");
    const Outcome r = marlit({"trace", "-o", file, host_path(TRACED_LOADED)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, run(host_path(TRACED_LOADED), {}).out);
    EXPECT_NE(r.out.find("42"), std::string::npos);
    EXPECT_EQ(comparable(read_file(file)),
              (std::vector<std::string>{R"(QK_atoi("42") = 42)", "+++ exited with 0 +++"}));
    EXPECT_EQ(r.err, "");
}

// A program of the other width could not load the forwarding DLL: the tool
// says which marlit.exe traces it, and runs nothing.
// A child that the program starts from its own copy loads the forwarding
// DLL too, which then only forwards: as on Linux, programs that PROGRAM
// starts are not traced.
TEST_F(TraceWindowsTest, AChildOfTheProgramIsNotTraced) {
    const std::string file = path("spawn.out");
    const Outcome r = marlit({"trace", "-o", file, host_path(TRACED_LOADED), "spawn"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("42"), std::string::npos) << r.out;
    EXPECT_EQ(comparable(read_file(file)),
              (std::vector<std::string>{R"(QK_atoi("1") = 1)", "+++ exited with 0 +++"}));
    EXPECT_EQ(r.err, "");
}

// The trace on standard error goes on after the program closes its own.
TEST_F(TraceWindowsTest, KeepsStandardErrorForTheTraceWhenTheProgramClosesIt) {
    const Outcome r = marlit({"trace", host_path(TRACED_LOADED), "closed"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(comparable(r.err),
              (std::vector<std::string>{R"(QK_atoi("5") = 5)", "+++ exited with 0 +++"}));
}

// Lines of two threads that call at once: each whole, each thread's own.
TEST_F(TraceWindowsTest, TellsThreadsApart) {
    const std::string file = path("threads.out");
    const Outcome r = marlit({"trace", "-o", file, host_path(TRACED_LOADED), "threads"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::regex line(R"re(\[(\d+) (\d+)\] QK_atoi\("([12])"\) = ([12])  <\d+\.\d{9}>)re");
    std::map<std::string, std::map<std::string, int>> texts_by_thread;
    std::istringstream in(read_file(file));
    int lines = 0;
    for (std::string text; std::getline(in, text);) {
        if (text.find("+++") != std::string::npos) continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << text;
        EXPECT_EQ(m[3], m[4]) << text;
        ++texts_by_thread[m[2]][m[3]];
        ++lines;
    }
    EXPECT_EQ(lines, 200);
    ASSERT_EQ(texts_by_thread.size(), 2U);
    for (const auto &[thread, texts] : texts_by_thread) {
        // Each thread parses one text, a hundred times.
        ASSERT_EQ(texts.size(), 1U) << thread;
        EXPECT_EQ(texts.begin()->second, 100) << thread;
    }
}

TEST_F(TraceWindowsTest, AProgramOfTheOtherWidthIsRefused) {
    constexpr bool k64 = sizeof(void *) == 8;
    // An MZ header pointing at a PE header of the other machine.
    std::string image(0x48, '\0');
    image.replace(0, 2, "MZ");
    image[0x3C] = 0x40;
    image.replace(0x40, 4, std::string("PE\0\0", 4));
    image[0x44] = static_cast<char>(k64 ? 0x4c : 0x64);
    image[0x45] = static_cast<char>(k64 ? 0x01 : 0x86);
    const std::string other = path("other.exe");
    write_file(other, image);
    const Outcome r = marlit({"trace", other});
    EXPECT_EQ(r.status, 126);
    EXPECT_NE(r.err.find(k64 ? "is a 32-bit program: trace it with the win32 marlit.exe"
                             : "is a 64-bit program: trace it with the win64 marlit.exe"),
              std::string::npos)
        << r.err;
}

TEST_F(TraceWindowsTest, AProgramThatCannotBeFoundExitsWith127) {
    const Outcome r = marlit({"trace", path("no-such-program.exe")});
    EXPECT_EQ(r.status, 127);
    EXPECT_NE(r.err.find("no-such-program"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace marlit::tool_test
