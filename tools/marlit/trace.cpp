// `marlit trace`: runs a program, unchanged, with the trace module as its
// dynamic linker's auditor, and shows every call it (or any library it loads)
// makes into the library.
//
// The module does the showing, inside the program; this command chooses the
// options, finds the module, starts the program and, for --summary, prints
// the table of the counters it shares with the module once the program has
// ended.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "marlit.h"
#include "trace.h"

#if !defined(MARLIT_TRACE_FROM_BIN) && !defined(_WIN32)
#error "MARLIT_TRACE_FROM_BIN must name the trace module's place relative to the tool"
#endif

namespace marlit::tool {

namespace {

constexpr uint32_t kMaxStrlen = uint32_t{1} << 20;

struct Settings {
    uint32_t strlen = 32;
    bool summary = false;
    bool json = false;
    std::string output;
    std::string only;  // comma-separated names; empty: every export
};

// NAMES or FAMILIES, comma-separated, each of the export table; adds the
// names to *only.
Result<> select(std::string_view list, bool family, std::string *only) {
    size_t start = 0;
    while (start <= list.size()) {
        const size_t comma = std::min(list.find(',', start), list.size());
        const std::string_view item = list.substr(start, comma - start);
        bool known = false;
        std::vector<std::string_view> candidates;
        for (const Signature &e : signatures()) {
            const std::string_view key = family ? e.family : e.name;
            candidates.push_back(key);
            if (item != key) continue;
            known = true;
            if (!only->empty()) *only += ',';
            *only += e.name;
        }
        if (!known) {
            return usage_error(std::string(family ? "no family named '" : "no export named '") +
                               std::string(item) + "'" + did_you_mean(item, candidates) +
                               " (see marlit exports)");
        }
        start = comma + 1;
    }
    return {};
}

Result<Settings> settings_of(const Invocation &inv) {
    Settings s;
    s.summary = inv.has("--summary");
    s.json = inv.has("--json");
    if (s.json && s.summary) return usage_error("--json and --summary do not go together");
    s.output = std::string(inv.value("--output"));
    for (const auto &[name, value] : inv.options) {
        if (name == "--strlen") {
            int64_t n = 0;
            if (!parse_integer(value, 1, kMaxStrlen, &n)) {
                return usage_error("--strlen takes a number from 1 to " +
                                   std::to_string(kMaxStrlen));
            }
            s.strlen = static_cast<uint32_t>(n);
        } else if (name == "--only" || name == "--family") {
            if (Result<> r = select(value, name == "--family", &s.only); !r) return r.error();
        }
    }
    return s;
}

struct Total {
    uint64_t calls = 0;
    uint64_t ns = 0;
};

std::string table(const std::vector<Total> &totals);

#if defined(_WIN32)

// The forwarding DLL, in marlit_trace\ beside the tool (built and installed).
std::string forwarding_dll() {
    const std::string self = os::tool_file();
    return self.empty() ? std::string() : os::folder(self) + "marlit_trace\\marlit_platform.dll";
}

// The DLL that PROGRAM would load: the one beside it, else the tool's own.
std::string real_dll(const std::string &program) {
    const std::string beside = os::folder(program) + "marlit_platform.dll";
    return os::file_exists(beside) ? beside : os::library_file();
}

// A folder of its own holds a copy of PROGRAM, the forwarding DLL named
// marlit_platform.dll, which the loader finds there first, the options the
// DLL reads when it is loaded, and the real DLL under another name: the
// loader gives a program's LoadLibrary("marlit_platform.dll") whichever
// loaded module has that name, which must be the forwarding one. PROGRAM's
// own folder goes first on PATH, so that the other DLLs beside it are still
// found.
Result<int> run_forwarded(const Invocation &inv, const Settings &s, intptr_t out,
                          const os::SharedMemory &counters) {
    Result<std::string> program = os::program_file(std::string(inv.operands[0]));
    if (!program) return Error{127, program.error().message};
    const std::string dll = forwarding_dll();
    if (dll.empty() || !os::file_exists(dll)) {
        return Error{kMissing,
                     "no forwarding DLL (marlit_trace\\marlit_platform.dll) beside the tool"};
    }
    Result<std::string> dir = os::make_temporary_folder();
    if (!dir) return dir.error();
    const std::string name = program->substr(os::folder(*program).size());
    const std::string copy = *dir + "\\" + name;
    const std::string forwarder = *dir + "\\marlit_platform.dll";
    const std::string options = *dir + "\\marlit_trace.options";
    const std::string real = *dir + "\\marlit_platform.real.dll";
    std::string lines = "MARLIT_TRACE_REAL=" + real + "\n";
    lines += "MARLIT_TRACE_FD=" + std::to_string(s.summary ? counters.handle : out) + "\n";
    lines += "MARLIT_TRACE_STRLEN=" + std::to_string(s.strlen) + "\n";
    lines += std::string("MARLIT_TRACE_FORMAT=") +
             (s.summary ? "summary" : (s.json ? "json" : "text")) + "\n";
    if (!s.only.empty()) lines += "MARLIT_TRACE_ONLY=" + s.only + "\n";
    Result<int> status = Error{kMissing, ""};
    if (Result<> r = os::copy_file(*program, copy); !r) {
        status = r.error();
    } else if (Result<> d = os::copy_file(dll, forwarder); !d) {
        status = d.error();
    } else if (Result<> l = os::copy_file(real_dll(*program), real); !l) {
        status = l.error();
    } else if (Result<> o = os::write_new_file(options, lines); !o) {
        status = o.error();
    } else {
        std::vector<std::string> args(inv.operands.begin(), inv.operands.end());
        std::string first = os::folder(*program);
        if (first.size() > 1) first.pop_back();
        status = os::run_program(copy, args, first);
    }
    for (const std::string &f : {options, real, forwarder, copy}) os::remove_file(f);
    os::remove_folder(*dir);
    return status;
}

int run_trace(const Invocation &inv) {
    Result<Settings> settings = settings_of(inv);
    if (!settings) return report(settings.error());
    const Settings &s = *settings;
    Result<intptr_t> out = os::inheritable_output(s.output);
    if (!out) return report(out.error());
    os::SharedMemory counters;
    if (s.summary) {
        Result<os::SharedMemory> shared = os::shared_memory(sizeof(trace::SummaryCounters));
        if (!shared) return report(shared.error());
        counters = *shared;
    }
    const Result<int> status = run_forwarded(inv, s, *out, counters);
    if (s.summary) {
        auto *c = static_cast<trace::SummaryCounters *>(counters.view);
        std::vector<Total> totals(signatures().size());
        for (size_t i = 0; i < totals.size(); ++i) {
            totals[i] = {trace::counter_read(&c->calls.at(i + 1)),
                         trace::counter_read(&c->ns.at(i + 1))};
        }
        if (status) os::write_handle(*out, table(totals));
        os::close_handle(counters.handle);
    }
    os::close_handle(*out);
    if (!status) return report(status.error());
    return *status;
}

#else

// The module beside an installed tool (wherever the prefix was moved), else
// beside the tool in the build tree, else where the install put it.
std::string trace_module() {
    const std::string self = os::tool_file();
    const std::string dir = self.empty() ? "" : os::folder(self);
    for (const std::string &path : {dir.empty() ? std::string() : dir + MARLIT_TRACE_FROM_BIN,
                                    dir.empty() ? std::string() : dir + "libmarlit_trace.so",
                                    std::string(MARLIT_TRACE_INSTALLED)}) {
        if (!path.empty() && ::access(path.c_str(), F_OK) == 0) return os::real_path(path);
    }
    return {};
}

// Counters shared with the module, in a file of memory of their own.
trace::SummaryCounters *shared_counters(int *fd) {
    *fd = ::memfd_create("marlit-trace", MFD_CLOEXEC);
    if (*fd < 0 || ::ftruncate(*fd, sizeof(trace::SummaryCounters)) != 0) return nullptr;
    void *p =
        ::mmap(nullptr, sizeof(trace::SummaryCounters), PROT_READ | PROT_WRITE, MAP_SHARED, *fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<trace::SummaryCounters *>(p);
}

#endif

std::string table(const std::vector<Total> &totals) {
    std::vector<size_t> order;
    uint64_t all_ns = 0;
    uint64_t all_calls = 0;
    for (size_t i = 0; i < totals.size(); ++i) {
        if (totals[i].calls == 0) continue;
        order.push_back(i);
        all_ns += totals[i].ns;
        all_calls += totals[i].calls;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return totals[a].ns > totals[b].ns; });
    const char *rule = "------ ----------- ----------- --------- ------------------------\n";
    std::string out = "% time     seconds     ns/call     calls export\n";
    out += rule;
    std::array<char, 160> line{};
    for (const size_t i : order) {
        const Total &t = totals[i];
        const double share =
            all_ns == 0 ? 0.0 : 100.0 * static_cast<double>(t.ns) / static_cast<double>(all_ns);
        std::snprintf(line.data(), line.size(), "%6.2f %11.6f %11" PRIu64 " %9" PRIu64 " %s\n",
                      share, static_cast<double>(t.ns) / 1e9, t.ns / t.calls, t.calls,
                      signatures()[i].name);
        out += line.data();
    }
    out += rule;
    std::snprintf(line.data(), line.size(), "%6.2f %11.6f %11s %9" PRIu64 " total\n",
                  order.empty() ? 0.0 : 100.0, static_cast<double>(all_ns) / 1e9, "", all_calls);
    return out + line.data();
}

#if !defined(_WIN32)

void write_all(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// In the child: the module's variables, then PROGRAM in place of this process.
[[noreturn]] void start(const Invocation &inv, const Settings &s, const std::string &module,
                        int fd) {
    if (fd > 2) (void)::fcntl(fd, F_SETFD, 0);
    const char *audit = ::secure_getenv("LD_AUDIT");  // ::getenv is the library's
    std::string list = module;
    if (audit != nullptr) {
        list = std::string(audit) + ":" + module;
        (void)::setenv("MARLIT_TRACE_AUDIT_KEEP", std::to_string(std::strlen(audit)).c_str(), 1);
    }
    (void)::setenv("LD_AUDIT", list.c_str(), 1);
    (void)::setenv("MARLIT_TRACE_FD", std::to_string(fd).c_str(), 1);
    (void)::setenv("MARLIT_TRACE_STRLEN", std::to_string(s.strlen).c_str(), 1);
    (void)::setenv("MARLIT_TRACE_FORMAT", s.summary ? "summary" : (s.json ? "json" : "text"), 1);
    if (!s.only.empty()) (void)::setenv("MARLIT_TRACE_ONLY", s.only.c_str(), 1);
    std::vector<std::string> words(inv.operands.begin(), inv.operands.end());
    std::vector<char *> program;
    program.reserve(words.size() + 1);
    for (std::string &w : words) program.push_back(w.data());
    program.push_back(nullptr);
    ::execvp(program[0], program.data());
    const int why = errno;
    std::fprintf(stderr, "marlit: %s: %s\n", program[0], std::strerror(why));
    ::_exit(why == ENOENT ? 127 : 126);
}

int run_trace(const Invocation &inv) {
    Result<Settings> settings = settings_of(inv);
    if (!settings) return report(settings.error());
    const Settings &s = *settings;
    const std::string module = trace_module();
    if (module.empty() || module.find(':') != std::string::npos) {
        return report(
            {kMissing, std::string("no trace module (libmarlit_trace.so) beside the tool") +
                           (module.empty() ? "" : " in a path without ':'")});
    }

    int out = STDERR_FILENO;
    if (!s.output.empty()) {
        out = ::open(s.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
        if (out < 0) {
            return report({kMissing, s.output + ": " + std::strerror(errno)});
        }
    }
    int counters_fd = -1;
    trace::SummaryCounters *counters = s.summary ? shared_counters(&counters_fd) : nullptr;
    if (s.summary && counters == nullptr) {
        return report({kMissing, std::string("memfd_create: ") + std::strerror(errno)});
    }

    // Like a shell waiting for its job: ^C and ^\ are for the program, and
    // the summary still comes when it ends.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction old_int {};
    struct sigaction old_quit {};
    (void)::sigaction(SIGINT, &ignore, &old_int);
    (void)::sigaction(SIGQUIT, &ignore, &old_quit);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        (void)::sigaction(SIGINT, &old_int, nullptr);
        (void)::sigaction(SIGQUIT, &old_quit, nullptr);
        start(inv, s, module, s.summary ? counters_fd : out);
    }
    if (counters_fd >= 0) ::close(counters_fd);
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    (void)::sigaction(SIGINT, &old_int, nullptr);
    (void)::sigaction(SIGQUIT, &old_quit, nullptr);
    if (pid < 0) {
        return report({kMissing, std::string("fork: ") + std::strerror(errno)});
    }
    if (s.summary) {
        std::vector<Total> totals(signatures().size());
        for (size_t i = 0; i < totals.size(); ++i) {
            totals[i] = {trace::counter_read(&counters->calls.at(i + 1)),
                         trace::counter_read(&counters->ns.at(i + 1))};
        }
        write_all(out, table(totals));
    }
    if (out != STDERR_FILENO) ::close(out);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

#endif

#if defined(_WIN32)
#define MARLIT_TRACE_HOW                                                               \
    "The trace is a forwarding marlit_platform.dll (marlit_trace\\ beside the\n"       \
    "tool) with the library's exports at the same ordinals. PROGRAM runs as a copy\n"  \
    "in a temporary folder of its own that holds that DLL, which the loader finds\n"   \
    "there first: calls by name, by ordinal, through LoadLibrary and GetProcAddress\n" \
    "all reach it. It records each call and passes it to the DLL that PROGRAM\n"       \
    "would have loaded (the one beside it, else the tool's). PROGRAM's own folder\n"   \
    "goes first on its PATH, for the other DLLs beside it; its path, as\n"             \
    "GetModuleFileName gives it, is the copy's. The folder is removed at the end.\n"   \
    "\n"                                                                               \
    "Exit status: PROGRAM's own (an exception that ended it is its code,\n"            \
    "0xC0000005 for an access violation), 127 when it cannot be found, 126 when it\n"  \
    "cannot be run; 2 for a command line the tool does not understand, 1 when the\n"   \
    "forwarding DLL or FILE cannot be used."
#else
#define MARLIT_TRACE_HOW                                                             \
    "The trace module is libmarlit_trace.so (LIBDIR/marlit/), an audit library of\n" \
    "the dynamic linker (LD_AUDIT), found from the tool's own path. When the\n"      \
    "library is mapped it points the library's own symbol table entries for the\n"   \
    "traced exports at wrappers, so every binding reaches them: PLT (lazy or at\n"   \
    "load), GOT (-fno-plt), addresses kept as data, dlsym. The options reach it\n"   \
    "as MARLIT_TRACE_FD, MARLIT_TRACE_STRLEN, MARLIT_TRACE_FORMAT,\n"                \
    "MARLIT_TRACE_ONLY and MARLIT_TRACE_AUDIT_KEEP, which it takes out of\n"         \
    "PROGRAM's environment, giving LD_AUDIT back its own value, before PROGRAM\n"    \
    "starts.\n"                                                                      \
    "\n"                                                                             \
    "Exit status: PROGRAM's own, 128 + N when signal N ended it, 127 when it\n"      \
    "cannot be found, 126 when it cannot be run; 2 for a command line the tool\n"    \
    "does not understand, 1 when the trace module or FILE cannot be used."
#endif

constexpr auto kOptions = std::to_array<Option>({
    {"--output", "FILE", "write the trace to FILE (emptied first) instead of standard error", "-o"},
    {"--strlen", "N", "show at most N units of a text (default 32; 1 to 1048576)"},
    {"--only", "NAMES", "trace only these exports (comma-separated); the others run untraced"},
    {"--family", "FAMILY",
     "trace only the exports of these families (comma-separated, as marlit exports lists them)"},
    {"--json", "", "one JSON object per call instead of a line"},
    {"--summary", "",
     "no calls shown; at the end, calls, total and mean time of each export, by total time"},
});

constexpr auto kExamples = std::to_array<Example>({
    {"trace -- ./app", "every call ./app makes into the library, on standard error"},
    {"trace --summary -- marlit demo", "a table of the demo's calls, as strace -c gives it"},
    {"trace --only getenv -o getenv.log -- ./app", "only getenv's calls, in getenv.log"},
    {"trace --family sort --strlen 8 -- ./app", "the sorts and searches, texts cut at 8 units"},
});

}  // namespace

const Command trace_command{
    .name = "trace",
    .run = run_trace,
    .summary = "every call a program makes into the library",
    .operands = "PROGRAM [ARG...]",
    .options = kOptions,
    .help =
        "Runs PROGRAM, unchanged (no rebuild, no root), and shows each call that it\n"
        "or any library it loads makes into the library, one line per call, written\n"
        "as the call returns:\n"
        "\n"
        "  [PID TID] NAME(ARGUMENTS) = RESULT  <SECONDS>\n"
        "\n"
        "Arguments are shown by their C types: numbers in decimal, the unused words\n"
        "of the dbg_ calls and other addresses in hex, byte and wide texts quoted\n"
        "(cut at --strlen units, then ...), buffers, end slots [argN+OFFSET], counts\n"
        "and timers as the call left them; a returned pointer into an argument reads\n"
        "argN+OFFSET. The variable arguments of dbg_printf_ and dbg_fprintf_ are\n"
        "shown as their format names them. The comparison calls of a sort or search\n"
        "are nested under it, two spaces a level: the outer line then opens with\n"
        "NAME(ARGUMENTS) ... and ends with <... NAME resumed> = RESULT. Threads are\n"
        "told apart by TID; a forked child's calls carry its own PID.\n"
        "\n"
        "Only calls into the library are traced: a call to the C library, its getenv\n"
        "included, is neither shown nor changed, and PROGRAM's results are what they\n"
        "would be untraced, apart from time. Programs that PROGRAM executes are not\n"
        "traced. Options end at PROGRAM; what follows is PROGRAM's own command line.\n"
        "\n" MARLIT_TRACE_HOW,
    .json =
        "{\"pid\": P, \"tid\": T, \"depth\": D, \"name\": NAME, \"args\": [TEXT, ...],\n"
        " \"result\": TEXT, \"ns\": NANOSECONDS}, one object a line, as calls end (a\n"
        "nested call before the one around it). Each TEXT is what the line would show;\n"
        "result is null for a void call; a comparison has \"name\": \"compare\" and\n"
        "\"of\": the sort or search it belongs to.",
    .examples = kExamples,
    .completes = "command file",
    .options_first = true,
};

}  // namespace marlit::tool
