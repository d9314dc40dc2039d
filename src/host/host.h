// marlit::os, the operating-system services the library relies on, named
// after the operations of the handheld OS the library was written for. It is
// the only seam between the library and the host: src/host/<host>/ implements
// it for each host, and the tests link a scriptable fake in its place. Each
// operation only promises the effect and result stated here.
#ifndef MARLIT_HOST_HOST_H
#define MARLIT_HOST_HOST_H

#include <array>
#include <cstdarg>
#include <cstdint>

namespace marlit::os {

using BOOL = int32_t;
using HKEY = uintptr_t;
using LONG = int32_t;

// Broken-down UTC date and time.
struct SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;      // 1-12
    uint16_t wDayOfWeek;  // 0 = Sunday
    uint16_t wDay;        // 1-31
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};

// 100-ns intervals since 1601-01-01 00:00 UTC.
struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
};

// An open stream; what it is inside belongs to the host layer.
struct Stream;

inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002U;
inline constexpr uint32_t KEY_READ = 0x20019U;
inline constexpr uint32_t REG_SZ = 1U;
inline constexpr uint32_t REG_EXPAND_SZ = 2U;
inline constexpr uint32_t REG_BINARY = 3U;
inline constexpr uint32_t REG_DWORD = 4U;
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr uint32_t CP_ACP = 0U;
inline constexpr uint32_t CP_UTF8 = 65001U;
inline constexpr uint32_t MB_PRECOMPOSED = 1U;
inline constexpr uint32_t WC_NO_BEST_FIT_CHARS = 0x400U;

// Module notifications: no more thread attach/detach calls for `module`.
BOOL DisableThreadLibraryCalls(void *module);

// Clock.
void GetSystemTime(SYSTEMTIME *time);
BOOL SystemTimeToFileTime(const SYSTEMTIME *time, FILETIME *file_time);

// Streams, with ISO C semantics except: fputs returns a negative value on
// failure, else 0 or a positive count.
Stream *_getstdfilex(int32_t index);  // 1 is standard output
int32_t fputs(const char *text, Stream *stream);
int32_t vprintf(const char *format, va_list args);
int32_t vfprintf(Stream *stream, const char *format, va_list args);
Stream *fopen(const char *name, const char *mode);  // "w", "a", "wb", "ab"
uint32_t fwrite(const void *data, uint32_t size, uint32_t count, Stream *stream);
int32_t fclose(Stream *stream);

// Registry (read-only). Wide strings are NUL-terminated UTF-16.
LONG RegOpenKeyExW(HKEY key, const uint16_t *path, uint32_t options, uint32_t access, HKEY *result);
LONG RegQueryValueExW(HKEY key, const uint16_t *name, uint32_t *reserved, uint32_t *type,
                      uint8_t *data, uint32_t *size);
LONG RegCloseKey(HKEY key);

// Code-page conversion between the default narrow code page and UTF-16.
// A length of -1 converts up to and including the terminator.
int32_t MultiByteToWideChar(uint32_t code_page, uint32_t flags, const char *text, int32_t length,
                            uint16_t *wide, int32_t wide_units);
int32_t WideCharToMultiByte(uint32_t code_page, uint32_t flags, const uint16_t *wide,
                            int32_t length, char *text, int32_t text_bytes,
                            const char *default_char, BOOL *used_default);

// Files: non-zero on success, 0 on failure.
BOOL DeleteFileW(const uint16_t *path);

// A mutual-exclusion lock for the library's static state. Zero-filled static
// storage is an unlocked lock, so no code runs to set one up. Not recursive;
// never held across a call of the caller's code, nor while another Lock is
// taken, nor across slow work such as reading a file. Where the host can fork,
// every Lock is usable again in the child, whichever threads held one.
struct Lock {
    alignas(8) std::array<uint8_t, 48> storage;
};
void AcquireLock(Lock *lock);
void ReleaseLock(Lock *lock);

// Holds a lock for the rest of a scope.
class LockGuard {
public:
    explicit LockGuard(Lock &lock) : lock_(lock) { AcquireLock(&lock_); }
    LockGuard(const LockGuard &) = delete;
    LockGuard &operator=(const LockGuard &) = delete;
    ~LockGuard() { ReleaseLock(&lock_); }

private:
    Lock &lock_;
};

}  // namespace marlit::os

#endif  // MARLIT_HOST_HOST_H
