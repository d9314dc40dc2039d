// The tool's seam to Windows: the system registry the library reads, the
// library's code page and the console's, fault recovery around a call,
// files and their replacement, the edit lock, temporary folders and the
// sample registry. Text is UTF-8 inside the tool and UTF-16 at every call of
// the system, so a path or an argument keeps every character.
//
// The DLL opens HKEY_LOCAL_MACHINE\SOFTWARE\Quorlane\Environment with plain
// KEY_READ, which gives the registry view of its own width. This tool is
// built with the DLL's width and opens keys without a view flag either, so
// the two always see the same view: the 64-bit one for win64, the 32-bit
// one (Wow6432Node on 64-bit Windows) for win32.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "marlit.h"
#include "marlit_platform.h"
#include "reg/reg.h"

namespace marlit::tool::os {

namespace {

constexpr const wchar_t *kEnvironmentPath = L"SOFTWARE\\Quorlane\\Environment";

// The library's limits: a value's data fills at most its 2048-byte buffer,
// and the narrow text at most 1023 bytes of its result buffer.
constexpr size_t kValueBytes = 2048;
constexpr int kTextBytes = 1023;

// ---- Text ----

std::wstring from_code_page(UINT code_page, std::string_view bytes) {
    if (bytes.empty()) return {};
    const int size = static_cast<int>(bytes.size());
    const int units = ::MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
    std::wstring out(static_cast<size_t>(std::max(units, 0)), L'\0');
    (void)::MultiByteToWideChar(code_page, 0, bytes.data(), size, out.data(), units);
    return out;
}

std::wstring wide(std::string_view utf8) { return from_code_page(CP_UTF8, utf8); }

// Text in `code_page`: with `lossy`, a character the code page cannot hold
// is its default character ('?'), and *lossy says whether one was.
std::string in_code_page(UINT code_page, std::wstring_view text, bool *lossy = nullptr) {
    if (text.empty()) return {};
    // UTF-8 holds every character, and takes neither flag nor report.
    const bool utf8 = code_page == CP_UTF8 || (code_page == CP_ACP && ::GetACP() == CP_UTF8);
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL used = FALSE;
    BOOL *report = utf8 || lossy == nullptr ? nullptr : &used;
    const int units = static_cast<int>(text.size());
    const int bytes =
        ::WideCharToMultiByte(code_page, flags, text.data(), units, nullptr, 0, nullptr, report);
    std::string out(static_cast<size_t>(std::max(bytes, 0)), '\0');
    (void)::WideCharToMultiByte(code_page, flags, text.data(), units, out.data(), bytes, nullptr,
                                report);
    if (lossy != nullptr) *lossy = used != FALSE;
    return out;
}

std::string utf8(std::wstring_view text) { return in_code_page(CP_UTF8, text); }

const wchar_t *as_wide(const std::u16string &units) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return reinterpret_cast<const wchar_t *>(units.c_str());
}

// ---- Errors ----

std::string system_message(DWORD code) {
    wchar_t *text = nullptr;
    const DWORD units = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string message = units > 0 ? utf8({text, units}) : "error " + std::to_string(code);
    (void)::LocalFree(text);
    while (!message.empty() && std::strchr(" .\r\n", message.back()) != nullptr) {
        message.pop_back();
    }
    return message;
}

Error failed(const std::string &what, DWORD code) {
    return {kMissing, what + ": " + system_message(code)};
}

// The registry's key, which registry() names, is no file: the commands that
// default to it get this instead of a confusing file error.
bool is_system_registry(const std::string &path) { return path == registry(); }

Error not_a_file(const std::string &path) {
    return usage_error(path +
                       " is the system's registry, not a file: on Windows the reg commands "
                       "work on .reg files (name the FILE)");
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// ---- Faults ----

// A fault cannot be left by longjmp from the exception handler itself, which
// runs on the system's dispatch frames. The handler instead points the
// faulting thread at land(), as if the faulting code had called it, and lets
// it go on: land() then runs as plain code and jumps back to where the call
// started. __builtin_longjmp restores the frame and nothing else, so it needs
// no unwind information of the frames it leaves.
std::array<void *, 5> g_jump{};
volatile LONG g_in_call = 0;
volatile DWORD g_call_thread = 0;
const void *volatile g_fault_address = nullptr;

[[noreturn]] __attribute__((noinline)) void land() { __builtin_longjmp(g_jump.data(), 1); }

LONG WINAPI on_fault(EXCEPTION_POINTERS *e) {
    if (g_in_call == 0 || ::GetCurrentThreadId() != g_call_thread ||
        e->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    g_in_call = 0;
    // The second word of an access violation is the address it touched.
    // NOLINTNEXTLINE(performance-no-int-to-ptr): an address, kept as a word
    g_fault_address = reinterpret_cast<const void *>(e->ExceptionRecord->ExceptionInformation[1]);
    CONTEXT *c = e->ContextRecord;
    // Below the faulting frame, aligned as a call leaves the stack.
#if defined(_WIN64)
    c->Rsp = ((c->Rsp - 256) & ~DWORD64{15}) - 8;
    c->Rip = reinterpret_cast<DWORD64>(&land);
#else
    c->Esp = ((c->Esp - 256) & ~DWORD{15}) - 4;
    c->Eip = reinterpret_cast<DWORD>(&land);
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

// ---- Edits ----

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What a console event that ends the process during an edit (Ctrl+C,
// Ctrl+Break, the console closed, logoff, shutdown) removes first: the
// edit's temporary file and its lock file. The handler runs on a thread of
// its own while the edit goes on, so each step that makes, renames or
// removes one of the two holds `lock`; the handler takes it and keeps it,
// so that no step follows once the files are gone. A process killed
// outright leaves both, and the next edit takes them over.
struct Editing {
    CRITICAL_SECTION lock;
    bool active = false;
    std::wstring lock_file;
    std::wstring temporary;
};

BOOL WINAPI on_console_event(DWORD event);

Editing &editing() {
    // Never freed: the handler may run until the process has ended.
    static Editing *const made = [] {
        auto *e = new Editing;
        ::InitializeCriticalSection(&e->lock);
        (void)::SetConsoleCtrlHandler(on_console_event, TRUE);
        return e;
    }();
    return *made;
}

BOOL WINAPI on_console_event(DWORD /*event*/) {
    Editing &e = editing();
    ::EnterCriticalSection(&e.lock);
    if (e.active) {
        (void)::DeleteFileW(e.temporary.c_str());
        (void)::DeleteFileW(e.lock_file.c_str());
    }
    return FALSE;  // the default handler ends the process
}

template <typename F>
auto while_editing(F fn) {
    Editing &e = editing();
    ::EnterCriticalSection(&e.lock);
    const auto result = fn(e);
    ::LeaveCriticalSection(&e.lock);
    return result;
}

bool is_separator_or_drive(char c) { return c == '\\' || c == '/' || c == ':'; }

// ".NAME" + suffix in the folder of `path` (C:name.reg gives C:.name.reg...).
std::string beside(const std::string &path, std::string_view suffix) {
    const auto slash = std::find_if(path.rbegin(), path.rend(), is_separator_or_drive);
    return std::string(path.begin(), slash.base()) + "." + std::string(slash.base(), path.end()) +
           std::string(suffix);
}

// Whether `held` is still the file at `name`. The last holder of a lock file
// removes it; until every handle to it is closed, Windows may keep the name
// while refusing to open it, or free the name for a new file at once.
bool still_named(HANDLE held, const std::wstring &name) {
    BY_HANDLE_FILE_INFORMATION mine{};
    // Where a file system gives no identity, the name is all there is.
    if (::GetFileInformationByHandle(held, &mine) == FALSE) return true;
    HANDLE now = ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (now == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION named{};
    const bool same = ::GetFileInformationByHandle(now, &named) != FALSE &&
                      named.dwVolumeSerialNumber == mine.dwVolumeSerialNumber &&
                      named.nFileIndexHigh == mine.nFileIndexHigh &&
                      named.nFileIndexLow == mine.nFileIndexLow;
    (void)::CloseHandle(now);
    return same;
}

// Whether the folder lists `name`, which a removed file that is still open
// somewhere is, though it cannot be opened.
bool listed(const std::wstring &name) {
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(name.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    (void)::FindClose(search);
    return true;
}

// Whether an existing `path` is a file on a disk, which an edit may
// replace, rather than a folder or a device; a path that cannot be opened
// is left for the edit's read to report.
bool editable(const std::string &path) {
    HANDLE file = ::CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return true;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool regular = ::GetFileType(file) == FILE_TYPE_DISK &&
                         (::GetFileInformationByHandle(file, &info) == FALSE ||
                          (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0);
    (void)::CloseHandle(file);
    return regular;
}

// Six letters or digits that no other name in the folder is likely to have.
std::string random_suffix() {
    static uint64_t state = [] {
        LARGE_INTEGER now{};
        (void)::QueryPerformanceCounter(&now);
        return static_cast<uint64_t>(now.QuadPart) ^ (uint64_t{::GetCurrentProcessId()} << 32U);
    }();
    constexpr std::string_view kLetters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix;
    for (int i = 0; i < 6; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        suffix += kLetters[(state >> 33U) % kLetters.size()];
    }
    return suffix;
}

std::wstring module_file(HMODULE module) {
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

bool exists(const std::string &path) {
    return ::GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// ---- The registry ----

class Key {
public:
    Key() = default;
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    ~Key() {
        if (key_ != nullptr) (void)::RegCloseKey(key_);
    }
    HKEY *out() { return &key_; }
    [[nodiscard]] HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// Gives `to` the access control list of `from`, inherited entries and all,
// as far as the caller may; the owner stays the caller's.
void keep_access(const std::wstring &from, const std::wstring &to) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(from.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    (void)::GetSecurityDescriptorControl(descriptor, &control, &revision);
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
    (void)::SetNamedSecurityInfoW(const_cast<wchar_t *>(to.c_str()), SE_FILE_OBJECT, what, nullptr,
                                  nullptr, dacl, nullptr);
    (void)::LocalFree(descriptor);
}

std::string key_name(std::u16string_view path) {
    std::string name;
    (void)utf16_to_utf8(path, &name);
    return "HKEY_LOCAL_MACHINE\\" + name;
}

}  // namespace

std::vector<std::string> start(int argc, char **argv) {
    // The same bytes as on every other host: no CR before each line end.
    (void)::_setmode(::_fileno(stdout), _O_BINARY);
    (void)::_setmode(::_fileno(stderr), _O_BINARY);
    int count = 0;
    wchar_t **words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (words == nullptr) return {argv + std::min(argc, 1), argv + argc};
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(utf8(words[i]));
    (void)::LocalFree(static_cast<void *>(words));
    return args;
}

// ---- The library and its registry ----

std::string installed_registry() {
    return std::string(kEnvironmentKey) +
           (sizeof(void *) == 8 ? " (64-bit view)" : " (32-bit view)");
}

std::string registry() { return installed_registry(); }

std::string registry_note() {
    return "The library reads the system's registry, in the view of its own width:\n  " +
           installed_registry() +
           "\nOn Windows the reg commands work on .reg files, named as FILE; reg export\n"
           "and reg import without FILE work on the system's registry.\n";
}

bool read_registry_file(const std::string & /*path*/) { return false; }

Result<std::optional<uint32_t>> stored_type(const std::string &name) {
    Key key;
    LONG status =
        ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEnvironmentPath, 0, KEY_QUERY_VALUE, key.out());
    if (status == ERROR_FILE_NOT_FOUND) return std::optional<uint32_t>();
    if (status != ERROR_SUCCESS) return failed(registry(), static_cast<DWORD>(status));
    DWORD type = 0;
    // The name as the library reads it: in its code page.
    status = ::RegQueryValueExW(key.get(), from_code_page(CP_ACP, name).c_str(), nullptr, &type,
                                nullptr, nullptr);
    if (status == ERROR_FILE_NOT_FOUND) return std::optional<uint32_t>();
    if (status != ERROR_SUCCESS) return failed(registry(), static_cast<DWORD>(status));
    return std::optional<uint32_t>(type);
}

// The DLL reads only the system's registry and cannot be pointed at a file:
// what it would answer from `file` is worked out by the format component, as
// the store reads files, with the DLL's own limits.
const char *library_answer(const std::string &file, const std::string &name) {
    static std::string answer;
    const reg::KeyName key = reg::environment_key();
    const Result<std::optional<reg::File>> read = reg::read(file, reg::only(key));
    std::u16string units;
    if (!read || !*read || !utf8_to_utf16(name, &units)) return nullptr;
    const std::optional<reg::Value> v = reg::value_named((*read)->find(key), units);
    if (!v || v->type != kString || v->data.size() > kValueBytes) return nullptr;
    std::wstring text;
    for (size_t i = 0; i + 1 < v->data.size(); i += 2) {
        const auto unit = static_cast<wchar_t>(v->data[i] | (v->data[i + 1] << 8U));
        if (unit == 0) break;
        text.push_back(unit);
    }
    if (in_code_page(CP_ACP, text).size() > kTextBytes) return nullptr;
    answer = utf8(text);
    return answer.c_str();
}

void set_variable(const char *name, const char *value) {
    (void)::SetEnvironmentVariableW(wide(name).c_str(),
                                    value == nullptr ? nullptr : wide(value).c_str());
}

std::string library_file() {
    HMODULE module = nullptr;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the API takes any address
    const auto *address = reinterpret_cast<const wchar_t *>(&QK_itoa);
    if (::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            address, &module) == FALSE) {
        return "(unknown file)";
    }
    const std::wstring path = module_file(module);
    return path.empty() ? "(unknown file)" : utf8(path);
}

std::string library_version() {
    // The DLL's version resource carries it: 3.4.0.0.
    const std::wstring file = wide(library_file());
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    std::vector<uint8_t> info(size);
    void *fixed = nullptr;
    UINT length = 0;
    if (size == 0 || ::GetFileVersionInfoW(file.c_str(), 0, size, info.data()) == FALSE ||
        ::VerQueryValueW(info.data(), L"\\", &fixed, &length) == FALSE ||
        length < sizeof(VS_FIXEDFILEINFO)) {
        return "(unknown version)";
    }
    const auto *v = static_cast<const VS_FIXEDFILEINFO *>(fixed);
    return std::to_string(HIWORD(v->dwFileVersionMS)) + "." +
           std::to_string(LOWORD(v->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(v->dwFileVersionLS)) + "." +
           std::to_string(LOWORD(v->dwFileVersionLS));
}

std::string library_text_to_utf8(std::string_view bytes) {
    return utf8(from_code_page(CP_ACP, bytes));
}

std::string library_text_for_terminal(std::string_view bytes) {
    // The console's code page is the terminal's encoding; a process without
    // a console gets the library's bytes, as under the C locale elsewhere.
    const UINT console = ::GetConsoleOutputCP();
    if (console == 0 || console == ::GetACP()) return std::string(bytes);
    return in_code_page(console, from_code_page(CP_ACP, bytes));
}

std::optional<std::string> library_text_from_terminal(std::string_view typed) {
    // Arguments come from the wide command line: typed is UTF-8 already.
    bool lossy = false;
    std::string name = in_code_page(CP_ACP, wide(typed), &lossy);
    if (lossy) return std::nullopt;
    return name;
}

bool has_system_registry() { return true; }

Result<std::vector<RegistryValue>> registry_values(std::u16string_view path) {
    const std::u16string key_path(path);
    Key key;
    LONG status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, as_wide(key_path), 0, KEY_READ, key.out());
    if (status == ERROR_FILE_NOT_FOUND) return std::vector<RegistryValue>();
    if (status != ERROR_SUCCESS) return failed(key_name(path), static_cast<DWORD>(status));
    std::vector<RegistryValue> values;
    std::wstring name(256, L'\0');
    std::vector<uint8_t> data(4096);
    for (DWORD index = 0;;) {
        auto name_units = static_cast<DWORD>(name.size());
        auto size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        status = ::RegEnumValueW(key.get(), index, name.data(), &name_units, nullptr, &type,
                                 data.data(), &size);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status == ERROR_MORE_DATA) {
            // Either may be too small; a value name takes at most 16383 units.
            name.resize(std::max<size_t>(name.size(), 16384));
            data.resize(std::max<size_t>(data.size() * 2, size));
            continue;
        }
        if (status != ERROR_SUCCESS) return failed(key_name(path), static_cast<DWORD>(status));
        values.push_back(
            {std::u16string(reinterpret_cast<const char16_t *>(name.data()), name_units), type,
             std::vector<uint8_t>(data.begin(), data.begin() + size)});
        ++index;
    }
    return values;
}

Result<std::optional<std::vector<std::u16string>>> registry_subkeys(std::u16string_view path) {
    using Names = std::optional<std::vector<std::u16string>>;
    const std::u16string key_path(path);
    Key key;
    LONG status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, as_wide(key_path), 0, KEY_ENUMERATE_SUB_KEYS,
                                  key.out());
    if (status == ERROR_FILE_NOT_FOUND) return Names();
    if (status != ERROR_SUCCESS) return failed(key_name(path), static_cast<DWORD>(status));
    std::vector<std::u16string> names;
    // A key's name has at most 255 units.
    std::array<wchar_t, 256> name{};
    for (DWORD index = 0;; ++index) {
        auto units = static_cast<DWORD>(name.size());
        status = ::RegEnumKeyExW(key.get(), index, name.data(), &units, nullptr, nullptr, nullptr,
                                 nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) return failed(key_name(path), static_cast<DWORD>(status));
        names.emplace_back(reinterpret_cast<const char16_t *>(name.data()), units);
    }
    return Names(std::move(names));
}

Result<> set_registry_values(std::u16string_view path, std::span<const RegistryValue> values) {
    const std::u16string key_path(path);
    Key key;
    LONG status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, as_wide(key_path), 0, nullptr, 0,
                                    KEY_SET_VALUE, nullptr, key.out(), nullptr);
    if (status != ERROR_SUCCESS) return failed(key_name(path), static_cast<DWORD>(status));
    for (const RegistryValue &v : values) {
        status = ::RegSetValueExW(key.get(), as_wide(v.name), 0, v.type, v.data.data(),
                                  static_cast<DWORD>(v.data.size()));
        if (status != ERROR_SUCCESS) {
            std::string name;
            (void)utf16_to_utf8(v.name, &name);
            return failed(key_name(path) + " value '" + name + "'", static_cast<DWORD>(status));
        }
    }
    return {};
}

// ---- Calls ----

std::optional<const void *> run_catching_faults(void (*fn)(void *), void *context) {
    static void *const handler = ::AddVectoredExceptionHandler(1, on_fault);
    (void)handler;
    if (__builtin_setjmp(g_jump.data()) != 0) return const_cast<const void *>(g_fault_address);
    g_call_thread = ::GetCurrentThreadId();
    g_in_call = 1;
    fn(context);
    g_in_call = 0;
    return std::nullopt;
}

Result<std::string> capture_stdout(void (*fn)(void *), void *context) {
    // The library writes through the same C runtime's standard output as the
    // tool (msvcrt.dll): its descriptor 1 is pointed at a file that goes away
    // when it is closed.
    std::array<wchar_t, MAX_PATH + 1> dir{};
    const DWORD n = ::GetTempPathW(static_cast<DWORD>(dir.size()), dir.data());
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; n > 0 && file == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
        const std::wstring name =
            std::wstring(dir.data(), n) + L"marlit-" + wide(random_suffix()) + L".out";
        file = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        return failed("a temporary file for standard output", ::GetLastError());
    }
    const int aside = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY);
    std::fflush(stdout);
    const int saved = ::_dup(1);
    if (aside < 0 || saved < 0 || ::_dup2(aside, 1) != 0) {
        if (saved >= 0) (void)::_close(saved);
        if (aside >= 0) (void)::_close(aside);
        return Error{kMissing, "standard output: cannot take it aside"};
    }
    fn(context);
    std::fflush(stdout);
    (void)::_dup2(saved, 1);
    (void)::_close(saved);
    std::string text;
    (void)::_lseek(aside, 0, SEEK_SET);
    std::array<char, 4096> chunk{};
    for (int got; (got = ::_read(aside, chunk.data(), chunk.size())) > 0;) {
        text.append(chunk.data(), static_cast<size_t>(got));
    }
    (void)::_close(aside);
    return text;
}

// ---- Files ----

Result<std::optional<FileData>> read_file(const std::string &path) {
    if (is_system_registry(path)) return not_a_file(path);
    const std::wstring name = wide(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = ::GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) {
            return std::optional<FileData>();
        }
        return failed(path, e);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Error{kMissing, path + ": not a regular file"};
    }
    // Opening never waits: a pipe that is busy fails at once, and a device or
    // a pipe is refused before anything is read.
    HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed(path, ::GetLastError());
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        (void)::CloseHandle(file);
        return Error{kMissing, path + ": not a regular file"};
    }
    FileData data;
    std::vector<char> chunk(65536);
    for (;;) {
        DWORD got = 0;
        if (::ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) ==
            FALSE) {
            const DWORD e = ::GetLastError();
            (void)::CloseHandle(file);
            return failed(path, e);
        }
        if (got == 0) break;
        data.bytes.append(chunk.data(), got);
    }
    (void)::CloseHandle(file);
    return std::optional<FileData>(std::move(data));
}

