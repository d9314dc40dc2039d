// The forwarding DLL's start. marlit.exe trace puts it, named
// marlit_platform.dll, in a folder of its own beside a copy of the program,
// where the loader looks first, with the trace's options in a file beside
// it. When the DLL is loaded it reads them, loads the real DLL from the path
// they give, and fills the table that its exports (stubs.S) jump through:
// each export's wrapper when it is traced, else the real DLL's export of the
// same ordinal. Calls by name, by ordinal and through GetProcAddress, of the
// program and of every DLL it loads, all reach the stubs; the options come
// in that file, so the program's environment holds none of them.
#include <windows.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "forward.h"
#include "trace.h"

namespace marlit::trace {

Options g_options;

namespace {

struct Export {
    uint32_t ordinal;
    const char *name;
};

constexpr auto kExports = std::to_array<Export>({
#define MARLIT_EXPORT(ordinal, name, family) {ordinal, #name},
#include "exports.inc"
#undef MARLIT_EXPORT
});
constexpr size_t kCount = kExports.size();

}  // namespace

}  // namespace marlit::trace

// The stubs' table, by ordinal - 1 (stubs.S reads it by its C name).
extern "C" {
// NOLINTNEXTLINE(modernize-avoid-c-arrays,cppcoreguidelines-avoid-non-const-global-variables)
uintptr_t marlit_fwd_table[marlit::trace::kCount];
}

