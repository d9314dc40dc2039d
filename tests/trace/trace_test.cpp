// marlit trace run on traced.c, a caller built for the test: its trace read
// line by line, and its own output compared with an untraced run. Where the
// build is for another target, every program runs through the emulator, the
// traced one included (marlit trace -- EMULATOR traced ...).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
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

// A run whose pipes could not be made returns this as it stands; its status of -1 equals no real
// exit status, so every status check on it fails.
struct Outcome {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// Splits on whitespace and drops empty pieces, so an empty text gives no words at all. A path that
// contains a space would come back as two words.
std::vector<std::string> words(const std::string &text) {
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// A program of the build, through the emulator when there is one.
std::vector<std::string> target(std::vector<std::string> args) {
    // An empty emulator setting adds nothing here, and args is then returned unchanged.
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
    return r;
}

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same to the callers.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One line of the trace: who called, how deep, and the call with addresses
// (five hex digits or more) as 0x? and the test's folder as DIR; what ISO C
// answers otherwise, when --iso found a difference.
struct Line {
    int pid = 0;
    int tid = 0;
    size_t depth = 0;
    std::string call;
    std::string iso;
};

// Unused words read 0x0 where uintptr_t is wider than uint32_t, else 0.
std::string word(int n) {
    // The number is written in decimal after the 0x, which is right only below 10; the tests pass
    // 0 to 3.
    return sizeof(void *) == 8 ? "0x" + std::to_string(n) : std::to_string(n);
}

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string dir = "/tmp/marlit-trace-test-XXXXXX";
        // mkdtemp writes the final name over the X's in place. dir_ is set only after it succeeds,
        // because TearDown runs even after a failed SetUp and deletes whatever dir_ names.
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        dir_ = dir;
        trace_ = dir_ + "/trace.txt";
    }
    void TearDown() override {
        // With an error code remove_all reports a failure instead of throwing, so a leftover
        // folder does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // marlit trace OPTIONS -o TRACE -- PROGRAM, all through the emulator.
    [[nodiscard]] Outcome traced(const std::vector<std::string> &options,
                                 const std::vector<std::string> &program,
                                 const std::string &env = "") const {
        // The emulator's words go in twice, before the tool and again after "--" before the
        // program, since the tool starts the program itself.
        std::vector<std::string> args = target({MARLIT_TOOL, "trace"});
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"-o", trace_, "--"});
        const std::vector<std::string> p = target(program);
        args.insert(args.end(), p.begin(), p.end());
        return run(args, env);
    }

    // Every line of the trace file but the last, which tells how the
    // program ended (ending()); a line of another shape fails the test.
    [[nodiscard]] std::vector<Line> lines() const {
        static const std::regex shape(
            R"(\[(\d+) (\d+)\] ( *)(.*?)  <\d+\.\d{9}>(?:  ISO C: (.*))?)");
        static const std::regex other(
            R"(\[(\d+) (\d+)\] ( *)(.* \.\.\.|.* <no return>|--- [A-Z]+(?: at 0x[0-9a-f]+)? ---))");
        static const std::regex address("0x[0-9a-f]{5,}");
        std::vector<Line> all;
        std::istringstream in(read_file(trace_));
        std::string text;
        for (std::string next; std::getline(in, next);) {
            if (!text.empty()) all.push_back(line(text, shape, other, address));
            text = next;
        }
        if (!std::regex_match(text, std::regex(R"(\[\d+ \d+\] \+\+\+ .* \+\+\+)"))) {
            ADD_FAILURE() << "not how a program ended: " << text;
        }
        return all;
    }

    [[nodiscard]] Line line(const std::string &text, const std::regex &shape,
                            const std::regex &other, const std::regex &address) const {
        std::smatch m;
        if (!std::regex_match(text, m, shape) && !std::regex_match(text, m, other)) {
            ADD_FAILURE() << "not a trace line: " << text;
            return {};
        }
        std::string call = std::regex_replace(m[4].str(), address, "0x?");
        for (size_t at = call.find(dir_); at != std::string::npos; at = call.find(dir_)) {
            call.replace(at, dir_.size(), "DIR");
        }
        return {std::stoi(m[1]), std::stoi(m[2]), static_cast<size_t>(m[3].length()) / 2, call,
                m.size() > 5 && m[5].matched ? m[5].str() : ""};
    }

    // The trace's last line: "exited with 0", "killed by SIGSEGV".
    [[nodiscard]] std::string ending() const {
        const std::string all = read_file(trace_);
        std::smatch m;
        static const std::regex last(R"(\+\+\+ (.*) \+\+\+\n$)");
        return std::regex_search(all, m, last) ? m[1].str() : "";
    }

    std::string dir_;
    std::string trace_;
};

