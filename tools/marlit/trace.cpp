// `marlit trace`: runs a program, unchanged, with the trace module as its
// dynamic linker's auditor, and shows every call it (or any library it loads)
// makes into the library.
//
// The module does the showing, inside the program; this command chooses the
// options, finds the module, starts the program and, for --summary, prints
// the table of the counters it shares with the module once the program has
// ended.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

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

#ifndef MARLIT_TRACE_FROM_BIN
#error "MARLIT_TRACE_FROM_BIN must name the trace module's place relative to the tool"
#endif

namespace marlit::tool {

namespace {

struct Named {
    const char *name;
    const char *family;
};

constexpr auto kExports = std::to_array<Named>({
#define MARLIT_EXPORT(ordinal, name, family) {#name, #family},
#include "exports.inc"
#undef MARLIT_EXPORT
});
constexpr size_t kCount = std::size(kExports);
constexpr uint32_t kMaxStrlen = uint32_t{1} << 20;

constexpr const char *kHelp =
    "usage: marlit trace [OPTIONS] [--] PROGRAM [ARG...]\n\n"
    "Runs PROGRAM, unchanged, and shows each call that it or any library it\n"
    "loads makes into the library, one line per call, on standard error:\n\n"
    "  [PID TID] NAME(ARGUMENTS) = RESULT  <SECONDS>\n\n"
    "Arguments are shown by their C types: numbers in decimal, unused words and\n"
    "addresses in hex, byte and wide texts quoted (cut at --strlen units, then\n"
    "...), buffers, end slots [argN+OFFSET], counts and timers as the call left\n"
    "them; a returned pointer into an argument is shown as argN+OFFSET. The\n"
    "comparison calls of a sort or search are nested under it, two spaces per\n"
    "level: the outer call's line opens with NAME(ARGUMENTS) ... and ends with\n"
    "<... NAME resumed> = RESULT. The variable arguments of dbg_printf_ and\n"
    "dbg_fprintf_ are shown as their format names them. A forked child's calls\n"
    "carry its own PID. Calls to the C library, getenv included, are not\n"
    "traced; neither are programs that PROGRAM executes.\n\n"
    "Options:\n"
    "  -o FILE          write the trace to FILE instead of standard error\n"
    "  --strlen N       show at most N units of a text (default 32)\n"
    "  --only NAMES     trace only these exports (comma-separated)\n"
    "  --family FAMILY  trace only this family (comma-separated; see marlit exports)\n"
    "  --json           one JSON object per call instead of a line:\n"
    "                   "
    "{\"pid\":P,\"tid\":T,\"depth\":D,\"name\":\"NAME\",\"args\":[\"TEXT\",...],\n"
    "                    \"result\":\"TEXT\" or null,\"ns\":NANOSECONDS}; a comparison has\n"
    "                   \"name\":\"compare\" and \"of\":\"SORT\"; objects come as calls end\n"
    "  --summary        no lines; at the end, a table of calls, total and mean\n"
    "                   time per export, by total time (nested calls included)\n\n"
    "Exit status: PROGRAM's own, 128 + N when signal N ended it, 127 when it\n"
    "cannot be found, 126 when it cannot be run, 2 for a command line the tool\n"
    "does not understand. The trace module is libmarlit_trace.so, an LD_AUDIT\n"
    "library; the program's environment loses the MARLIT_TRACE_* variables and\n"
    "LD_AUDIT gets back its own value before the program starts.\n";

struct Settings {
    uint32_t strlen = 32;
    bool summary = false;
    bool json = false;
    std::string output;
    std::string only;  // comma-separated names; empty: every export
};

// NAMES or FAMILIES, comma-separated, each of the table; adds the names.
bool select(std::string_view list, bool family, std::string *only, std::string *bad) {
    size_t start = 0;
    while (start <= list.size()) {
        const size_t comma = std::min(list.find(',', start), list.size());
        const std::string_view item = list.substr(start, comma - start);
        bool known = false;
        for (const Named &e : kExports) {
            if (item != (family ? e.family : e.name)) continue;
            known = true;
            if (!only->empty()) *only += ',';
            *only += e.name;
        }
        if (!known) {
            *bad = std::string(family ? "no family named '" : "no export named '") +
                   std::string(item) + "' (see marlit exports)";
            return false;
        }
        start = comma + 1;
    }
    return true;
}

// The module beside an installed tool (wherever the prefix was moved), else
// beside the tool in the build tree, else where the install put it.
std::string trace_module() {
    std::string dir;
    std::array<char, 4096> self{};
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n > 0) {
        dir.assign(self.data(), static_cast<size_t>(n));
        dir = dir.substr(0, dir.rfind('/') + 1);
    }
    for (const std::string &path : {dir.empty() ? std::string() : dir + MARLIT_TRACE_FROM_BIN,
                                    dir.empty() ? std::string() : dir + "libmarlit_trace.so",
                                    std::string(MARLIT_TRACE_INSTALLED)}) {
        if (char *real = path.empty() ? nullptr : ::realpath(path.c_str(), nullptr)) {
            std::string found = real;
            std::free(real);  // NOLINT(cppcoreguidelines-no-malloc): realpath's own buffer
            return found;
        }
    }
    return {};
}

// Whether argv[*i] is the option `name`; its value comes from "--name=VALUE"
// or the next argument, and *missing says there is none.
bool option_value(int argc, char **argv, int *i, std::string_view name, std::string *value,
                  bool *missing) {
    const std::string_view a = argv[*i];
    if (a.size() > name.size() && a.substr(0, name.size()) == name && a[name.size()] == '=') {
        value->assign(a.substr(name.size() + 1));
        return true;
    }
    if (a != name) return false;
    *missing = *i + 1 >= argc;
    if (!*missing) value->assign(argv[++*i]);
    return true;
}

// Reads the options; returns the index of PROGRAM, or -1 after a usage error
// (the message in *error), or argc when help was asked for.
int parse(int argc, char **argv, Settings *s, std::string *error) {
    for (int i = 0; i < argc; ++i) {
        const std::string_view a = argv[i];
        std::string v;
        bool missing = false;
        const auto option = [&](std::string_view name) {
            return option_value(argc, argv, &i, name, &v, &missing);
        };
        if (a == "--") return i + 1;
        if (a == "--help" || a == "-h") return argc;
        if (a == "--summary") {
            s->summary = true;
        } else if (a == "--json") {
            s->json = true;
        } else if (option("-o") || option("--output")) {
            s->output = v;
        } else if (option("--strlen")) {
            int64_t n = 0;
            if (!missing && !parse_integer(v, 1, kMaxStrlen, &n)) {
                *error = "--strlen takes a number from 1 to " + std::to_string(kMaxStrlen);
                return -1;
            }
            s->strlen = static_cast<uint32_t>(n);
        } else if (option("--only")) {
            if (!missing && !select(v, false, &s->only, error)) return -1;
        } else if (option("--family")) {
            if (!missing && !select(v, true, &s->only, error)) return -1;
        } else if (a.size() > 1 && a[0] == '-') {
            *error = "unknown option '" + std::string(a) + "' (see marlit trace --help)";
            return -1;
        } else {
            return i;
        }
        if (missing) {
            *error = std::string(a) + " needs a value";
            return -1;
        }
    }
    return argc;
}

struct Total {
    uint64_t calls = 0;
    uint64_t ns = 0;
};

// Counters shared with the module, in a file of memory of their own.
trace::SummaryCounters *shared_counters(int *fd) {
    *fd = ::memfd_create("marlit-trace", MFD_CLOEXEC);
    if (*fd < 0 || ::ftruncate(*fd, sizeof(trace::SummaryCounters)) != 0) return nullptr;
    void *p =
        ::mmap(nullptr, sizeof(trace::SummaryCounters), PROT_READ | PROT_WRITE, MAP_SHARED, *fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<trace::SummaryCounters *>(p);
}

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
                      kExports[i].name);
        out += line.data();
    }
    out += rule;
    std::snprintf(line.data(), line.size(), "%6.2f %11.6f %11s %9" PRIu64 " total\n",
                  order.empty() ? 0.0 : 100.0, static_cast<double>(all_ns) / 1e9, "", all_calls);
    return out + line.data();
}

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
[[noreturn]] void start(char **program, const Settings &s, const std::string &module, int fd) {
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
    ::execvp(program[0], program);
    const int why = errno;
    std::fprintf(stderr, "marlit: %s: %s\n", program[0], std::strerror(why));
    ::_exit(why == ENOENT ? 127 : 126);
}

}  // namespace