std::string real_path(const std::string &path) {
    if (is_system_registry(path)) return path;
    HANDLE file =
        ::CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return path;
    // A device is named as it was given (NUL, not Wine's Z:\dev\null).
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        (void)::CloseHandle(file);
        return path;
    }
    std::wstring found(MAX_PATH, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(file, found.data(), static_cast<DWORD>(found.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n >= found.size()) {
        found.resize(n + 1);
        n = ::GetFinalPathNameByHandleW(file, found.data(), static_cast<DWORD>(found.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    (void)::CloseHandle(file);
    if (n == 0 || n >= found.size()) return path;
    found.resize(n);
    // The system's long-path form, \\?\C:\... or \\?\UNC\server\..., as people write it.
    if (found.starts_with(L"\\\\?\\UNC\\")) {
        found = L"\\\\" + found.substr(8);
    } else if (found.starts_with(L"\\\\?\\")) {
        found = found.substr(4);
    }
    return utf8(found);
}

std::string folder(const std::string &path) {
    const auto slash = std::find_if(path.rbegin(), path.rend(), is_separator);
    return slash == path.rend() ? "." : std::string(path.begin(), slash.base());
}

std::string lock_file_of(const std::string &path) { return beside(path, ".marlit-lock"); }

std::string temporary_file_of(const std::string &path) { return beside(path, ".marlit-edit"); }

EditLock::~EditLock() {
    if (handle_ == -1) return;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle kept as an integer
    auto *file = reinterpret_cast<HANDLE>(handle_);
    // Removed while it is still held: an edit waiting for it then finds that
    // it holds a file no longer at that name, and takes the next one.
    while_editing([&](Editing &e) {
        (void)::DeleteFileW(wide(file_).c_str());
        OVERLAPPED whole{};
        (void)::UnlockFileEx(file, 0, 1, 0, &whole);
        (void)::CloseHandle(file);
        e.active = false;
        return 0;
    });
}

Result<EditLock> lock_for_edit(const std::string &path) {
    if (is_system_registry(path)) return not_a_file(path);
    // Nothing is made beside what is not a file to edit (a device, say).
    if (!editable(path)) return Error{kMissing, path + ": not a regular file"};
    const std::string lock = lock_file_of(path);
    const std::wstring name = wide(lock);
    const std::wstring temporary = wide(temporary_file_of(path));
    // A lock file removed while others had it open cannot be opened until
    // they have closed it, which they do as soon as they wake: that wait is
    // tried again for a few seconds, longer than any such moment lasts.
    constexpr DWORD kRetries = 200;
    for (DWORD refused = 0;;) {
        HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                    OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD code = ::GetLastError();
            const bool denied = code == ERROR_ACCESS_DENIED || code == ERROR_DELETE_PENDING;
            if (denied && ++refused < kRetries && listed(name)) {
                ::Sleep(std::min<DWORD>(refused, 20));
                continue;
            }
            Error e = failed("cannot take the edit lock " + lock, code);
            if (code == ERROR_ACCESS_DENIED)
                e.message += " (an edit writes in " + folder(path) + ")";
            return e;
        }
        refused = 0;
        OVERLAPPED whole{};
        if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole) == FALSE) {
            const DWORD code = ::GetLastError();
            (void)::CloseHandle(file);
            return failed("cannot take the edit lock " + lock, code);
        }
        if (still_named(file, name)) {
            while_editing([&](Editing &e) {
                e.lock_file = name;
                e.temporary = temporary;
                e.active = true;
                return 0;
            });
            return EditLock(reinterpret_cast<intptr_t>(file), lock);
        }
        (void)::CloseHandle(file);
    }
}

Result<std::string> write_beside(const std::string &path, std::string_view bytes,
                                 const Ownership * /*like*/) {
    // The old file's access control list and attributes pass to the new one
    // in replace(); an owner is the editor's, as a new file's is.
    if (is_system_registry(path)) return not_a_file(path);
    const std::string temp = temporary_file_of(path);
    const std::wstring name = wide(temp);
    const auto [file, created] = while_editing([&name](Editing & /*e*/) {
        // Under the edit lock, a temporary file that is there was left by an
        // edit that was killed.
        (void)::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
        (void)::DeleteFileW(name.c_str());
        // Open for deletion too, so that a console event can remove it.
        HANDLE h = ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        return std::pair(h, h == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS);
    });
    if (file == INVALID_HANDLE_VALUE) {
        return failed(folder(path) + ": cannot create a temporary file", created);
    }
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
        const auto part = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1U << 30U));
        DWORD wrote = 0;
        ok = ::WriteFile(file, bytes.data() + done, part, &wrote, nullptr) != FALSE && wrote > 0;
        done += wrote;
    }
    ok = ok && ::FlushFileBuffers(file) != FALSE;
    const DWORD e = ok ? ERROR_SUCCESS : ::GetLastError();
    ok = ::CloseHandle(file) != FALSE && ok;
    if (!ok) {
        remove(temp);
        return failed(temp, e);
    }
    return temp;
}

