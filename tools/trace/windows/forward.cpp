// The forwarding DLL's start. marlit.exe trace puts it, named
// marlit_platform.dll, in a folder of its own beside a copy of the program,
// where the loader looks first, with the trace's options in a file beside
// it. When the DLL is loaded it reads them, loads the real DLL from the path
// they give, and fills the table that its exports (stubs.S) jump through:
// each export's wrapper when it is traced, else the real DLL's export of the
// same ordinal. Calls by name, by ordinal and through GetProcAddress all
// reach the stubs; the program's environment is left as it was.
#include <windows.h>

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

constexpr Export kExports[] = {
#define MARLIT_EXPORT(ordinal, name, family) {ordinal, #name},
#include "exports.inc"
#undef MARLIT_EXPORT
};
constexpr size_t kCount = sizeof kExports / sizeof kExports[0];

}  // namespace

}  // namespace marlit::trace

// The stubs' table, by ordinal - 1.
extern "C" {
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
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(f, buffer, sizeof buffer, &n, nullptr) != 0 && n > 0) text.append(buffer, n);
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

bool start(HMODULE self) {
    const std::string options = read_all(own_folder(self) + L"marlit_trace.options");
    const std::wstring real = wide(option(options, "MARLIT_TRACE_REAL"));
    if (real.empty()) return false;
    HMODULE library = LoadLibraryExW(real.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) return false;

    // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle marlit.exe made inheritable
    auto *out = reinterpret_cast<HANDLE>(number(option(options, "MARLIT_TRACE_FD")));
    if (const uint64_t length = number(option(options, "MARLIT_TRACE_STRLEN")); length > 0) {
        g_options.strlen = static_cast<uint32_t>(length);
    }
    const std::string format = option(options, "MARLIT_TRACE_FORMAT");
    if (format == "json") g_options.format = Format::kJson;
    if (format == "summary") g_options.format = Format::kSummary;
    const std::string only = option(options, "MARLIT_TRACE_ONLY");
    select_exports(only.empty() ? nullptr : only.c_str());
    if (out != nullptr) {
        // The program's own children do not get it.
        SetHandleInformation(out, HANDLE_FLAG_INHERIT, 0);
        if (g_options.format == Format::kSummary) {
            void *shared = MapViewOfFile(out, FILE_MAP_WRITE, 0, 0, sizeof(SummaryCounters));
            CloseHandle(out);
            g_options.counters = static_cast<SummaryCounters *>(shared);
            if (shared != nullptr) g_options.fd = INT32_MAX;  // on, with no lines to write
        } else {
            set_output(out);
            g_options.fd = 1;
        }
    }
    for (size_t i = 0; i < kCount; ++i) {
        const auto real_export = reinterpret_cast<uintptr_t>(
            GetProcAddress(library, MAKEINTRESOURCEA(kExports[i].ordinal)));
        marlit_fwd_table[i] = real_export == 0 ? 0 : bind(kExports[i].name, real_export);
    }
    return true;
}

}  // namespace

}  // namespace marlit::trace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) return marlit::trace::start(instance) ? TRUE : FALSE;
    if (reason == DLL_THREAD_DETACH) marlit::trace::thread_ended();
    return TRUE;
}