// The same source bound in two ways; both must give the same trace.
constexpr std::array<const char *, 2> kPrograms = {TRACED_LAZY, TRACED_NOW};

// portable.c shows the trace that marlit.exe trace shows of its Windows
// build (trace_windows_test.cpp), line for line, a crash inside a sort's
// comparison included.
TEST_F(TraceTest, ShowsThePortableProgramsExpectedTrace) {
    using marlit::trace_test::comparable;
    using marlit::trace_test::expected;
    const std::vector<std::string> want = expected(PORTABLE_TRACE);
    const Outcome r = traced({}, {TRACED_PORTABLE});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(comparable(read_file(trace_)), want);

#ifndef TRACE_SANITIZED  // the sanitizer's runtime takes faults over
    const Outcome crashed = traced({}, {TRACED_PORTABLE, "crash"});
    EXPECT_EQ(crashed.status, 128 + SIGSEGV) << crashed.err;
    EXPECT_EQ(comparable(read_file(trace_)), expected(PORTABLE_CRASH_TRACE));
#endif
}

// Each binding of an export shows, whether the program binds lazily, at
// load (BIND_NOW), through dlsym, through an address kept as data or through
// the GOT; the C library's getenv, called from an object that does not link
// the library, does not.
TEST_F(TraceTest, ShowsEachCallWithArgumentsResultsAndNestedComparisons) {
    // The lines up to the opening of the sort. Pointers into an argument show as offsets, with
    // arguments counted from 1: in "  -0x1Az" the digits stop at the z, index 7, hence [arg1+7],
    // and -0x1A is -26.
    const std::vector<std::string> before = {
        R"(getenv("LOG_LEVEL") = "info")",
        R"(getenv("TRACE_TEST_VALUE") = NULL)",
        R"(QK_itoa(-255, "ffffff01", 16) = arg2+0)",
        R"(cstdlib_strtol("  -0x1Az", [arg1+7], 16) = -26)",
        R"(zent_qsort(0x?, 7, 4, 0x?) ...)",
    };
    // The keys are 5 3 8 1 9 2 7, and the sort first compares against the middle one, base[3],
    // which is 1. It is the smallest, so the others give 1 and its comparison with itself gives 0.
    const std::vector<std::string> first_comparisons = {
        "compare(base[0], base[3]) = 1", "compare(base[6], base[3]) = 1",
        "compare(base[5], base[3]) = 1", "compare(base[4], base[3]) = 1",
        "compare(base[3], base[3]) = 0",
    };
    const std::string w0 = word(0);
    const std::string w123 = word(1) + ", " + word(2) + ", " + word(3);
    // After the sort the keys are 1 2 3 5 7 8 9. The search for 8 meets base[3] = 5, which gives
    // 1, then base[5] = 8, which gives 0. The character '!' shows as its code 33, and the 29 and
    // 17 returned count the characters written, newline included.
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
        // This sort makes 28 comparisons, so 5 + 28 + 13 = 46 lines are due. The check is fatal
        // because the loops below index got without testing its end.
        ASSERT_EQ(got.size(), before.size() + 28 + after.size());
        size_t i = 0;
        for (const std::string &call : before) {
            EXPECT_EQ(got[i].call, call);
            EXPECT_EQ(got[i++].depth, 0U);
        }
        // Only the first five comparisons are pinned exactly; the rest must just be nested once
        // and have an element of the array on the left.
        for (size_t k = 0; k < 28; ++k, ++i) {
            EXPECT_EQ(got[i].depth, 1U) << got[i].call;
            EXPECT_EQ(got[i].call.rfind("compare(base[", 0), 0U) << got[i].call;
            if (k < first_comparisons.size()) {
                EXPECT_EQ(got[i].call, first_comparisons[k]);
            }
        }
        for (const std::string &call : after) {
            // The expected texts carry their depth as leading spaces, which lines() has moved into
            // depth; they are put back for the comparison.
            const size_t depth = call.rfind("  ", 0) == 0 ? 1 : 0;
            EXPECT_EQ(got[i].depth, depth) << got[i].call;
            EXPECT_EQ(std::string(depth * 2, ' ') + got[i++].call, call);
        }
        // The calls come from the main thread alone, and on Linux its thread id equals the process
        // id.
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
        // Read before the traced run, which writes to the same path and would otherwise be
        // compared with itself.
        const std::string plain_file = read_file(dir_ + "/debug.log");
        const Outcome r = traced({}, c.args, c.ld_audit);
        EXPECT_EQ(r.status, plain.status);
        EXPECT_EQ(r.out, plain.out);
        // A bad LD_AUDIT is reported by the program's loader, and by the tool's
        // own, which starts with the same environment.
        EXPECT_EQ(r.err, c.ld_audit.empty() ? plain.err : plain.err + plain.err);
        EXPECT_EQ(read_file(dir_ + "/debug.log"), plain_file);
        // The usage case stops before any call, so its output has none of these lines.
        if (c.args.size() > 1) {
            EXPECT_NE(plain.out.find("\nn=-7 ff! 2.500 1099511627776\nprinted 29\n"),
                      std::string::npos)
                << plain.out;
            // The program counts LD_AUDIT as well as the trace's variables, so the case that sets
            // LD_AUDIT itself must see exactly that one.
            const std::string seen = c.ld_audit.empty() ? "0" : "1";
            EXPECT_NE(r.out.find("trace variables seen: " + seen + "\n"), std::string::npos)
                << r.out;
        }
    }
    // Six runs have written to this path, yet it must hold one line: opening the file starts it
    // afresh.
    EXPECT_EQ(read_file(dir_ + "/debug.log"), "sorted: 7 values\n");
}