Result<> replace(const std::string &temporary, const std::string &path) {
    const std::wstring from = wide(temporary);
    const std::wstring to = wide(path);
    // What the old file had that a new one would not: its attributes and its
    // access control list, given to the new file first. A rename over the
    // old file is the one step in which a reader sees the old file or the
    // new one, never none (ReplaceFileW keeps these too, but has moments
    // without a file).
    const DWORD attributes = ::GetFileAttributesW(to.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        keep_access(to, from);
        (void)::SetFileAttributesW(
            from.c_str(),
            attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
    }
    const DWORD e = while_editing([&](Editing & /*e*/) {
        // A reader that opened the file without letting it be deleted holds
        // the rename back: it is tried again for a while, as such readers
        // are brief.
        DWORD code = ERROR_SUCCESS;
        for (DWORD wait = 1; wait < 1024; wait *= 2) {
            if (::MoveFileExW(from.c_str(), to.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE) {
                return DWORD{ERROR_SUCCESS};
            }
            code = ::GetLastError();
            if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) break;
            ::Sleep(wait);
        }
        (void)::DeleteFileW(from.c_str());
        return code;
    });
    if (e != ERROR_SUCCESS) return failed(path, e);
    return {};
}

void remove(const std::string &path) {
    const std::wstring name = wide(path);
    (void)while_editing([&name](Editing & /*e*/) { return ::DeleteFileW(name.c_str()); });
}

// ---- Temporary folders and the sample ----

Result<std::string> make_temporary_folder() {
    std::array<wchar_t, MAX_PATH + 1> dir{};
    const DWORD n = ::GetTempPathW(static_cast<DWORD>(dir.size()), dir.data());
    if (n == 0) return failed("the temporary folder", ::GetLastError());
    DWORD e = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; e == ERROR_ALREADY_EXISTS && attempt < 100; ++attempt) {
        const std::wstring name =
            std::wstring(dir.data(), n) + L"marlit-demo-" + wide(random_suffix());
        if (::CreateDirectoryW(name.c_str(), nullptr) != FALSE) return utf8(name);
        e = ::GetLastError();
    }
    return failed("a temporary folder", e);
}

