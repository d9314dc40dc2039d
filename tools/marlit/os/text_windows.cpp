// Text on Windows: UTF-8 inside the tool, UTF-16 at every call of the
// system, the library's narrow text in the system's ANSI code page and the
// console's in its own; and the process's start, from the wide command line.
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>

#include "os.h"

namespace marlit::tool::os {

using detail::utf8;
using detail::wide;

namespace {

std::wstring from_code_page(UINT code_page, std::string_view bytes) {
    if (bytes.empty()) return {};
    const int size = static_cast<int>(bytes.size());
    const int units = ::MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
    std::wstring out(static_cast<size_t>(std::max(units, 0)), L'\0');
    (void)::MultiByteToWideChar(code_page, 0, bytes.data(), size, out.data(), units);
    return out;
}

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

}  // namespace

std::wstring detail::wide(std::string_view utf8) { return from_code_page(CP_UTF8, utf8); }

std::string detail::utf8(std::wstring_view text) { return in_code_page(CP_UTF8, text); }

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

Result<std::string> library_text_from_terminal(std::string_view typed) {
    // Arguments come from the wide command line: typed is UTF-8 already.
    bool lossy = false;
    std::string name = in_code_page(CP_ACP, wide(typed), &lossy);
    if (lossy) return usage_error("the library's code page cannot hold it");
    return name;
}

std::string library_text_from_utf8(std::string_view utf8) {
    return in_code_page(CP_ACP, detail::wide(utf8));
}

}  // namespace marlit::tool::os
