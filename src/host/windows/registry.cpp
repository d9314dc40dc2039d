#include "host/windows/win32.h"

namespace marlit::os {

namespace {

// The seam names the predefined keys by their 32-bit values; the SDK's
// handles for them are those values as a signed LONG widened to pointer size,
// so on 64-bit Windows HKEY_LOCAL_MACHINE is 0xFFFFFFFF80000002.
constexpr HKEY kFirstPredefined = 0x80000000U;
constexpr HKEY kLastPredefined = 0x8000000FU;

::HKEY to_win32(HKEY key) {
    if (key >= kFirstPredefined && key <= kLastPredefined) {
        const auto value = static_cast<intptr_t>(static_cast<int32_t>(static_cast<uint32_t>(key)));
        // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle value, not an address of ours
        return reinterpret_cast<::HKEY>(value);
    }
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    return reinterpret_cast<::HKEY>(key);
}

}  // namespace

LONG RegOpenKeyExW(HKEY key, const uint16_t *path, uint32_t options, uint32_t access,
                   HKEY *result) {
    ::HKEY opened = nullptr;
    const LONG status = ::RegOpenKeyExW(to_win32(key), host::wide(path), options, access, &opened);
    if (status == ERROR_SUCCESS) *result = reinterpret_cast<HKEY>(opened);
    return status;
}

// The seam's signature keeps `reserved` writable, as the API's is; the system
// refuses any non-null one, and so does this call.
LONG RegQueryValueExW(HKEY key, const uint16_t *name,
                      uint32_t *reserved,  // NOLINT(readability-non-const-parameter)
                      uint32_t *type, uint8_t *data, uint32_t *size) {
    DWORD type_out = 0;
    DWORD size_io = size != nullptr ? *size : 0;
    DWORD reserved_io = 0;
    const LONG status = ::RegQueryValueExW(
        to_win32(key), host::wide(name), reserved != nullptr ? &reserved_io : nullptr,
        type != nullptr ? &type_out : nullptr, data, size != nullptr ? &size_io : nullptr);
    if (type != nullptr) *type = type_out;
    if (size != nullptr) *size = size_io;
    return status;
}

LONG RegCloseKey(HKEY key) { return ::RegCloseKey(to_win32(key)); }

}  // namespace marlit::os
