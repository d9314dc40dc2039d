// This process and others on Windows: the environment, the files of the
// tool and of the DLLs it loaded, memory shared with a child, and a child
// started and waited for as a shell runs a job in the foreground.
#include <windows.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cwchar>
#include <string>
#include <vector>

#include "os.h"

namespace marlit::tool::os {

using detail::failed;
using detail::utf8;
using detail::wide;

namespace {

std::wstring file_of(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

std::optional<std::string> variable(const char *name) {
    const std::wstring wide_name = wide(name);
    const DWORD units = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (units == 0) return std::nullopt;
    std::wstring value(units, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), units);
    if (got >= units) return std::nullopt;
    value.resize(got);
    return utf8(value);
}

void set_variable(const char *name, const char *value) {
    (void)::SetEnvironmentVariableW(wide(name).c_str(),
                                    value == nullptr ? nullptr : wide(value).c_str());
}

Result<std::string> module_file(const void *address) {
    HMODULE module = nullptr;
    if (::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<const wchar_t *>(address), &module) == FALSE) {
        return failed("the module of an address");
    }
    const std::wstring file = file_of(module);
    if (file.empty()) return failed("the file of a module");
    return utf8(file);
}

Result<std::string> file_version(const std::string &path) {
    const std::wstring file = wide(path);
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    std::vector<uint8_t> info(size);
    void *fixed = nullptr;
    UINT length = 0;
    if (size == 0 || ::GetFileVersionInfoW(file.c_str(), 0, size, info.data()) == FALSE ||
        ::VerQueryValueW(info.data(), L"\\", &fixed, &length) == FALSE ||
        length < sizeof(VS_FIXEDFILEINFO)) {
        return Error{kMissing, path + ": no version resource"};
    }
    const auto *v = static_cast<const VS_FIXEDFILEINFO *>(fixed);
    return std::to_string(HIWORD(v->dwFileVersionMS)) + "." +
           std::to_string(LOWORD(v->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(v->dwFileVersionLS)) + "." +
           std::to_string(LOWORD(v->dwFileVersionLS));
}

Result<std::string> tool_file() {
    const std::wstring file = file_of(nullptr);
    if (file.empty()) return failed("the tool's own file");
    return utf8(file);
}

namespace {

// One argument as CommandLineToArgvW and the C runtime read it back.
std::wstring quoted(const std::wstring &arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

bool same_name(const std::wstring &entry, const std::wstring &name) {
    return entry.size() > name.size() && entry[name.size()] == L'=' &&
           ::CompareStringOrdinal(entry.c_str(), static_cast<int>(name.size()), name.c_str(),
                                  static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
}

// This process's environment block with the program's variables set.
std::wstring environment_of(const Program &program) {
    std::vector<std::wstring> entries;
    wchar_t *all = ::GetEnvironmentStringsW();
    for (const wchar_t *e = all; e != nullptr && *e != L'\0'; e += std::wcslen(e) + 1) {
        entries.emplace_back(e);
    }
    if (all != nullptr) (void)::FreeEnvironmentStringsW(all);
    for (const auto &[name, value] : program.environment) {
        const std::wstring key = wide(name);
        std::erase_if(entries, [&key](const std::wstring &e) { return same_name(e, key); });
        entries.push_back(key + L"=" + wide(value));
    }
    std::wstring block;
    for (const std::wstring &e : entries) block += e + L'\0';
    return block + L'\0';
}

BOOL WINAPI leave_to_the_child(DWORD /*event*/) { return TRUE; }

}  // namespace

SharedMemory::~SharedMemory() {
    if (data_ != nullptr) (void)::UnmapViewOfFile(data_);
    close_handle();
}

void SharedMemory::close_handle() {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle kept as an integer
    if (handle_ != -1) (void)::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

Result<SharedMemory> share_memory(const char * /*name*/, size_t size) {
    const auto bytes = static_cast<uint64_t>(size);
    HANDLE m =
        ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                             static_cast<DWORD>(bytes >> 32U), static_cast<DWORD>(bytes), nullptr);
    if (m == nullptr) return failed("CreateFileMapping");
    void *view = ::MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, size);
    if (view == nullptr) {
        const Error e = failed("MapViewOfFile");
        (void)::CloseHandle(m);
        return e;
    }
    return SharedMemory(view, size, reinterpret_cast<intptr_t>(m));
}

std::string program_file(const std::string &name) {
    std::array<wchar_t, 32768> found{};
    const DWORD n = ::SearchPathW(nullptr, wide(name).c_str(), L".exe",
                                  static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (n == 0 || n >= found.size()) return {};
    return utf8({found.data(), n});
}

Result<Child> spawn(const Program &program) {
    const std::string name = program.words.empty() ? std::string() : program.words[0];
    const std::string file = program.file.empty() ? program_file(name) : program.file;
    if (file.empty()) return Error{127, name + ": No such file or directory"};
    std::wstring line;
    for (const std::string &w : program.words) {
        if (!line.empty()) line += L' ';
        line += quoted(wide(w));
    }
    std::wstring environment = environment_of(program);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    start.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE h : {start.hStdInput, start.hStdOutput, start.hStdError}) {
        (void)::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    for (const intptr_t h : program.inherit) {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle kept as an integer
        (void)::SetHandleInformation(reinterpret_cast<HANDLE>(h), HANDLE_FLAG_INHERIT,
                                     HANDLE_FLAG_INHERIT);
    }
    // Like a shell waiting for its job: console events are for the program.
    (void)::SetConsoleCtrlHandler(leave_to_the_child, TRUE);
    PROCESS_INFORMATION child{};
    const BOOL started =
        ::CreateProcessW(wide(file).c_str(), line.data(), nullptr, nullptr, TRUE,
                         CREATE_UNICODE_ENVIRONMENT | (program.held ? CREATE_SUSPENDED : 0),
                         environment.data(), nullptr, &start, &child);
    const DWORD e = ::GetLastError();
    for (const intptr_t h : program.inherit) {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle kept as an integer
        (void)::SetHandleInformation(reinterpret_cast<HANDLE>(h), HANDLE_FLAG_INHERIT, 0);
    }
    if (started == FALSE) {
        (void)::SetConsoleCtrlHandler(leave_to_the_child, FALSE);
        Error error = failed(name, e);
        error.status = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? 127 : 126;
        return error;
    }
    if (!program.held) {
        (void)::CloseHandle(child.hThread);
        child.hThread = nullptr;
    }
    return Child{reinterpret_cast<intptr_t>(child.hProcess),
                 static_cast<intptr_t>(child.dwProcessId),
                 child.hThread == nullptr ? -1 : reinterpret_cast<intptr_t>(child.hThread)};
}

void resume(Child *child) {
    if (child->thread == -1) return;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle kept as an integer
    auto *thread = reinterpret_cast<HANDLE>(child->thread);
    (void)::ResumeThread(thread);
    (void)::CloseHandle(thread);
    child->thread = -1;
}

Ending wait(Child child) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle kept as an integer
    auto *process = reinterpret_cast<HANDLE>(child.id);
    (void)::WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    (void)::GetExitCodeProcess(process, &code);
    (void)::CloseHandle(process);
    (void)::SetConsoleCtrlHandler(leave_to_the_child, FALSE);
    // An exception that ended the process is its exit code; the C runtime
    // raises these signals for them (the trace's forwarding DLL names them
    // alike).
    int signal = 0;
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
        case EXCEPTION_IN_PAGE_ERROR:
        case EXCEPTION_STACK_OVERFLOW:
            signal = SIGSEGV;
            break;
        case EXCEPTION_ILLEGAL_INSTRUCTION:
        case EXCEPTION_PRIV_INSTRUCTION:
            signal = SIGILL;
            break;
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
        case EXCEPTION_INT_OVERFLOW:
        case EXCEPTION_FLT_DIVIDE_BY_ZERO:
        case EXCEPTION_FLT_INVALID_OPERATION:
        case EXCEPTION_FLT_OVERFLOW:
            signal = SIGFPE;
            break;
        case STATUS_CONTROL_C_EXIT:
            signal = SIGINT;
            break;
        default:
            break;
    }
    return {static_cast<int>(code), signal, false};
}

std::string signal_name(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGINT:
            return "SIGINT";
        default:
            return "signal " + std::to_string(signal);
    }
}

bool runs_with_other_rights(const std::string & /*file*/) { return false; }

}  // namespace marlit::tool::os
