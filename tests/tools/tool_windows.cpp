// Running the built marlit.exe on Windows (under Wine here), as a program
// in a pipeline runs it: the command line as UTF-16, standard output and
// error into files read back once it has ended, no console; and the test's
// temporary folder.
#include "tool.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <array>

namespace marlit::tool_test {

namespace {

// Converts in two calls: the first only measures, the second fills a string of just that size. The
// length is passed explicitly, so no terminator is counted into n. Empty text returns early
// because MultiByteToWideChar fails on a length of zero.
std::wstring wide(const std::string &utf8) {
    if (utf8.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    (void)MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                              n);
    return out;
}

std::string narrow(const std::wstring &text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    (void)WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                              nullptr, nullptr);
    return out;
}

// One argument as CommandLineToArgvW and the C runtime read it back: quotes
// around it when it needs them, and backslashes doubled only before a quote.
std::wstring quoted(const std::wstring &arg) {
    // An empty argument must still be quoted, or it would vanish from the command line and shift
    // those after it.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // A run of n backslashes before a quote becomes 2n + 1: one backslash and a quote become
        // three and a quote, read back as the original two characters. Before other characters the
        // run is copied unchanged.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// A file that a child may write as its standard stream, gone once closed.
HANDLE capture_file() {
    std::array<wchar_t, MAX_PATH + 1> dir{};
    std::array<wchar_t, MAX_PATH + 1> name{};
    (void)GetTempPathW(static_cast<DWORD>(dir.size()), dir.data());
    // With 0 as its number, GetTempFileNameW picks an unused name and creates the file, which
    // reserves it; CreateFileW then opens it anew.
    if (GetTempFileNameW(dir.data(), L"mrl", 0, name.data()) == 0) return INVALID_HANDLE_VALUE;
    // The handle must be inheritable, or the child could not use it as a standard stream.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(name.data(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                       nullptr);
}

// Takes over the handle: closing it here is what deletes the file. The child wrote through an
// inherited handle sharing this file position, so reading must first go back to the start.
std::string read_back(HANDLE file) {
    std::string text;
    (void)SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    std::array<char, 4096> chunk{};
    DWORD got = 0;
    while (ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) != FALSE &&
           got > 0) {
        text.append(chunk.data(), got);
    }
    (void)CloseHandle(file);
    return text;
}

// The environment block of this process with `changes` made (an empty value
// removes a variable).
std::wstring environment(const std::vector<std::pair<std::string, std::string>> &changes) {
    std::vector<std::wstring> entries;
    wchar_t *block = GetEnvironmentStringsW();
    // The block is a row of terminated strings ended by an empty one, so each step skips a string
    // and its terminator.
    for (const wchar_t *p = block; *p != L'\0'; p += wcslen(p) + 1) entries.emplace_back(p);
    (void)FreeEnvironmentStringsW(block);
    for (const auto &[name, value] : changes) {
        const std::wstring key = wide(name) + L"=";
        // The key includes the "=", so changing PATH leaves PATHEXT alone. Case is ignored, as
        // Windows does for variable names. Erasing before adding lets a later change to the same
        // name replace an earlier one.
        std::erase_if(entries, [&key](const std::wstring &e) {
            return _wcsnicmp(e.c_str(), key.c_str(), key.size()) == 0;
        });
        if (!value.empty()) entries.push_back(key + wide(value));
    }
    std::wstring out;
    for (const std::wstring &e : entries) out += e + L'\0';
    return out + L'\0';
}

Outcome run_wide(const std::wstring &program, const std::vector<std::string> &args,
                 const std::string &dir, const Setting &setting) {
    std::wstring line = quoted(program);
    for (const std::string &a : args) line += L" " + quoted(wide(a));
    HANDLE out = capture_file();
    HANDLE err = capture_file();
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // A child that reads standard input meets end of file at once instead of waiting.
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in;
    start.hStdOutput = out;
    start.hStdError = err;
    std::wstring block = environment(setting.environment);
    const std::wstring where = wide(dir);
    PROCESS_INFORMATION child{};
    // With no separate program name, the first word of the line is searched for, which lets run()
    // take a bare "reg.exe". CreateProcessW may write into the line, so it needs a mutable buffer.
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS, block.data(),
                                        where.empty() ? nullptr : where.c_str(), &start, &child);
    (void)CloseHandle(in);
    Outcome r;
    if (started != FALSE) {
        (void)WaitForSingleObject(child.hProcess, INFINITE);
        DWORD status = 0;
        (void)GetExitCodeProcess(child.hProcess, &status);
        r.status = static_cast<int>(status);
        (void)CloseHandle(child.hThread);
        (void)CloseHandle(child.hProcess);
    }
    // Read only after the wait, when the output is complete. A failed start passes here too, so
    // both files are still closed and deleted.
    r.out = read_back(out);
    r.err = read_back(err);
    return r;
}

}  // namespace