// The trace keeps its state out of the program's heap: no thread's first
// traced call allocates through the program's malloc.
TEST_F(TraceTest, AllocatesNothingFromTheProgramsHeap) {
#ifndef TRACED_COUNTED
    GTEST_SKIP() << "a program with a malloc of its own cannot load a sanitized library";
#else
    // The untraced run shows that the library itself allocates nothing, so any count in the traced
    // run would come from the trace.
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
    // Lines of the two threads may alternate in the file, but those of one thread keep their
    // order, so each group can be checked as a sequence.
    for (const Line &l : lines()) by_thread[l.tid].push_back(l);
    // The main thread only starts and joins the workers, so it adds no third id, and neither
    // worker's id can equal the process id.
    ASSERT_EQ(by_thread.size(), 2U);
    std::set<std::string> lengths;
    for (const auto &[tid, calls] : by_thread) {
        EXPECT_NE(tid, calls[0].pid);
        size_t i = 0;
        // Each round of a worker must read as the opening, its comparisons, the resumed line and
        // one length.
        for (int round = 0; round < 20; ++round) {
            ASSERT_LT(i, calls.size());
            EXPECT_EQ(calls[i++].call, "zent_qsort(0x?, 3, 4, 0x?) ...");
            size_t nested = 0;
            for (; i < calls.size() && calls[i].depth == 1; ++i, ++nested) {
                EXPECT_EQ(calls[i].call.rfind("compare(base[", 0), 0U) << calls[i].call;
            }
            EXPECT_GT(nested, 0U);
            // Two more lines are taken below, so both must exist.
            ASSERT_LT(i + 1, calls.size());
            EXPECT_EQ(calls[i++].call, "<... zent_qsort resumed> = void");
            lengths.insert(calls[i++].call);
        }
        EXPECT_EQ(i, calls.size());
    }
    // Forty lengths collapse to two distinct texts; a line damaged by the other thread would add a
    // third.
    EXPECT_EQ(lengths, (std::set<std::string>{R"(cstdlib_strlen("first") = 5)",
                                              R"(cstdlib_strlen("second thread") = 13)"}));
}

