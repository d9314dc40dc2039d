// marlit trace run on traced.c, a caller built for the test: its trace read
// line by line, and its own output compared with an untraced run. Where the
// build is for another target, every program runs through the emulator, the
// traced one included (marlit trace -- EMULATOR traced ...).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "portable_trace.h"

namespace {

struct Outcome {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

std::vector<std::string> words(const std::string &text) {
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// A program of the build, through the emulator when there is one.
std::vector<std::string> target(std::vector<std::string> args) {
    std::vector<std::string> all = words(MARLIT_EMULATOR);
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

Outcome run(const std::vector<std::string> &args, const std::string &env = "") {
    std::array<int, 2> out_pipe{};
    std::array<int, 2> err_pipe{};
    if (pipe(out_pipe.data()) != 0 || pipe(err_pipe.data()) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        setenv("MARLIT_REGISTRY", MARLIT_SAMPLE_REGISTRY, 1);
        setenv("TRACE_TEST_VALUE", "from-environment", 1);
        unsetenv("MARLIT_CODEPAGE");
        unsetenv("LD_AUDIT");
        if (!env.empty()) setenv("LD_AUDIT", env.c_str(), 1);
        std::vector<char *> argv;
        argv.reserve(args.size() + 1);
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(121);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    Outcome r;
    std::array<pollfd, 2> fds{{{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}}};
    const std::array<std::string *, 2> sinks{&r.out, &r.err};
    for (int open_fds = 2; open_fds > 0;) {
        if (poll(fds.data(), fds.size(), -1) < 0) break;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            std::array<char, 4096> chunk{};
            const ssize_t n = read(fds[i].fd, chunk.data(), chunk.size());
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                sinks[i]->append(chunk.data(), static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The emulator is itself a dynamically linked program of the host: its
    // loader reports the target's audit module as of the wrong class.
    if (!std::string(MARLIT_EMULATOR).empty()) {
        r.err = std::regex_replace(r.err,
                                   std::regex("ERROR: ld.so: object '[^']*libmarlit_trace"
                                              "\\.so' cannot be loaded as audit interface"
                                              "[^\n]*\n"),
                                   "");
    }
    return r;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One line of the trace: who called, how deep, and the call with addresses
// (five hex digits or more) as 0x? and the test's folder as DIR.
struct Line {
    int pid = 0;
    int tid = 0;
    size_t depth = 0;
    std::string call;
};

// Unused words read 0x0 where uintptr_t is wider than uint32_t, else 0.
std::string word(int n) {
    return sizeof(void *) == 8 ? "0x" + std::to_string(n) : std::to_string(n);
}

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string dir = "/tmp/marlit-trace-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        dir_ = dir;
        trace_ = dir_ + "/trace.txt";
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // marlit trace OPTIONS -o TRACE -- PROGRAM, all through the emulator.
    [[nodiscard]] Outcome traced(const std::vector<std::string> &options,
                                 const std::vector<std::string> &program,
                                 const std::string &env = "") const {
        std::vector<std::string> args = target({MARLIT_TOOL, "trace"});
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"-o", trace_, "--"});
        const std::vector<std::string> p = target(program);
        args.insert(args.end(), p.begin(), p.end());
        return run(args, env);
    }

    // Every line of the trace file; a line of another shape fails the test.
    [[nodiscard]] std::vector<Line> lines() const {
        static const std::regex shape(R"(\[(\d+) (\d+)\] ( *)(.*?)  <\d+\.\d{9}>)");
        static const std::regex opening(R"(\[(\d+) (\d+)\] ( *)(.* \.\.\.))");
        static const std::regex address("0x[0-9a-f]{5,}");
        std::vector<Line> all;
        std::istringstream in(read_file(trace_));
        for (std::string text; std::getline(in, text);) {
            std::smatch m;
            if (!std::regex_match(text, m, shape) && !std::regex_match(text, m, opening)) {
                ADD_FAILURE() << "not a trace line: " << text;
                continue;
            }
            std::string call = std::regex_replace(m[4].str(), address, "0x?");
            for (size_t at = call.find(dir_); at != std::string::npos; at = call.find(dir_)) {
                call.replace(at, dir_.size(), "DIR");
            }
            all.push_back(
                {std::stoi(m[1]), std::stoi(m[2]), static_cast<size_t>(m[3].length()) / 2, call});
        }
        return all;
    }

    std::string dir_;
    std::string trace_;
};

constexpr std::array<const char *, 2> kPrograms = {TRACED_LAZY, TRACED_NOW};

// portable.c shows the trace that marlit.exe trace shows of its Windows
// build (trace_windows_test.cpp), line for line; a crash ends the program
// after the same calls.
TEST_F(TraceTest, ShowsThePortableProgramsExpectedTrace) {
    using marlit::trace_test::comparable;
    using marlit::trace_test::expected;
    const std::vector<std::string> want = expected(PORTABLE_TRACE);
    const Outcome r = traced({}, {TRACED_PORTABLE});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(comparable(read_file(trace_)), want);

    const Outcome crashed = traced({}, {TRACED_PORTABLE, "crash"});
    EXPECT_EQ(crashed.status, 128 + SIGSEGV) << crashed.err;
    std::vector<std::string> lines = comparable(read_file(trace_));
    ASSERT_GE(lines.size(), want.size());
    lines.resize(want.size());
    EXPECT_EQ(lines, want);
}

// Each binding of an export shows, whether the program binds lazily, at
// load (BIND_NOW), through dlsym, through an address kept as data or through
// the GOT; the C library's getenv, called from an object that does not link
// the library, does not.
TEST_F(TraceTest, ShowsEachCallWithArgumentsResultsAndNestedComparisons) {
    const std::vector<std::string> before = {
        R"(getenv("LOG_LEVEL") = "info")",
        R"(getenv("TRACE_TEST_VALUE") = NULL)",
        R"(QK_itoa(-255, "ffffff01", 16) = arg2+0)",
        R"(cstdlib_strtol("  -0x1Az", [arg1+7], 16) = -26)",
        R"(zent_qsort(0x?, 7, 4, 0x?) ...)",
    };
    const std::vector<std::string> first_comparisons = {
        "compare(base[0], base[3]) = 1", "compare(base[6], base[3]) = 1",
        "compare(base[5], base[3]) = 1", "compare(base[4], base[3]) = 1",
        "compare(base[3], base[3]) = 0",
    };
    const std::string w0 = word(0);
    const std::string w123 = word(1) + ", " + word(2) + ", " + word(3);
    const std::vector<std::string> after = {
        "<... zent_qsort resumed> = void",
        "zent_bsearch(0x?, 0x?, 7, 4, 0x?) ...",
        "  compare(key, base[3]) = 1",
        "  compare(key, base[5]) = 0",
        "<... zent_bsearch resumed> = base[5]",
        R"(cstdlib_strlen("through dlsym") = 13)",
        R"(cstdlib_strlen("stored as data") = 14)",
        R"(cstdlib_strlen("through the GOT") = 15)",
        "extstdlib_wcslen(L\"h\xc3\xa9\") = 2",
        "dbg_printf_(" + w0 + ", " + w0 + ", " + w0 +
            R"(, "%s=%d %x%c %.3f %lld\n", "n", -7, 0xff, 33, 2.5, 1099511627776) = 29)",
        "dbg_fopen_(" + w123 + R"(, "DIR/debug.log", 0) = 1)",
        "dbg_fprintf_(" + w123 + R"(, "DIR/debug.log", "%s: %d values\n", "sorted", 7) = 17)",
        "dbg_fclose_(" + w123 + R"(, "DIR/debug.log") = 1)",
    };
    for (const std::string program : kPrograms) {
        SCOPED_TRACE(program);
        const Outcome r = traced({"--strlen", "256"}, {program, "calls", dir_});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<Line> got = lines();
        ASSERT_EQ(got.size(), before.size() + 28 + after.size());
        size_t i = 0;
        for (const std::string &call : before) {
            EXPECT_EQ(got[i].call, call);
            EXPECT_EQ(got[i++].depth, 0U);
        }
        for (size_t k = 0; k < 28; ++k, ++i) {
            EXPECT_EQ(got[i].depth, 1U) << got[i].call;
            EXPECT_EQ(got[i].call.rfind("compare(base[", 0), 0U) << got[i].call;
            if (k < first_comparisons.size()) {
                EXPECT_EQ(got[i].call, first_comparisons[k]);
            }
        }
        for (const std::string &call : after) {
            const size_t depth = call.rfind("  ", 0) == 0 ? 1 : 0;
            EXPECT_EQ(got[i].depth, depth) << got[i].call;
            EXPECT_EQ(std::string(depth * 2, ' ') + got[i++].call, call);
        }
        for (const Line &l : got) {
            EXPECT_EQ(l.pid, got[0].pid);
            EXPECT_EQ(l.tid, l.pid);
        }
        // The C library's getenv answered from the environment, untraced.
        EXPECT_NE(r.out.find("environment TRACE_TEST_VALUE=from-environment\n"), std::string::npos)
            << r.out;
    }
}

// Output, errors, exit status and files are the program's own, traced or
// not; the environment it sees has none of the trace's variables, and
// LD_AUDIT comes back as it was set.
TEST_F(TraceTest, TheProgramBehavesAsItDoesUntraced) {
    struct Case {
        std::vector<std::string> args;
        std::string ld_audit;
    };
    const std::vector<Case> cases = {
        {{TRACED_LAZY, "calls", dir_}, ""},
        {{TRACED_NOW, "calls", dir_}, ""},
        {{TRACED_LAZY}, ""},  // a usage error: status 2, no call into the library
        {{TRACED_LAZY, "calls", dir_}, dir_ + "/no-such-auditor.so"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.size() == 1 ? "usage" : c.args[0] + " LD_AUDIT=" + c.ld_audit);
        const Outcome plain = run(target(c.args), c.ld_audit);
        const std::string plain_file = read_file(dir_ + "/debug.log");
        const Outcome r = traced({}, c.args, c.ld_audit);
        EXPECT_EQ(r.status, plain.status);
        EXPECT_EQ(r.out, plain.out);
        // A bad LD_AUDIT is reported by the program's loader, and by the tool's
        // own, which starts with the same environment.
        EXPECT_EQ(r.err, c.ld_audit.empty() ? plain.err : plain.err + plain.err);
        EXPECT_EQ(read_file(dir_ + "/debug.log"), plain_file);
        if (c.args.size() > 1) {
            EXPECT_NE(plain.out.find("\nn=-7 ff! 2.500 1099511627776\nprinted 29\n"),
                      std::string::npos)
                << plain.out;
            const std::string seen = c.ld_audit.empty() ? "0" : "1";
            EXPECT_NE(r.out.find("trace variables seen: " + seen + "\n"), std::string::npos)
                << r.out;
        }
    }
    EXPECT_EQ(read_file(dir_ + "/debug.log"), "sorted: 7 values\n");
}

// The trace keeps its state out of the program's heap: no thread's first
// traced call allocates through the program's malloc.
TEST_F(TraceTest, AllocatesNothingFromTheProgramsHeap) {
#ifndef TRACED_COUNTED
    GTEST_SKIP() << "a program with a malloc of its own cannot load a sanitized library";
#else
    const Outcome plain = run(target({TRACED_COUNTED}));
    EXPECT_EQ(plain.out, "allocations: main 0, thread 0\n");
    const Outcome r = traced({}, {TRACED_COUNTED});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
    // Twice: a length, then a sort that opens, makes five comparisons and resumes.
    EXPECT_EQ(lines().size(), 2U * (1 + 1 + 5 + 1));
#endif
}

// Lines of two threads never mix, and each thread's comparisons sit under
// its own sort.
TEST_F(TraceTest, TellsThreadsApart) {
    const Outcome r = traced({}, {TRACED_LAZY, "threads"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "threads done\n");
    std::map<int, std::vector<Line>> by_thread;
    for (const Line &l : lines()) by_thread[l.tid].push_back(l);
    ASSERT_EQ(by_thread.size(), 2U);
    std::set<std::string> lengths;
    for (const auto &[tid, calls] : by_thread) {
        EXPECT_NE(tid, calls[0].pid);
        size_t i = 0;
        for (int round = 0; round < 20; ++round) {
            ASSERT_LT(i, calls.size());
            EXPECT_EQ(calls[i++].call, "zent_qsort(0x?, 3, 4, 0x?) ...");
            size_t nested = 0;
            for (; i < calls.size() && calls[i].depth == 1; ++i, ++nested) {
                EXPECT_EQ(calls[i].call.rfind("compare(base[", 0), 0U) << calls[i].call;
            }
            EXPECT_GT(nested, 0U);
            ASSERT_LT(i + 1, calls.size());
            EXPECT_EQ(calls[i++].call, "<... zent_qsort resumed> = void");
            lengths.insert(calls[i++].call);
        }
        EXPECT_EQ(i, calls.size());
    }
    EXPECT_EQ(lengths, (std::set<std::string>{R"(cstdlib_strlen("first") = 5)",
                                              R"(cstdlib_strlen("second thread") = 13)"}));
}

// A forked child's calls are traced with its own pid.
TEST_F(TraceTest, FollowsAForkedChild) {
    const Outcome r = traced({}, {TRACED_LAZY, "fork"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(child pid (\d+), status 0)"))) << r.out;
    const int child = std::stoi(m[1]);
    const std::vector<Line> got = lines();
    ASSERT_EQ(got.size(), 3U);
    std::map<std::string, Line> by_call;
    for (const Line &l : got) by_call[l.call] = l;
    const Line parent = by_call[R"(cstdlib_strlen("parent before") = 13)"];
    const Line in_child = by_call[R"(cstdlib_strlen("in the child") = 12)"];
    EXPECT_NE(parent.pid, 0);
    EXPECT_EQ(by_call[R"(cstdlib_strlen("parent after") = 12)"].pid, parent.pid);
    EXPECT_EQ(in_child.pid, child);
    EXPECT_EQ(in_child.tid, child);
    EXPECT_NE(child, parent.pid);
}

TEST_F(TraceTest, OnlyAndFamilyChooseTheExportsShown) {
    struct Case {
        std::vector<std::string> options;
        std::map<std::string, size_t> names;  // how many lines start with each
    };
    const std::vector<Case> cases = {
        {{"--only", "getenv"}, {{"getenv(", 2}}},
        {{"--only=cstdlib_strlen,dbg_printf_"}, {{"cstdlib_strlen(", 3}, {"dbg_printf_(", 1}}},
        {{"--family", "bsearch"},
         {{"zent_bsearch(", 1}, {"compare(", 2}, {"<... zent_bsearch resumed>", 1}}},
        {{"--family=radix", "--only", "getenv"}, {{"QK_itoa(", 1}, {"getenv(", 2}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options[0]);
        const Outcome r = traced(c.options, {TRACED_LAZY, "calls", dir_});
        ASSERT_EQ(r.status, 0) << r.err;
        std::map<std::string, size_t> counts;
        for (const Line &l : lines()) {
            const size_t open = l.call.find_first_of("(>");
            counts[l.call.substr(0, open + 1)]++;
        }
        EXPECT_EQ(counts, c.names);
    }
}

TEST_F(TraceTest, JsonWritesOneObjectPerCall) {
    const Outcome r =
        traced({"--json", "--family", "environment,bsearch"}, {TRACED_LAZY, "calls", dir_});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> objects;
    std::istringstream in(read_file(trace_));
    for (std::string line; std::getline(in, line);) {
        objects.push_back(
            std::regex_replace(line, std::regex(R"(\{"pid":\d+,"tid":\d+,(.*),"ns":\d+\})"), "$1"));
    }
    const std::string address = R"("0x[0-9a-f]+")";
    ASSERT_EQ(objects.size(), 5U);
    EXPECT_EQ(objects[0],
              R"("depth":0,"name":"getenv","args":["\"LOG_LEVEL\""],"result":"\"info\"")");
    EXPECT_EQ(objects[1],
              R"("depth":0,"name":"getenv","args":["\"TRACE_TEST_VALUE\""],"result":"NULL")");
    EXPECT_EQ(
        objects[2],
        R"("depth":1,"name":"compare","of":"zent_bsearch","args":["key","base[3]"],"result":"1")");
    EXPECT_TRUE(std::regex_match(
        objects[4], std::regex(R"("depth":0,"name":"zent_bsearch","args":\[)" + address + "," +
                               address + R"(,"7","4",)" + address + R"(\],"result":"base\[5\]")")))
        << objects[4];
}

TEST_F(TraceTest, SummaryCountsCallsPerExportByTotalTime) {
    const Outcome r = traced({"--summary"}, {TRACED_NOW, "calls", dir_});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(read_file(trace_));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "% time     seconds     ns/call     calls export");
    std::getline(in, line);
    std::map<std::string, int> calls;
    double previous = 1e9;
    double shares = 0;
    for (; std::getline(in, line) && line[0] != '-';) {
        const std::vector<std::string> w = words(line);
        ASSERT_EQ(w.size(), 5U) << line;
        calls[w[4]] = std::stoi(w[3]);
        EXPECT_LE(std::stod(w[1]), previous) << line;
        previous = std::stod(w[1]);
        shares += std::stod(w[0]);
    }
    EXPECT_NEAR(shares, 100.0, 0.1);
    EXPECT_EQ(calls, (std::map<std::string, int>{{"getenv", 2},
                                                 {"QK_itoa", 1},
                                                 {"cstdlib_strtol", 1},
                                                 {"zent_qsort", 1},
                                                 {"zent_bsearch", 1},
                                                 {"cstdlib_strlen", 3},
                                                 {"extstdlib_wcslen", 1},
                                                 {"dbg_printf_", 1},
                                                 {"dbg_fopen_", 1},
                                                 {"dbg_fprintf_", 1},
                                                 {"dbg_fclose_", 1}}));
    std::getline(in, line);
    EXPECT_EQ(words(line).back(), "total");
    EXPECT_EQ(words(line)[2], "14");
}

TEST_F(TraceTest, CommandLinesTheToolDoesNotUnderstandExitWithTwo) {
    for (const std::vector<std::string> &options : std::vector<std::vector<std::string>>{
             {"--only", "no_such_export"},
             {"--family", "nonsense"},
             {"--strlen", "0"},
             {"--strlen"},
             {"--json", "--summary"},
             {"--frobnicate"},
         }) {
        SCOPED_TRACE(options[0]);
        std::vector<std::string> args = target({MARLIT_TOOL, "trace"});
        args.insert(args.end(), options.begin(), options.end());
        if (options.size() > 1 || options[0] != "--strlen") {
            args.insert(args.end(), {"--", TRACED_LAZY});
        }
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    const Outcome missing = run(target({MARLIT_TOOL, "trace", "--", "/no/such/program"}));
    EXPECT_EQ(missing.status, 127);
}

}  // namespace
