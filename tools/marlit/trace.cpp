// `marlit trace`: runs a program, unchanged, with the trace module as its
// dynamic linker's auditor, and shows every call it (or any library it loads)
// makes into the library.
//
// The module does the showing, inside the program; this command chooses the
// options, finds the module, starts the program and, for --summary, prints
// the table of the counters it shares with the module once the program has
// ended.
#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "marlit.h"
#include "os.h"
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

#if !defined(_WIN32)
// The module beside an installed tool (wherever the prefix was moved), else
// beside the tool in the build tree, else where the install put it.
std::string trace_module() {
    return os::first_existing({os::beside_tool(MARLIT_TRACE_FROM_BIN),
                               os::beside_tool("libmarlit_trace.so"), MARLIT_TRACE_INSTALLED});
}
#endif

struct Total {
    uint64_t calls = 0;
    uint64_t ns = 0;
};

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

#if defined(_WIN32)

// A folder of its own for one traced run, removed with what it holds.
struct Stage {
    Stage() = default;
    Stage(const Stage &) = delete;
    Stage &operator=(const Stage &) = delete;
    ~Stage() {
        for (const std::string &f : files) os::remove_file(f);
        if (!folder.empty()) os::remove_folder(folder);
    }
    std::string folder;
    std::vector<std::string> files;
};

// PROGRAM run from the stage: a copy of it beside the forwarding DLL, named
// marlit_platform.dll, which the loader finds there first, and the options
// that DLL reads when it is loaded; the real DLL (PROGRAM's, beside it, else
// the tool's) goes there too under another name, because a program's
// LoadLibrary("marlit_platform.dll") gets whichever loaded module has that
// name. PROGRAM's own folder goes first on PATH, so that the other DLLs
// beside it are still found.
Result<os::Program> staged(const Invocation &inv, const Settings &s, intptr_t handle,
                           Stage *stage) {
    const std::string forwarder =
        os::first_existing({os::beside_tool("marlit_trace\\marlit_platform.dll")});
    if (forwarder.empty()) {
        return Error{kMissing,
                     "no forwarding DLL (marlit_trace\\marlit_platform.dll) beside the tool"};
    }
    const std::string name(inv.operands[0]);
    const std::string file = os::find_program(name);
    if (file.empty()) return Error{127, name + ": No such file or directory"};
    const std::string dir = os::folder(file);
    const std::string real = os::first_existing({dir + "marlit_platform.dll", library_file()});
    Result<std::string> folder = os::make_temporary_folder();
    if (!folder) return folder.error();
    stage->folder = *folder;
    const std::string copy = *folder + "\\" + file.substr(dir.size());
    const std::string options = *folder + "\\marlit_trace.options";
    const std::string renamed = *folder + "\\marlit_platform.real.dll";
    const std::string lines =
        std::string("MARLIT_TRACE_REAL=") + renamed + "\n" +
        "MARLIT_TRACE_FD=" + std::to_string(handle) + "\n" +
        "MARLIT_TRACE_STRLEN=" + std::to_string(s.strlen) + "\n" +
        "MARLIT_TRACE_FORMAT=" + (s.summary ? "summary" : (s.json ? "json" : "text")) + "\n" +
        (s.only.empty() ? "" : "MARLIT_TRACE_ONLY=" + s.only + "\n");
    for (const auto &[from, to] :
         {std::pair{file, copy}, std::pair{forwarder, *folder + "\\marlit_platform.dll"},
          std::pair{real, renamed}}) {
        if (Result<> r = os::copy_file(from, to); !r) return r.error();
        stage->files.push_back(to);
    }
    if (Result<> r = os::write_new_file(options, lines); !r) return r.error();
    stage->files.push_back(options);
    std::string first = dir.size() > 1 ? dir.substr(0, dir.size() - 1) : dir;
    const std::optional<std::string> path = os::variable("PATH");
    os::Program p{{inv.operands.begin(), inv.operands.end()},
                  {{"PATH", path ? first + ";" + *path : first}},
                  {handle},
                  copy};
    return p;
}

#else

// PROGRAM with the module's variables, writing to `handle`.
os::Program program(const Invocation &inv, const Settings &s, const std::string &module,
                    intptr_t handle) {
    os::Program p{{inv.operands.begin(), inv.operands.end()}, {}, {handle}, {}};
    const std::optional<std::string> audit = os::variable("LD_AUDIT");
    std::string list = module;
    if (audit) {
        list = *audit + ":" + module;
        p.environment.emplace_back("MARLIT_TRACE_AUDIT_KEEP", std::to_string(audit->size()));
    }
    p.environment.emplace_back("LD_AUDIT", list);
    p.environment.emplace_back("MARLIT_TRACE_FD", std::to_string(handle));
    p.environment.emplace_back("MARLIT_TRACE_STRLEN", std::to_string(s.strlen));
    p.environment.emplace_back("MARLIT_TRACE_FORMAT",
                               s.summary ? "summary" : (s.json ? "json" : "text"));
    if (!s.only.empty()) p.environment.emplace_back("MARLIT_TRACE_ONLY", s.only);
    return p;
}

#endif

int run_trace(const Invocation &inv) {
    Result<Settings> settings = settings_of(inv);
    if (!settings) return report(settings.error());
    const Settings &s = *settings;
#if !defined(_WIN32)
    const std::string module = trace_module();
    if (module.empty() || module.find(':') != std::string::npos) {
        return report(
            {kMissing, std::string("no trace module (libmarlit_trace.so) beside the tool") +
                           (module.empty() ? "" : " in a path without ':'")});
    }
#endif

    Result<os::Output> out =
        s.output.empty() ? Result<os::Output>(os::Output()) : os::create_output(s.output);
    if (!out) return report(out.error());
    // Counters shared with the module, in a file of memory of their own.
    Result<os::SharedMemory> shared =
        s.summary ? os::share_memory("marlit-trace", sizeof(trace::SummaryCounters))
                  : Result<os::SharedMemory>(os::SharedMemory());
    if (!shared) return report(shared.error());
    auto *counters = static_cast<trace::SummaryCounters *>(shared->data());

    // The summary still comes when the program ends, though ^C ended it.
    const intptr_t handle = s.summary ? shared->handle() : out->handle();
#if defined(_WIN32)
    Stage stage;
    Result<os::Program> run = staged(inv, s, handle, &stage);
    if (!run) return report(run.error());
    const Result<os::Child> child = os::spawn(*run);
#else
    const Result<os::Child> child = os::spawn(program(inv, s, module, handle));
#endif
    shared->close_handle();
    if (!child) return report(child.error());
    const int status = os::wait(*child);
    if (s.summary) {
        std::vector<Total> totals(signatures().size());
        for (size_t i = 0; i < totals.size(); ++i) {
            totals[i] = {trace::counter_read(&counters->calls.at(i + 1)),
                         trace::counter_read(&counters->ns.at(i + 1))};
        }
        out->write(table(totals));
    }
    return status;
}

#if defined(_WIN32)
#define MARLIT_TRACE_HOW                                                               \
    "The trace is a forwarding marlit_platform.dll (marlit_trace\\ beside the\n"       \
    "tool) with the library's exports at the same ordinals. PROGRAM runs as a copy\n"  \
    "in a temporary folder of its own that holds that DLL, which the loader finds\n"   \
    "there first: calls by name, by ordinal, through LoadLibrary and GetProcAddress\n" \
    "all reach it. It records each call and passes it to the DLL that PROGRAM\n"       \
    "would have loaded (the one beside it, else the tool's). PROGRAM's own folder\n"   \
    "goes first on its PATH, for the other DLLs beside it; its own path, as\n"         \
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