// A forked child's calls are traced with its own pid.
TEST_F(TraceTest, FollowsAForkedChild) {
    const Outcome r = traced({}, {TRACED_LAZY, "fork"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    // The program prints the pid it got from fork, which gives the trace's pid something
    // independent to be checked against.
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(child pid (\d+), status 0)"))) << r.out;
    const int child = std::stoi(m[1]);
    const std::vector<Line> got = lines();
    ASSERT_EQ(got.size(), 3U);
    std::map<std::string, Line> by_call;
    // Looked up by text so that the order of the lines does not matter. A text that is absent
    // yields a default Line with pid 0, which the checks below reject.
    for (const Line &l : got) by_call[l.call] = l;
    const Line parent = by_call[R"(cstdlib_strlen("parent before") = 13)"];
    const Line in_child = by_call[R"(cstdlib_strlen("in the child") = 12)"];
    EXPECT_NE(parent.pid, 0);
    EXPECT_EQ(by_call[R"(cstdlib_strlen("parent after") = 12)"].pid, parent.pid);
    EXPECT_EQ(in_child.pid, child);
    EXPECT_EQ(in_child.tid, child);
    EXPECT_NE(child, parent.pid);
}

// Compares the whole table of counts, so an export that should be hidden fails the test just as a
// missing one does. The cases cover values given with a space or with =, lists with commas, and
// --family together with --only, which adds the two selections up.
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
            // The key runs through the first "(" or ">", as in "getenv(" or "<... zent_bsearch
            // resumed>". If neither is found, npos + 1 wraps to 0 and the key is empty, which
            // matches no expected name.
            const size_t open = l.call.find_first_of("(>");
            counts[l.call.substr(0, open + 1)]++;
        }
        EXPECT_EQ(counts, c.names);
    }
}

// JSON values of their own kind: numbers, texts as strings, addresses as
// "0x..." strings, places in arguments and arrays as objects.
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
    ASSERT_EQ(objects.size(), 6U);
    EXPECT_EQ(objects[0], R"("depth":0,"name":"getenv","args":["LOG_LEVEL"],"result":"info")");
    EXPECT_EQ(objects[1], R"("depth":0,"name":"getenv","args":["TRACE_TEST_VALUE"],"result":null)");
    EXPECT_EQ(
        objects[2],
        R"("depth":1,"name":"compare","of":"zent_bsearch","args":[{"key":true},{"base":3}],"result":1)");
    EXPECT_TRUE(std::regex_match(
        objects[4], std::regex(R"("depth":0,"name":"zent_bsearch","args":\[)" + address + "," +
                               address + ",7,4," + address + R"(\],"result":\{"base":5\})")))
        << objects[4];
    EXPECT_TRUE(std::regex_match(objects[5], std::regex(R"(\{"pid":\d+,"exited":0\})")))
        << objects[5];
}

