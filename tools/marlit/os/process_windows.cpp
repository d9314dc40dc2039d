// This process on Windows: the environment, and the files of the tool and
// of the DLLs it loaded.
#include <windows.h>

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

}  // namespace marlit::tool::os