namespace marlit::trace {

namespace {

std::wstring wide(std::string_view text) {
    std::wstring out(text.size(), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// The folder of this DLL, ending in a backslash.
std::wstring own_folder(HMODULE self) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::string read_all(const std::wstring &path) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return {};
    std::string text;
    std::array<char, 4096> buffer{};
    DWORD n = 0;
    while (ReadFile(f, buffer.data(), buffer.size(), &n, nullptr) != 0 && n > 0) {
        text.append(buffer.data(), n);
    }
    CloseHandle(f);
    return text;
}

// The value of NAME=VALUE among the lines of the options.
std::string option(std::string_view options, std::string_view name) {
    size_t at = 0;
    while (at < options.size()) {
        const size_t end = std::min(options.find('\n', at), options.size());
        const std::string_view line = options.substr(at, end - at);
        if (line.size() > name.size() && line.substr(0, name.size()) == name &&
            line[name.size()] == '=') {
            return std::string(line.substr(name.size() + 1));
        }
        at = end + 1;
    }
    return {};
}

uint64_t number(const std::string &text) {
    return text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10);
}

// The C runtime's signal for an exception, as the Linux trace names the
// signal of a fault (the tool names the ending alike); null for others.
const char *signal_of(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
        case EXCEPTION_IN_PAGE_ERROR:
        case EXCEPTION_STACK_OVERFLOW:
            return "SIGSEGV";
        case EXCEPTION_ILLEGAL_INSTRUCTION:
        case EXCEPTION_PRIV_INSTRUCTION:
            return "SIGILL";
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
        case EXCEPTION_INT_OVERFLOW:
        case EXCEPTION_FLT_DIVIDE_BY_ZERO:
        case EXCEPTION_FLT_INVALID_OPERATION:
        case EXCEPTION_FLT_OVERFLOW:
            return "SIGFPE";
        default:
            return nullptr;
    }
}

LPTOP_LEVEL_EXCEPTION_FILTER g_previous = nullptr;
// The C runtime's filter may pass an exception on here more than once.
LONG g_shown = 0;

// An exception that nothing in the program handles ends it: the calls it
// interrupts are shown, then the filter the program had (the C runtime's,
// which the MinGW start-up sets after this DLL is loaded, calls this one
// last) takes its course.
LONG WINAPI on_unhandled(EXCEPTION_POINTERS *e) {
    const EXCEPTION_RECORD *r = e->ExceptionRecord;
    const char *name = signal_of(r->ExceptionCode);
    if (name != nullptr && InterlockedCompareExchange(&g_shown, 1, 0) == 0) {
        // An access violation's second word is the address it touched; for
        // the others, where the instruction was.
        const bool touched = r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION ||
                             r->ExceptionCode == EXCEPTION_IN_PAGE_ERROR;
        // NOLINTNEXTLINE(performance-no-int-to-ptr): an address, kept as a word
        const void *at = touched ? reinterpret_cast<const void *>(r->ExceptionInformation[1])
                                 : r->ExceptionAddress;
        signal_came(name, true, at);
    }
    return g_previous != nullptr ? g_previous(e) : EXCEPTION_CONTINUE_SEARCH;
}

bool start(HMODULE self) {
    namespace protocol = marlit::trace::protocol;
    const std::string options = read_all(own_folder(self) + wide(protocol::kOptionsFile));
    const std::wstring real = wide(option(options, protocol::kReal));
    if (real.empty()) return false;
    HMODULE library = LoadLibraryExW(real.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) return false;
    // Another process than the traced one (a child the program started from
    // its copy in the folder): the handles named here are not its own, and
    // each export goes straight to the real DLL's.
    if (number(option(options, protocol::kPid)) != GetCurrentProcessId()) {
        for (size_t i = 0; i < kCount; ++i) {
            marlit_fwd_table[i] = reinterpret_cast<uintptr_t>(
                GetProcAddress(library, MAKEINTRESOURCEA(kExports.at(i).ordinal)));
        }
        return true;
    }

    if (const uint64_t length = number(option(options, protocol::kStrlen)); length > 0) {
        g_options.strlen = static_cast<uint32_t>(length);
    }
    const std::string format = option(options, protocol::kFormat);
    if (format == protocol::kJson) g_options.format = Format::kJson;
    if (format == protocol::kSummary) g_options.format = Format::kSummary;
    g_options.iso = option(options, protocol::kIso) == "1";
    const std::string only = option(options, protocol::kOnly);
    select_exports(only.empty() ? nullptr : only.c_str());
    // Handles marlit.exe made for this process; its own children get neither.
    // NOLINTBEGIN(performance-no-int-to-ptr)
    auto *shared = reinterpret_cast<HANDLE>(number(option(options, protocol::kShared)));
    auto *out = reinterpret_cast<HANDLE>(number(option(options, protocol::kFd)));
    // NOLINTEND(performance-no-int-to-ptr)
    if (shared != nullptr) {
        void *m = MapViewOfFile(shared, FILE_MAP_WRITE, 0, 0, sizeof(protocol::Shared));
        CloseHandle(shared);
        if (m != nullptr && static_cast<protocol::Shared *>(m)->magic == protocol::kMagic) {
            g_options.shared = static_cast<protocol::Shared *>(m);
            // The module started, and the library it diverts is loaded.
            protocol::counter_add(&g_options.shared->modules, 1);
            protocol::counter_add(&g_options.shared->libraries, 1);
        }
    }
    // A copy of the DLL's own for the lines, which the program's children do
    // not get and which stays open if the program closes its standard
    // error; a file opened for the trace alone is closed in the program.
    HANDLE mine = nullptr;
    if (out != nullptr && DuplicateHandle(GetCurrentProcess(), out, GetCurrentProcess(), &mine, 0,
                                          FALSE, DUPLICATE_SAME_ACCESS) != 0) {
        if (out != GetStdHandle(STD_ERROR_HANDLE) && out != GetStdHandle(STD_OUTPUT_HANDLE)) {
            CloseHandle(out);
        }
        set_output(mine);
        g_options.fd = 1;  // on
    }
    for (size_t i = 0; i < kCount; ++i) {
        const auto real_export = reinterpret_cast<uintptr_t>(
            GetProcAddress(library, MAKEINTRESOURCEA(kExports.at(i).ordinal)));
        marlit_fwd_table[i] = real_export == 0 ? 0 : bind(kExports.at(i).name, real_export);
    }
    if (g_options.fd >= 0 && g_options.format != Format::kSummary) {
        g_previous = SetUnhandledExceptionFilter(on_unhandled);
    }
    return true;
}

}  // namespace

}  // namespace marlit::trace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) return marlit::trace::start(instance) ? TRUE : FALSE;
    if (reason == DLL_THREAD_DETACH) marlit::trace::thread_ended();
    // The process ends by ExitProcess (exit, from inside a comparison, say):
    // the calls still open on the thread that called it never return.
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) marlit::trace::abandon_all(nullptr);
    return TRUE;
}