TEST_F(TraceTest, SummaryCountsCallsPerExportByTotalTime) {
    const Outcome r = traced({"--summary"}, {TRACED_NOW, "calls", dir_});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(read_file(trace_));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "% time     seconds     ns/call     calls no-return export");
    std::getline(in, line);
    std::map<std::string, int> calls;
    double previous = 1e9;
    double shares = 0;
    for (; std::getline(in, line) && line[0] != '-';) {
        const std::vector<std::string> w = words(line);
        ASSERT_EQ(w.size(), 6U) << line;
        calls[w[5]] = std::stoi(w[3]);
        EXPECT_EQ(w[4], "0") << line;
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

// A call that does not return: a fault in it, exit() in a comparison.
// Each shows as NAME(args) <no return>, the fault as its signal, and the
// trace ends with how the program ended.
TEST_F(TraceTest, ShowsCallsThatDoNotReturnAndHowTheProgramEnded) {
#ifdef TRACE_SANITIZED
    GTEST_SKIP() << "the sanitizer's runtime takes faults over";
#else
    struct Case {
        std::string mode;
        int status;
        std::vector<std::string> calls;
        std::string ending;
    };
    const std::vector<Case> cases = {
        {"segv",
         139,
         {R"(cstdlib_strlen("before") = 6)", "cstdlib_strlen(NULL) <no return>",
          "--- SIGSEGV at 0x0 ---"},
         "killed by SIGSEGV"},
        {"exit",
         3,
         {"zent_qsort(0x?, 2, 4, 0x?) ...", "  compare(base[0], base[1]) <no return>",
          "<... zent_qsort resumed> <no return>"},
         "exited with 3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        const Outcome r = traced({}, {TRACED_PROBE, c.mode});
        EXPECT_EQ(r.status, c.status) << r.err;
        std::vector<std::string> got;
        for (const Line &l : lines()) got.push_back(std::string(l.depth * 2, ' ') + l.call);
        EXPECT_EQ(got, c.calls);
        EXPECT_EQ(ending(), c.ending);
    }
    // The same in JSON: the call without a result, the signal, the end.
    const Outcome r = traced({"--json"}, {TRACED_PROBE, "segv"});
    EXPECT_EQ(r.status, 139);
    const std::string json =
        std::regex_replace(read_file(trace_), std::regex(R"re("(pid|tid)":\d+,)re"), "");
    EXPECT_NE(json.find(R"({"depth":0,"name":"cstdlib_strlen","args":[null],"no_return":true}
{"signal":"SIGSEGV","address":"0x0"}
{"killed":"SIGSEGV"}
)"),
              std::string::npos)
        << json;
#endif
}

// Frames that a longjmp out of a comparison left are dropped at the next
// call from the same place, however deep they went, and shown as calls
// that did not return; the summary counts those apart.
TEST_F(TraceTest, LongjmpsOutOfComparisonsLeaveTheNestingAsItWas) {
    struct Case {
        std::vector<std::string> args;
        size_t left;  // frames left
    };
    for (const Case &c : std::vector<Case>{{{"jump", "5000"}, 2 * 5000}, {{"deep", "100"}, 200}}) {
        SCOPED_TRACE(c.args[0]);
        const Outcome r = traced({}, {TRACED_PROBE, c.args[0], c.args[1]});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<Line> got = lines();
        size_t left = 0;
        for (const Line &l : got) left += l.call.ends_with("<no return>") ? 1 : 0;
        EXPECT_EQ(left, c.left);
        // The last sort, at depth 0 with its comparisons at 1, and a call after it.
        ASSERT_GE(got.size(), 8U);
        const size_t last = got.size() - 1;
        EXPECT_EQ(got[last].call, R"(cstdlib_strlen("after") = 5)");
        EXPECT_EQ(got[last].depth, 0U);
        EXPECT_EQ(got[last - 1].call, "<... zent_qsort resumed> = void");
        EXPECT_EQ(got[last - 1].depth, 0U);
        EXPECT_EQ(got[last - 2].depth, 1U) << got[last - 2].call;
        EXPECT_EQ(got[last - 2].call.rfind("compare(", 0), 0U);
    }
    const Outcome r = traced({"--summary"}, {TRACED_PROBE, "jump", "10"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string table = read_file(trace_);
    EXPECT_TRUE(std::regex_search(table, std::regex(R"(\s1\s+10 zent_qsort\n)"))) << table;
    EXPECT_TRUE(std::regex_search(table, std::regex(R"(\s2\s+10 total\n)"))) << table;
}

// A program that closes the trace's descriptor, one that never loads the
// library, and a set-user-ID one each get a warning that says why the
// trace is short or empty.
TEST_F(TraceTest, WarnsWhenTheTraceIsShortOrEmpty) {
    const Outcome closed = traced({}, {TRACED_PROBE, "closefd"});
    EXPECT_EQ(closed.status, 0);
    EXPECT_NE(closed.err.find("marlit trace: 1 line of the trace could not be written"),
              std::string::npos)
        << closed.err;
    ASSERT_EQ(lines().size(), 1U);
    EXPECT_EQ(lines()[0].call, R"(cstdlib_strlen("seen") = 4)");

    const Outcome unlinked = traced({}, {TRACED_UNLINKED});
    EXPECT_EQ(unlinked.status, 0);
    EXPECT_NE(unlinked.err.find(" never loaded libmarlit_platform.so."), std::string::npos)
        << unlinked.err;
    EXPECT_TRUE(lines().empty());

    if (!std::string(MARLIT_EMULATOR).empty()) {
        // A program of the target without its emulator: the tool says how.
        std::vector<std::string> bare = target({MARLIT_TOOL, "trace", "--", TRACED_PROBE, "show"});
        const Outcome r = run(bare);
        EXPECT_EQ(r.status, 126);
        EXPECT_NE(r.err.find("a program of another machine, which this system runs only "
                             "through an emulator"),
                  std::string::npos)
            << r.err;
        GTEST_SKIP() << "a set-user-ID program is not run through an emulator";
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "a set-user-ID program of another owner needs root to make";
    }
    const std::string copy = dir_ + "/setuid-probe";
    std::filesystem::copy_file(TRACED_PROBE, copy);
    ASSERT_EQ(chown(copy.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(copy.c_str(), 04755), 0);
    const Outcome setuid = traced({}, {copy, "closefd"});
    EXPECT_NE(setuid.err.find("is set-user-ID or set-group-ID: the dynamic linker leaves the "
                              "trace module out"),
              std::string::npos)
        << setuid.err;
    EXPECT_NE(setuid.err.find("the trace module was not loaded into"), std::string::npos)
        << setuid.err;
    EXPECT_TRUE(lines().empty());
}

// Values at the edges of what a line shows: each case is written against
// one way of getting it wrong (in the comment).
TEST_F(TraceTest, ShowsValuesExactly) {
    const Outcome r = traced({"--strlen", "4"}, {TRACED_PROBE, "show"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string long_value =
        sizeof(long) == 8 ? "1099511627776" : "-5";  // not cut to 32 bits
    const std::vector<std::string> expected = {
        R"(cstdlib_strlen("abcd") = 4)",                 // exactly --strlen: not cut
        R"(cstdlib_strlen("abcd"...) = 5)",              // one more: cut
        R"(cstdlib_strncmp("abc"..., "abc", 3) = 0)",    // into unreadable memory: cut
        R"(cstdlib_strstr("xxab", "ab") = arg1+2)",      // against the nearer argument,
        R"(cstdlib_strpbrk("xyz-"..., "ab") = arg2+0)",  // whichever it is
        R"(extstdlib_wcschr(L"abc", 99) = arg1+2)",      // in units, not bytes
        R"(dbg_printf_()" + word(0) + ", " + word(0) + ", " + word(0) +
            R"(, "%*d|"..., 5, 42, "x") = 8)",  // the width takes an argument
        R"(dbg_printf_()" + word(0) + ", " + word(0) + ", " + word(0) + R"(, "%ld "..., )" +
            long_value + R"(, L"wide") = )" + std::to_string(long_value.size() + 6),  // %ls: wide
        R"(cstdlib_strlen("a\x1fb") = 3)",
        "cstdlib_strlen(\"\\xe9t\xc3\xa9\") = 4",
    };
    std::vector<std::string> got;
    for (const Line &l : lines()) got.push_back(l.call);
    EXPECT_EQ(got, expected);

    // JSON: a control character escaped, a byte that is no UTF-8 as \u00XX
    // with its flag, a cut text with its own.
    const Outcome j =
        traced({"--json", "--strlen", "4", "--only", "cstdlib_strlen"}, {TRACED_PROBE, "show"});
    ASSERT_EQ(j.status, 0) << j.err;
    std::vector<std::string> args;
    static const std::regex shape(R"("args":\[(.*)\],"result")");
    std::istringstream in(read_file(trace_));
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, shape)) args.push_back(m[1]);
    }
    EXPECT_EQ(args, (std::vector<std::string>{
                        R"("abcd")",
                        R"({"text":"abcd","cut":true})",
                        R"("a\u001fb")",
                        "{\"text\":\"\\u00e9t\xc3\xa9\",\"not_utf8\":true}",
                    }));
}

// --iso: the calls whose answers ISO C gives otherwise, each with what it
// gives and the library's rule, and no other call.
TEST_F(TraceTest, IsoMarksTheCallsThatIsoCAnswersOtherwise) {
    const Outcome r = traced({"--iso", "--strlen", "64"}, {TRACED_PROBE, "iso"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> marked;
    size_t calls = 0;
    for (const Line &l : lines()) {
        ++calls;
        if (!l.iso.empty()) marked[l.call] = l.iso;
    }
    EXPECT_EQ(calls, 31U);
    const std::map<std::string, std::string> expected = {
        {R"(cstdlib_strtol("0x", [arg1+0], 16) = 0)",
         "end arg1+1 (library: a 0x prefix that no hex digit follows converts nothing: the end "
         "stays at the start)"},
        {R"(cstdlib_strtoul("-4294967296", [arg1+11], 10) = 1)",
         "= 4294967295, errno ERANGE (library: an unsigned value past 32 bits after a '-' is the "
         "clamp 0xFFFFFFFF negated, 1)"},
        {R"(cstdlib_strtol("99999999999", [arg1+11], 10) = 2147483647)",
         "errno ERANGE (library: no error indicator: an out-of-range value shows only in the "
         "clamped result)"},
        {R"(cstdlib_strtol("12", [arg1+0], 1) = 0)",
         "undefined, radix 1 (library: a radix below 0, of 1 or above 36 gives 0, the end at the "
         "start)"},
        {"cstdlib_isalpha(321) = 1",
         "undefined, 321 is neither EOF nor an unsigned char (library: only the low eight bits "
         "count)"},
        {"cstdlib_tolower(-191) = -159",
         "undefined, -191 is neither EOF nor an unsigned char (library: the low eight bits "
         "decide, and a letter's whole value moves by 32)"},
        {"cstdlib_abs(-2147483648) = -2147483648",
         "undefined, -2147483648 has no positive counterpart (library: the most negative value "
         "comes back unchanged)"},
        {R"(cstdlib_atol("4294967296") = 0)",
         "undefined, the value is out of range (library: decimal text wraps modulo 2^32)"},
    };
    EXPECT_EQ(marked, expected);

    const Outcome summary = traced({"--summary", "--iso"}, {TRACED_PROBE, "iso"});
    ASSERT_EQ(summary.status, 0) << summary.err;
    std::map<std::string, int> iso;
    std::istringstream in(read_file(trace_));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "% time     seconds     ns/call     calls no-return     iso-c export");
    std::getline(in, line);
    while (std::getline(in, line) && line[0] != '-') {
        const std::vector<std::string> w = words(line);
        ASSERT_EQ(w.size(), 7U) << line;
        if (w[5] != "0") iso[w[6]] = std::stoi(w[5]);
    }
    EXPECT_EQ(iso, (std::map<std::string, int>{{"cstdlib_strtol", 3},
                                               {"cstdlib_strtoul", 1},
                                               {"cstdlib_isalpha", 1},
                                               {"cstdlib_tolower", 1},
                                               {"cstdlib_abs", 1},
                                               {"cstdlib_atol", 1}}));
}

// A usage error must give status 2, nothing on stdout and a single line on stderr.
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
        // The bare --strlen has to stay the last word to be without a value, so that case alone
        // gets no program.
        if (options.size() > 1 || options[0] != "--strlen") {
            args.insert(args.end(), {"--", TRACED_LAZY});
        }
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    const Outcome missing = run(target({MARLIT_TOOL, "trace", "--", "/no/such/program"}));
    // The tool understood this command line but could not start the program; 127 is what a shell
    // returns for a command it cannot find.
    EXPECT_EQ(missing.status, 127);
}

}  // namespace