void remove_folder(const std::string &path) { (void)::RemoveDirectoryW(wide(path).c_str()); }

std::string tool_file() { return utf8(module_file(nullptr)); }

std::string sample_registry() {
    const std::string self = tool_file();
    std::string beside = self.empty() ? "" : folder(self) + MARLIT_SAMPLE_FROM_BIN;
    // A build's tool, next to the DLL in the build folder, finds the source's.
    const std::string built = self.empty() ? "" : folder(self) + MARLIT_SAMPLE_FROM_BUILD;
    for (const std::string &path : {beside, built, std::string(MARLIT_SAMPLE_INSTALLED)}) {
        if (!path.empty() && exists(path)) return real_path(path);
    }
    return beside;
}

}  // namespace marlit::tool::os

// ---- Programs ----

namespace marlit::tool::os {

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

// This process's environment with `first` put before the folders of PATH.
std::wstring environment_with_path_first(const std::wstring &first) {
    std::wstring block;
    bool had_path = false;
    wchar_t *all = ::GetEnvironmentStringsW();
    for (const wchar_t *e = all; e != nullptr && *e != L'\0'; e += std::wcslen(e) + 1) {
        std::wstring entry = e;
        if (::CompareStringOrdinal(entry.c_str(), std::min<int>(5, static_cast<int>(entry.size())),
                                   L"PATH=", 5, TRUE) == CSTR_EQUAL) {
            entry = L"PATH=" + first + L";" + entry.substr(5);
            had_path = true;
        }
        block += entry;
        block += L'\0';
    }
    if (all != nullptr) (void)::FreeEnvironmentStringsW(all);
    if (!had_path) block += L"PATH=" + first + L'\0';
    return block + L'\0';
}

BOOL WINAPI ignore_console_event(DWORD /*event*/) { return TRUE; }

}  // namespace

