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
#include "protocol.h"

#if !defined(MARLIT_TRACE_FROM_BIN) && !defined(_WIN32)
#error "MARLIT_TRACE_FROM_BIN must name the trace module's place relative to the tool"
#endif

namespace marlit::tool {

namespace {

// Starts a program in a child process with the trace module named in LD_AUDIT, waits for it and
// passes on its exit status. settings_of checks the options, and start hands them to the module as
// environment variables, along with the number of an open descriptor. That descriptor is where the
// trace is written or, for a summary, a memory file of counters that parent and child share. In
// the second case the parent reads the counters after the program has ended and writes the table
// itself. Whatever can fail early, such as a missing module or an unusable output file, is
// reported before the fork.
constexpr uint32_t kMaxStrlen = uint32_t{1} << 20;

struct Settings {
    uint32_t strlen = 32;
    bool summary = false;
    bool json = false;
    bool iso = false;
    // Empty means standard error.
    std::string output;
    std::string only;  // comma-separated names; empty: every export
};

// NAMES or FAMILIES, comma-separated, each of the export table; adds the
// names to *only.
Result<> select(std::string_view list, bool family, std::string *only) {
    size_t start = 0;
    // The <= lets the loop see an empty item at the end, so "getenv," and an empty list are
    // refused as unknown names, not silently accepted.
    while (start <= list.size()) {
        const size_t comma = std::min(list.find(',', start), list.size());
        const std::string_view item = list.substr(start, comma - start);
        bool known = false;
        std::vector<std::string_view> candidates;
        for (const Signature &e : signatures()) {
            const std::string_view key = family ? e.family : e.name;
            // Gathered from the whole table, since the suggestions are needed just when no entry
            // matches.
            candidates.push_back(key);
            if (item != key) continue;
            // The loop goes on after a match, because a family can cover several exports and each
            // has to be added.
            known = true;
            if (!only->empty()) *only += ',';
            *only += e.name;
        }
        if (!known) {
            return usage_error(std::string(family ? "no family named '" : "no export named '") +
                               std::string(item) + "'" + did_you_mean(item, candidates) +
                               " (see marlit exports)");
        }
        // Past the comma, or past the end of the list when there was no comma left, which ends the
        // loop.
        start = comma + 1;
    }
    return {};
}

Result<Settings> settings_of(const Invocation &inv) {
    Settings s;
    s.summary = inv.has("--summary");
    s.json = inv.has("--json");
    s.iso = inv.has("--iso");
    if (s.json && s.summary) return usage_error("--json and --summary do not go together");
    s.output = std::string(inv.value("--output"));
    for (const auto &[name, value] : inv.options) {
        if (name == "--strlen") {
            const Result<int64_t> n = parse_integer(value, 1, kMaxStrlen);
            if (!n) {
                return usage_error("--strlen takes a number from 1 to " +
                                   std::to_string(kMaxStrlen));
            }
            s.strlen = static_cast<uint32_t>(*n);
        } else if (name == "--only" || name == "--family") {
            if (Result<> r = select(value, name == "--family", &s.only); !r) return r.error();
        }
    }
    return s;
}

#if !defined(_WIN32)
// The module beside an installed tool (wherever the prefix was moved), else
// beside the tool in the build tree, else where the install put it.
Result<std::string> trace_module() {
    Result<std::string> found = os::first_existing({os::beside_tool(MARLIT_TRACE_FROM_BIN),
                                                    os::beside_tool("libmarlit_trace.so"),
                                                    std::string(MARLIT_TRACE_INSTALLED)});
    if (found && found->find(':') == std::string::npos) return found;
    return Error{kMissing, std::string("no trace module (libmarlit_trace.so) beside the tool") +
                               (found ? " in a path without ':'" : "")};
}
#endif

struct Total {
    uint64_t calls = 0;      // returned
    uint64_t ns = 0;         // their time
    uint64_t no_return = 0;  // begun and never returned: a fault, exit or longjmp
    uint64_t iso = 0;        // whose answer ISO C gives otherwise
};

namespace protocol = trace::protocol;

std::string table(const std::vector<Total> &totals, bool iso) {
    std::vector<size_t> order;
    Total all;
    for (size_t i = 0; i < totals.size(); ++i) {
        const Total &t = totals[i];
        if (t.calls == 0 && t.no_return == 0) continue;
        order.push_back(i);
        all.ns += t.ns;
        all.calls += t.calls;
        all.no_return += t.no_return;
        all.iso += t.iso;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return totals[a].ns > totals[b].ns; });
    const std::string rule = std::string("------ ----------- ----------- --------- ---------") +
                             (iso ? " ---------" : "") + " ------------------------\n";
    std::string out = std::string("% time     seconds     ns/call     calls no-return") +
                      (iso ? "     iso-c" : "") + " export\n";
    out += rule;
    std::array<char, 200> line{};
    const auto row = [&](const Total &t, double share, const char *name) {
        const std::string per_call = t.calls == 0 ? "-" : std::to_string(t.ns / t.calls);
        std::snprintf(line.data(), line.size(), "%6.2f %11.6f %11s %9" PRIu64 " %9" PRIu64, share,
                      static_cast<double>(t.ns) / 1e9, name == nullptr ? "" : per_call.c_str(),
                      t.calls, t.no_return);
        out += line.data();
        if (iso) {
            std::snprintf(line.data(), line.size(), " %9" PRIu64, t.iso);
            out += line.data();
        }
        out += ' ';
        out += name == nullptr ? "total" : name;
        out += '\n';
    };
    for (const size_t i : order) {
        const Total &t = totals[i];
        const double share =
            all.ns == 0 ? 0.0 : 100.0 * static_cast<double>(t.ns) / static_cast<double>(all.ns);
        row(t, share, signatures()[i].name);
    }
    out += rule;
    row(all, order.empty() ? 0.0 : 100.0, nullptr);
    return out;
}

// How the program ended, as the trace's last line.
std::string ending(const Settings &s, intptr_t pid, const os::Ending &end) {
    const std::string who = std::to_string(pid);
    if (s.json) {
        Json j;
        j.object().key("pid").number(pid);
        if (end.signal != 0) {
            j.key("killed").string(os::signal_name(end.signal));
        } else {
            j.key("exited").number(end.status);
        }
        return j.end().text() + "\n";
    }
    std::string line = "[" + who + " " + who + "] +++ ";
    if (end.signal != 0) {
        line += "killed by " + os::signal_name(end.signal) + (end.core ? " (core dumped)" : "");
    } else {
        line += "exited with " + std::to_string(end.status);
    }
    return line + " +++\n";
}

void warn(const std::string &message) {
    std::fprintf(stderr, "marlit trace: %s\n", message.c_str());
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
    std::string options;  // the options file's lines, but for the process id
};

// The machine a Windows program's file is for, from its PE header: 0x8664
// for x64, 0x14c for x86; 0 when it is no PE file.
uint32_t pe_machine(std::string_view bytes) {
    const auto at = [&](size_t i, size_t n) {
        uint32_t v = 0;
        for (size_t k = n; k-- > 0;) v = (v << 8U) | static_cast<uint8_t>(bytes[i + k]);
        return v;
    };
    if (bytes.size() < 0x40 || bytes.substr(0, 2) != "MZ") return 0;
    const uint32_t pe = at(0x3C, 4);
    if (pe > bytes.size() - 6 || bytes.substr(pe, 4) != std::string_view("PE\0\0", 4)) return 0;
    return at(pe + 4, 2);
}

// PROGRAM run from the stage: a copy of it beside the forwarding DLL, named
// marlit_platform.dll, which the loader finds there first, and the options
// that DLL reads when it is loaded; the real DLL (PROGRAM's, beside it, else
// the tool's) goes there too under another name, because a program's
// LoadLibrary("marlit_platform.dll") gets whichever loaded module has that
// name. PROGRAM's own folder goes first on PATH, so that the other DLLs
// beside it are still found.
Result<os::Program> staged(const Invocation &inv, const Settings &s, intptr_t out, intptr_t shared,
                           Stage *stage) {
    const Result<std::string> forwarder =
        os::first_existing({os::beside_tool("marlit_trace\\marlit_platform.dll")});
    if (!forwarder) {
        return Error{kMissing,
                     "no forwarding DLL (marlit_trace\\marlit_platform.dll) beside the tool"};
    }
    const std::string name(inv.operands[0]);
    const std::string file = os::program_file(name);
    if (file.empty()) return Error{127, name + ": No such file or directory"};
    // The forwarding DLL is of the tool's width; a program of the other one
    // could not load it.
    Result<std::optional<os::FileData>> image = os::read_file(file);
    if (!image) return image.error();
    const uint32_t machine = *image ? pe_machine((*image)->bytes) : 0;
    constexpr uint32_t kOwn = sizeof(void *) == 8 ? 0x8664 : 0x14c;
    if (machine != 0 && machine != kOwn) {
        return Error{126, name + " is a " + (machine == 0x14c ? "32" : "64") +
                              "-bit program: trace it with the " +
                              (machine == 0x14c ? "win32" : "win64") + " marlit.exe"};
    }
    const std::string dir = os::folder(file);
    const Result<std::string> own = library_file();
    const Result<std::string> real =
        os::first_existing({dir + "marlit_platform.dll", own ? *own : std::string()});
    if (!real) return real.error();
    Result<std::string> folder = os::make_temporary_folder();
    if (!folder) return folder.error();
    stage->folder = *folder;
    const std::string copy = *folder + "\\" + file.substr(dir.size());
    const std::string renamed = *folder + "\\" + protocol::kRealDll;
    std::string options;
    for (const auto &[key, value] : {
             std::pair<std::string, std::string>{protocol::kReal, renamed},
             {protocol::kFd, std::to_string(out)},
             {protocol::kShared, std::to_string(shared)},
             {protocol::kStrlen, std::to_string(s.strlen)},
             {protocol::kFormat,
              s.summary ? protocol::kSummary : (s.json ? protocol::kJson : protocol::kText)},
             {protocol::kIso, s.iso ? "1" : ""},
             {protocol::kOnly, s.only},
         }) {
        if (!value.empty()) options += key + "=" + value + "\n";
    }
    for (const auto &[from, to] :
         {std::pair{file, copy}, std::pair{*forwarder, *folder + "\\marlit_platform.dll"},
          std::pair{*real, renamed}}) {
        if (Result<> r = os::copy_file(from, to); !r) return r.error();
        stage->files.push_back(to);
    }
    stage->options = options;
    const std::string first = dir.size() > 1 ? dir.substr(0, dir.size() - 1) : dir;
    const std::optional<std::string> path = os::variable("PATH");
    return os::Program{{inv.operands.begin(), inv.operands.end()},
                       {{"PATH", path ? first + ";" + *path : first}},
                       {out, shared},
                       copy,
                       true};
}

// The options file, written while the program is held: with its process
// id, so that another process loading the DLL from the folder only forwards.
Result<> write_options(Stage *stage, const os::Child &child) {
    const std::string file = stage->folder + "\\" + protocol::kOptionsFile;
    const std::string lines =
        stage->options + protocol::kPid + "=" + std::to_string(child.pid) + "\n";
    if (Result<> r = os::write_new_file(file, lines); !r) return r.error();
    stage->files.push_back(file);
    return {};
}

#else

// A user-mode emulator (qemu-aarch64, qemu-arm, ...) runs PROGRAM's
// command line: the dynamic linker it starts for the emulated program reads
// the variables the emulator sets (QEMU_SET_ENV), while its own host loader
// would read LD_AUDIT and refuse a module of another machine.
bool is_emulator(const std::string &word) {
    const size_t slash = word.rfind('/');
    return word.compare(slash == std::string::npos ? 0 : slash + 1, 5, "qemu-") == 0;
}

// PROGRAM with the module's variables, writing to `out`, with the
// counters at `shared`.
os::Program program(const Invocation &inv, const Settings &s, const std::string &module,
                    intptr_t out, intptr_t shared) {
    os::Program p{{inv.operands.begin(), inv.operands.end()}, {}, {out, shared}, {}};
    auto &vars = p.environment;
    const std::optional<std::string> audit = os::variable("LD_AUDIT");
    std::string list = module;
    if (audit) {
        list = *audit + ":" + module;
        vars.emplace_back(protocol::kAuditKeep, std::to_string(audit->size()));
    }
    if (!p.words.empty() && is_emulator(p.words[0]) && list.find(',') == std::string::npos) {
        const std::optional<std::string> set = os::variable("QEMU_SET_ENV");
        vars.emplace_back("QEMU_SET_ENV",
                          (set && !set->empty() ? *set + "," : "") + "LD_AUDIT=" + list);
    } else {
        vars.emplace_back("LD_AUDIT", list);
    }
    vars.emplace_back(protocol::kFd, std::to_string(out));
    vars.emplace_back(protocol::kShared, std::to_string(shared));
    vars.emplace_back(protocol::kStrlen, std::to_string(s.strlen));
    vars.emplace_back(protocol::kFormat, s.summary ? protocol::kSummary
                                                   : (s.json ? protocol::kJson : protocol::kText));
    if (s.iso) vars.emplace_back(protocol::kIso, "1");
    if (!s.only.empty()) vars.emplace_back(protocol::kOnly, s.only);
    return p;
}

#endif

Result<> run_trace(const Invocation &inv) {
    Result<Settings> settings = settings_of(inv);
    if (!settings) return settings.error();
    const Settings &s = *settings;
    const std::string name = inv.operands.empty() ? "" : std::string(inv.operands[0]);
#if !defined(_WIN32)
    const Result<std::string> module = trace_module();
    if (!module) return module.error();
    if (os::runs_with_other_rights(os::program_file(name))) {
        warn(name +
             " is set-user-ID or set-group-ID: the dynamic linker leaves the trace module out of "
             "it, and no call will be shown");
    }
#endif

    Result<os::Output> out =
        s.output.empty() ? Result<os::Output>(os::Output()) : os::create_output(s.output);
    if (!out) return out.error();
    // Counters shared with the module, in a file of memory of their own.
    Result<os::SharedMemory> shared = os::share_memory("marlit-trace", sizeof(protocol::Shared));
    if (!shared) return shared.error();
    auto *counters = static_cast<protocol::Shared *>(shared->data());
    counters->magic = protocol::kMagic;

    // The summary still comes when the program ends, though ^C ended it.
#if defined(_WIN32)
    Stage stage;
    const Result<os::Program> run = staged(inv, s, out->handle(), shared->handle(), &stage);
    if (!run) return run.error();
    Result<os::Child> child = os::spawn(*run);
    // Without its options the DLL refuses to load, and the program to start.
    const Result<> written = child ? write_options(&stage, *child) : Result<>();
    if (child) os::resume(&*child);
#else
    const Result<os::Child> child =
        os::spawn(program(inv, s, *module, out->handle(), shared->handle()));
#endif
    shared->close_handle();
    if (!child) return child.error();
    const os::Ending end = os::wait(*child);
#if defined(_WIN32)
    if (!written) return written.error();
#endif
    const auto read = [](uint64_t *counter) { return protocol::counter_read(counter); };
    if (s.summary) {
        std::vector<Total> totals(signatures().size());
        for (size_t i = 0; i < totals.size(); ++i) {
            Total &t = totals[i];
            t.calls = read(&counters->calls.at(i + 1));
            t.ns = read(&counters->ns.at(i + 1));
            const uint64_t entered = read(&counters->entered.at(i + 1));
            t.no_return = entered > t.calls ? entered - t.calls : 0;
            t.iso = read(&counters->iso.at(i + 1));
        }
        out->write(table(totals, s.iso));
    } else {
        out->write(ending(s, child->pid, end));
    }
    // Not ended by a failed start: say why a trace is empty or short.
    const bool started = end.signal != 0 || (end.status != 127 && end.status != 126);
#if defined(_WIN32)
    // The forwarding DLL starts only where the program loads the library.
    const std::string not_loaded =
        name + " never loaded " + protocol::kSoname + ": there was nothing to trace";
#else
    const std::string not_loaded =
        "the trace module was not loaded into " + name +
        " (a static program, a set-user-ID one, or an emulator whose dynamic linker was not "
        "given LD_AUDIT): nothing was traced";
#endif
    if (started && read(&counters->modules) == 0) {
        warn(not_loaded);
    } else if (started && read(&counters->libraries) == 0) {
        warn(name + " never loaded " + protocol::kSoname + ": there was nothing to trace");
    }
    if (const uint64_t lost = read(&counters->lost); lost > 0) {
        warn(std::to_string(lost) + (lost == 1 ? " line" : " lines") +
             " of the trace could not be written: the program closed or replaced the trace's "
             "descriptor, or the output is full");
    }
    if (end.shell_status() != kDone) return told(end.shell_status());
    return {};
}

#if defined(_WIN32)
#define MARLIT_TRACE_HOST_HELP                                                       \
    "Limits, each told by a warning: a PROGRAM that closes the trace's handle (a\n"  \
    "copy the DLL keeps apart from the program's own) loses the lines after that\n"  \
    "(said at the end, with their number); a PROGRAM that never loads the library\n" \
    "ends with a line saying so.\n"                                                  \
    "\n"                                                                             \
    "The trace is a forwarding marlit_platform.dll (marlit_trace\\ beside the\n"     \
    "tool) with the library's exports at the same ordinals. PROGRAM runs as a\n"     \
    "copy in a temporary folder of its own that holds that DLL, which the loader\n"  \
    "finds there first, so calls by name, by ordinal, and through LoadLibrary and\n" \
    "GetProcAddress all reach it; it records each call and passes it on to the\n"    \
    "DLL that PROGRAM would have loaded (the one beside it, else the tool's),\n"     \
    "copied there as marlit_platform.real.dll. PROGRAM's own folder goes first on\n" \
    "its PATH, for the other DLLs beside it; its own path, as GetModuleFileName\n"   \
    "gives it, is the copy's. The options reach the DLL in marlit_trace.options\n"   \
    "beside it, as the MARLIT_TRACE_ variables' lines, so that PROGRAM's\n"          \
    "environment is the tool's, PATH aside. An exception that PROGRAM does not\n"    \
    "handle is named by the signal the C runtime raises for it: an access\n"         \
    "violation reads --- SIGSEGV at ADDRESS --- and +++ killed by SIGSEGV +++.\n"    \
    "The folder is removed at the end.\n"                                            \
    "\n"                                                                             \
    "Exit status: PROGRAM's own, which for an exception that ended it is the\n"      \
    "exception's code (0xC0000005 for an access violation), 127 when it cannot be\n" \
    "found, 126 when it cannot be run; 2 for a command line the tool does not\n"     \
    "understand, 1 when the forwarding DLL or FILE cannot be used."
#else
#define MARLIT_TRACE_HOST_HELP                                                       \
    "Limits, each told by a warning: a set-user-ID or set-group-ID PROGRAM is\n"     \
    "run by the dynamic linker in secure mode, which leaves the module out, so\n"    \
    "nothing is traced (said at the start, and again at the end); a PROGRAM that\n"  \
    "closes or replaces the trace's descriptor (a high one, kept apart from its\n"   \
    "own) loses the lines after that (said at the end, with their number); a\n"      \
    "PROGRAM that never loads the library ends with a line saying so.\n"             \
    "\n"                                                                             \
    "Emulators: a program of another machine runs through its user-mode\n"           \
    "emulator, as in marlit trace -- qemu-aarch64 -L SYSROOT PROGRAM; the module\n"  \
    "then reaches the emulated program's dynamic linker as QEMU_SET_ENV's\n"         \
    "LD_AUDIT, not the emulator's own. Without the emulator on the command line\n"   \
    "the tool says how to run it.\n"                                                 \
    "\n"                                                                             \
    "The trace module is libmarlit_trace.so (LIBDIR/marlit/), an audit library of\n" \
    "the dynamic linker (LD_AUDIT), found from the tool's own path. When the\n"      \
    "library is mapped it points the library's own symbol table entries for the\n"   \
    "traced exports at wrappers, so every binding reaches them: PLT (lazy or at\n"   \
    "load), GOT (-fno-plt), addresses kept as data, dlsym. The options reach it\n"   \
    "as MARLIT_TRACE_FD, MARLIT_TRACE_SHARED, MARLIT_TRACE_STRLEN,\n"                \
    "MARLIT_TRACE_FORMAT, MARLIT_TRACE_ISO, MARLIT_TRACE_ONLY and\n"                 \
    "MARLIT_TRACE_AUDIT_KEEP, which it takes out of PROGRAM's environment, giving\n" \
    "LD_AUDIT back its own value, before PROGRAM starts.\n"                          \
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
    {"--iso", "",
     "what ISO C answers otherwise, beside calls of pure exports (texts, numbers, classes)"},
    {"--summary", "",
     "no calls shown; at the end, calls, total and mean time, calls that did not return of each "
     "export, by total time"},
});