int run_trace(int argc, char **argv) {
    Settings s;
    std::string error;
    const int at = parse(argc, argv, &s, &error);
    if (at < 0) return usage_error(error);
    if (at == argc) {
        if (wants_help(argc, argv)) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        return usage_error("trace needs a program to run (see marlit trace --help)");
    }
    if (s.json && s.summary) return usage_error("--json and --summary do not go together");
    const std::string module = trace_module();
    if (module.empty() || module.find(':') != std::string::npos) {
        std::fprintf(stderr, "marlit: no trace module (libmarlit_trace.so) beside the tool%s\n",
                     module.empty() ? "" : " in a path without ':'");
        return kMissing;
    }

    int out = STDERR_FILENO;
    if (!s.output.empty()) {
        out = ::open(s.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
        if (out < 0) {
            std::fprintf(stderr, "marlit: %s: %s\n", s.output.c_str(), std::strerror(errno));
            return kMissing;
        }
    }
    int counters_fd = -1;
    trace::SummaryCounters *counters = s.summary ? shared_counters(&counters_fd) : nullptr;
    if (s.summary && counters == nullptr) {
        std::perror("marlit: memfd_create");
        return kMissing;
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
        start(argv + at, s, module, s.summary ? counters_fd : out);
    }
    if (counters_fd >= 0) ::close(counters_fd);
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    (void)::sigaction(SIGINT, &old_int, nullptr);
    (void)::sigaction(SIGQUIT, &old_quit, nullptr);
    if (pid < 0) {
        std::perror("marlit: fork");
        return kMissing;
    }
    if (s.summary) {
        std::vector<Total> totals(kCount);
        for (size_t i = 0; i < kCount; ++i) {
            totals[i] = {trace::counter_read(&counters->calls.at(i + 1)),
                         trace::counter_read(&counters->ns.at(i + 1))};
        }
        write_all(out, table(totals));
    }
    if (out != STDERR_FILENO) ::close(out);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace marlit::tool