Result<std::string> program_file(const std::string &command) {
    std::array<wchar_t, 32768> found{};
    const DWORD n = ::SearchPathW(nullptr, wide(command).c_str(), L".exe",
                                  static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (n == 0 || n >= found.size()) return failed(command, ::GetLastError());
    return utf8({found.data(), n});
}

Result<> copy_file(const std::string &from, const std::string &to) {
    if (::CopyFileW(wide(from).c_str(), wide(to).c_str(), TRUE) == FALSE) {
        return failed(from, ::GetLastError());
    }
    return {};
}

Result<> write_new_file(const std::string &path, std::string_view bytes) {
    HANDLE f = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return failed(path, ::GetLastError());
    DWORD n = 0;
    const BOOL ok = ::WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    const DWORD e = ::GetLastError();
    (void)::CloseHandle(f);
    if (ok == FALSE || n != bytes.size()) return failed(path, e);
    return {};
}

Result<SharedMemory> shared_memory(size_t bytes) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const auto size = static_cast<uint64_t>(bytes);
    HANDLE m =
        ::CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE,
                             static_cast<DWORD>(size >> 32U), static_cast<DWORD>(size), nullptr);
    if (m == nullptr) return failed("CreateFileMapping", ::GetLastError());
    void *view = ::MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, bytes);
    if (view == nullptr) {
        const DWORD e = ::GetLastError();
        (void)::CloseHandle(m);
        return failed("MapViewOfFile", e);
    }
    return SharedMemory{view, reinterpret_cast<intptr_t>(m)};
}

