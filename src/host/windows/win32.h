// The Win32 API for the Windows host layer, and the seam after it. The SDK
// defines as macros many names that the seam declares as constants
// (HKEY_LOCAL_MACHINE, REG_SZ, ERROR_SUCCESS, CP_ACP, ...); they are removed
// here so that host.h means the same in every file. The seam's constants have
// the SDK's values, except the predefined keys, which registry.cpp maps.
#ifndef MARLIT_HOST_WINDOWS_WIN32_H
#define MARLIT_HOST_WINDOWS_WIN32_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef HKEY_LOCAL_MACHINE
#undef KEY_READ
#undef REG_SZ
#undef REG_EXPAND_SZ
#undef REG_BINARY
#undef REG_DWORD
#undef ERROR_SUCCESS
#undef ERROR_FILE_NOT_FOUND
#undef ERROR_MORE_DATA
#undef CP_ACP
#undef CP_UTF8
#undef MB_PRECOMPOSED
#undef WC_NO_BEST_FIT_CHARS

#include "host/host.h"

namespace marlit::host {

// The seam's UTF-16 strings as the API's wide strings (wchar_t is 16 bits here).
static_assert(sizeof(wchar_t) == sizeof(uint16_t));
inline const wchar_t *wide(const uint16_t *text) { return reinterpret_cast<const wchar_t *>(text); }
inline wchar_t *wide(uint16_t *text) { return reinterpret_cast<wchar_t *>(text); }

}  // namespace marlit::host

#endif  // MARLIT_HOST_WINDOWS_WIN32_H
