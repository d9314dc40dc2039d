// The system's registry on Windows, which the library reads, in the view of
// the library's width.
//
// The DLL opens HKEY_LOCAL_MACHINE\SOFTWARE\Quorlane\Environment with plain
// KEY_READ, which gives the registry view of its own width. This tool is
// built with the DLL's width and opens keys without a view flag either, so
// the two always see the same view: the 64-bit one for win64, the 32-bit
// one (Wow6432Node on 64-bit Windows) for win32.
#include <windows.h>

#include <array>

#include "os.h"

namespace marlit::tool::os {

using detail::failed;
using detail::utf8;
using detail::wide;

namespace {

const wchar_t *as_wide(const std::u16string &units) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return reinterpret_cast<const wchar_t *>(units.c_str());
}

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

std::string key_name(std::u16string_view path) {
    return "HKEY_LOCAL_MACHINE\\" + utf16_to_utf8(path).value_or("");
}

}  // namespace

std::string installed_registry() {
    return R"(HKEY_LOCAL_MACHINE\SOFTWARE\Quorlane\Environment)" +
           std::string(sizeof(void *) == 8 ? " (64-bit view)" : " (32-bit view)");
}

std::string registry() { return installed_registry(); }

std::string registry_note() {
    return "The library reads the system's registry, in the view of its own width:\n  " +
           installed_registry() +
           "\nOn Windows the reg commands work on .reg files, named as FILE; reg export\n"
           "and reg import without FILE work on the system's registry.\n";
}

bool read_registry_file(const std::string & /*path*/) { return false; }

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

Result<std::optional<uint32_t>> registry_type(std::u16string_view path, std::u16string_view name) {
    const std::u16string key_path(path);
    const std::u16string value_name(name);
    Key key;
    LONG status =
        ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, as_wide(key_path), 0, KEY_QUERY_VALUE, key.out());
    if (status == ERROR_FILE_NOT_FOUND) return std::optional<uint32_t>();
    if (status != ERROR_SUCCESS) return failed(key_name(path), static_cast<DWORD>(status));
    DWORD type = 0;
    status = ::RegQueryValueExW(key.get(), as_wide(value_name), nullptr, &type, nullptr, nullptr);
    if (status == ERROR_FILE_NOT_FOUND) return std::optional<uint32_t>();
    if (status != ERROR_SUCCESS) return failed(key_name(path), static_cast<DWORD>(status));
    return std::optional<uint32_t>(type);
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
            return failed(key_name(path) + " value '" + utf16_to_utf8(v.name).value_or("") + "'",
                          static_cast<DWORD>(status));
        }
    }
    return {};
}

}  // namespace marlit::tool::os
