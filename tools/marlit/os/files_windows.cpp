// Files on Windows: reading without waiting, the edit lock and its
// clean-up on the console events that end a process, the write beside a
// file and its replacement by one rename, temporary folders and output files.
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "os.h"

namespace marlit::tool::os {

using detail::failed;
using detail::utf8;
using detail::wide;

namespace {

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

}  // namespace

Error detail::failed(const std::string &what, unsigned long code) {
    return {kMissing, what + ": " + system_message(code)};
}

Error detail::failed(const std::string &what) { return failed(what, ::GetLastError()); }

// Six letters or digits that no other name in the folder is likely to have.
std::string detail::random_suffix() {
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

Result<std::optional<FileData>> read_file(const std::string &path) {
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

Result<std::string> real_path(const std::string &path) {
    HANDLE file =
        ::CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // A link (a reparse point) that does not open has lost its target.
        const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return Error{kMissing, path + ": a symbolic link whose target does not exist"};
        }
        return path;
    }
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

bool exists(const std::string &path) {
    return ::GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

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

Result<std::string> make_temporary_folder() {
    std::array<wchar_t, MAX_PATH + 1> dir{};
    const DWORD n = ::GetTempPathW(static_cast<DWORD>(dir.size()), dir.data());
    if (n == 0) return failed("the temporary folder", ::GetLastError());
    DWORD e = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; e == ERROR_ALREADY_EXISTS && attempt < 100; ++attempt) {
        const std::wstring name =
            std::wstring(dir.data(), n) + L"marlit-demo-" + wide(detail::random_suffix());
        if (::CreateDirectoryW(name.c_str(), nullptr) != FALSE) return utf8(name);
        e = ::GetLastError();
    }
    return failed("a temporary folder", e);
}

void remove_folder(const std::string &path) { (void)::RemoveDirectoryW(wide(path).c_str()); }

Result<> copy_file(const std::string &from, const std::string &to) {
    if (::CopyFileW(wide(from).c_str(), wide(to).c_str(), TRUE) == FALSE) return failed(from);
    return {};
}

Result<> write_new_file(const std::string &path, std::string_view bytes) {
    HANDLE f = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return failed(path);
    DWORD n = 0;
    const BOOL ok = ::WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    const DWORD e = ::GetLastError();
    (void)::CloseHandle(f);
    if (ok == FALSE || n != bytes.size()) return failed(path, e);
    return {};
}

void remove_file(const std::string &path) {
    const std::wstring name = wide(path);
    // The program file of a process that has just ended may be held a moment.
    for (DWORD wait = 1; wait < 512 && ::DeleteFileW(name.c_str()) == FALSE; wait *= 2) {
        if (::GetLastError() == ERROR_FILE_NOT_FOUND) return;
        ::Sleep(wait);
    }
}

Output::~Output() {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle kept as an integer
    if (handle_ != -1) (void)::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void Output::write(std::string_view text) const {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle kept as an integer
    HANDLE to = reinterpret_cast<HANDLE>(handle());
    for (size_t done = 0; done < text.size();) {
        const auto part = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1U << 30U));
        DWORD wrote = 0;
        if (::WriteFile(to, text.data() + done, part, &wrote, nullptr) == FALSE || wrote == 0)
            return;
        done += wrote;
    }
}

intptr_t Output::handle() const {
    return handle_ != -1 ? handle_ : reinterpret_cast<intptr_t>(::GetStdHandle(STD_ERROR_HANDLE));
}

Result<Output> create_output(const std::string &path) {
    HANDLE file =
        ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed(path);
    return Output(reinterpret_cast<intptr_t>(file));
}

}  // namespace marlit::tool::os