constexpr auto kExamples = std::to_array<Example>({
    {"trace -- ./app", "every call ./app makes into the library, on standard error"},
    {"trace --summary -- marlit demo", "a table of the demo's calls, as strace -c gives it"},
    {"trace --only getenv -o getenv.log -- ./app", "only getenv's calls, in getenv.log"},
    {"trace --family qsort,bsearch --strlen 8 -- ./app",
     "the sorts and searches, texts cut at 8 units"},
    {"trace --summary --iso -- ./app",
     "how many calls of each export rely on the library's own rules"},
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
        "A call that does not return reads NAME(ARGUMENTS) <no return>: one that a\n"
        "fault ends, followed by --- SIGSEGV at ADDRESS --- (or the signal that came),\n"
        "one open when the program calls exit, and one that a longjmp out of a\n"
        "comparison left, shown at the next call made from the same place in the\n"
        "stack or above it. The last line tells how PROGRAM ended:\n"
        "+++ exited with STATUS +++ or +++ killed by SIGNAL +++.\n"
        "\n"
        "--iso marks each call of a pure export (character classes and case mapping,\n"
        "texts, memory blocks, wide texts, integer conversions; not the copies, the\n"
        "sorts, the files, getenv) whose answer ISO C gives otherwise for the same\n"
        "arguments, as the C library answers in the C locale with a 32-bit long,\n"
        "the sign of a comparison and the truth of a class aside: the line ends with\n"
        "ISO C: ITS ANSWER (library: THE RULE THAT DIFFERS), or ISO C: undefined\n"
        "where the standard gives no answer (a character argument outside EOF and\n"
        "unsigned char, abs of the most negative number, a radix it does not know).\n"
        "With --summary the iso-c column counts those calls for each export.\n"
        "\n"
        "Only calls into the library are traced: a call to the C library, its getenv\n"
        "included, is neither shown nor changed, and PROGRAM's results are what they\n"
        "would be untraced, apart from time. Programs that PROGRAM executes are not\n"
        "traced. Options end at PROGRAM; what follows is PROGRAM's own command line.\n"
        "\n" MARLIT_TRACE_HOST_HELP,
    .json =
        "{\"pid\": P, \"tid\": T, \"depth\": D, \"name\": NAME, \"args\": [VALUE, ...],\n"
        " \"result\": VALUE, \"ns\": NANOSECONDS}, one object a line, as calls end (a\n"
        "nested call before the one around it). A VALUE is a number for a number,\n"
        "a string for a text, or {\"text\": STRING, \"cut\": true, \"not_utf8\": true}\n"
        "with the flags that apply (not_utf8: its \\u00XX escapes are bytes that are\n"
        "no UTF-8); \"0x...\" for an address, null for NULL; {\"arg\": N, \"offset\": K}\n"
        "for a place in argument N, {\"slot\": VALUE} for what a slot holds,\n"
        "{\"key\": true} or {\"base\": I} for a comparison's element. result is null\n"
        "for a void call; a comparison has \"name\": \"compare\" and \"of\": the sort or\n"
        "search. A call that does not return has \"no_return\": true and no result;\n"
        "--iso adds \"iso\": {\"answer\": TEXT, \"rule\": TEXT}. A fault adds\n"
        "{\"pid\", \"tid\", \"signal\": NAME, \"address\": \"0x...\"}; the last object is\n"
        "{\"pid\": P, \"exited\": STATUS} or {\"pid\": P, \"killed\": SIGNAL}.",
    .examples = kExamples,
    .completes = "program arg",
    .options_first = true,
};

}  // namespace marlit::tool