// Wine maps Z: to the Unix root by default: /build/marlit.exe becomes Z:\build\marlit.exe. Paths
// without a leading slash pass unchanged.
std::string host_path(const std::string &build_path) {
    if (build_path.empty() || build_path[0] != '/') return build_path;
    std::string path = "Z:" + build_path;
    for (char &c : path) c = c == '/' ? '\\' : c;
    return path;
}

Outcome marlit(const std::vector<std::string> &args, const std::string &registry,
               const std::string &dir, const Setting &setting) {
    // MARLIT_REGISTRY means nothing to the DLL, which reads the system's
    // registry; it is set all the same, to show that it changes nothing.
    Setting with = setting;
    // Both defaults go in front because environment() applies changes in order: a test's own
    // MARLIT_CODEPAGE comes later and wins over the removal.
    with.environment.insert(with.environment.begin(), {"MARLIT_REGISTRY", registry});
    with.environment.insert(with.environment.begin(), {"MARLIT_CODEPAGE", ""});
    return run_wide(wide(host_path(MARLIT_TOOL)), args, dir, with);
}

Outcome run(const std::string &program, const std::vector<std::string> &args) {
    return run_wide(wide(program), args, "", {});
}

void ToolTest::SetUp() {
    std::array<wchar_t, MAX_PATH + 1> temp{};
    (void)GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
    // Starting from the process ID keeps concurrent test processes apart: process 312 tries
    // 312000, then 312001, until a name is free.
    for (unsigned i = GetCurrentProcessId() * 1000U;; ++i) {
        const std::wstring dir =
            temp.data() + std::wstring(L"marlit-tool-test-") + std::to_wstring(i);
        // Creating the folder is itself the test for a free name, so no other process can claim it
        // in between.
        if (CreateDirectoryW(dir.c_str(), nullptr) != FALSE) {
            dir_ = narrow(dir);
            return;
        }
        // Only a taken name is worth another try; any other error ends SetUp here instead of
        // looping forever.
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    }
}

void ToolTest::TearDown() {
    // folder() returns a finished list, so deleting does not disturb a running search. Attributes
    // are reset first because a read-only file cannot be deleted.
    for (const std::string &name : folder()) {
        const std::wstring file = wide(path(name));
        (void)SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
        // DeleteFileW fails on a folder, which is then removed as one, provided it is empty.
        if (DeleteFileW(file.c_str()) == FALSE) (void)RemoveDirectoryW(file.c_str());
    }
    (void)RemoveDirectoryW(wide(dir_).c_str());
}

// Names come in the order the file system gives them, subfolders included; a failed search gives
// an empty list.
std::vector<std::string> ToolTest::folder() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(wide(dir_ + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(narrow(name));
    } while (FindNextFileW(search, &found) != FALSE);
    (void)FindClose(search);
    return names;
}

}  // namespace marlit::tool_test