Result<intptr_t> inheritable_output(const std::string &file) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!file.empty()) {
        HANDLE f = ::CreateFileW(wide(file).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE) return failed(file, ::GetLastError());
        return reinterpret_cast<intptr_t>(f);
    }
    HANDLE copy = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), ::GetStdHandle(STD_ERROR_HANDLE),
                          ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS) == FALSE) {
        return failed("standard error", ::GetLastError());
    }
    return reinterpret_cast<intptr_t>(copy);
}

// NOLINTNEXTLINE(performance-no-int-to-ptr): a handle kept as a word
void close_handle(intptr_t handle) { (void)::CloseHandle(reinterpret_cast<HANDLE>(handle)); }

Result<int> run_program(const std::string &file, const std::vector<std::string> &args,
                        const std::string &path_first) {
    std::wstring line;
    for (const std::string &a : args) {
        if (!line.empty()) line += L' ';
        line += quoted(wide(a));
    }
    std::wstring environment = environment_with_path_first(wide(path_first));
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    start.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE h : {start.hStdInput, start.hStdOutput, start.hStdError}) {
        (void)::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    PROCESS_INFORMATION child{};
    // Like a shell waiting for its job: console events are for the program.
    (void)::SetConsoleCtrlHandler(ignore_console_event, TRUE);
    if (::CreateProcessW(wide(file).c_str(), line.data(), nullptr, nullptr, TRUE,
                         CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &start,
                         &child) == FALSE) {
        const DWORD e = ::GetLastError();
        (void)::SetConsoleCtrlHandler(ignore_console_event, FALSE);
        return Error{e == ERROR_FILE_NOT_FOUND ? 127 : 126,
                     (args.empty() ? file : args[0]) + ": " + system_message(e)};
    }
    (void)::CloseHandle(child.hThread);
    (void)::WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    (void)::GetExitCodeProcess(child.hProcess, &code);
    (void)::CloseHandle(child.hProcess);
    (void)::SetConsoleCtrlHandler(ignore_console_event, FALSE);
    return static_cast<int>(code);
}

bool file_exists(const std::string &path) { return exists(path); }

void write_handle(intptr_t handle, std::string_view bytes) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle kept as a word
    HANDLE h = reinterpret_cast<HANDLE>(handle);
    while (!bytes.empty()) {
        DWORD n = 0;
        if (::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) == FALSE ||
            n == 0) {
            return;
        }
        bytes.remove_prefix(n);
    }
}

void remove_file(const std::string &path) {
    const std::wstring name = wide(path);
    // The image of a process that has just ended may be held for a moment.
    for (DWORD wait = 1; wait < 512 && ::DeleteFileW(name.c_str()) == FALSE; wait *= 2) {
        if (::GetLastError() == ERROR_FILE_NOT_FOUND) return;
        ::Sleep(wait);
    }
}

}  // namespace marlit::tool::os
