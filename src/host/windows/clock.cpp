/*
 * Reads the system's UTC time and converts calendar times to file times, copying field by field
 * between the seam's structs and the SDK's, so their layouts need not match.
 */
#include "host/windows/win32.h"

namespace marlit::os {

namespace {

::SYSTEMTIME to_win32(const SYSTEMTIME &t) {
    return {t.wYear, t.wMonth,  t.wDayOfWeek, t.wDay,
            t.wHour, t.wMinute, t.wSecond,    t.wMilliseconds};
}

}  // namespace

void GetSystemTime(SYSTEMTIME *time) {
    ::SYSTEMTIME now{};
    ::GetSystemTime(&now);
    *time = {now.wYear, now.wMonth,  now.wDayOfWeek, now.wDay,
             now.wHour, now.wMinute, now.wSecond,    now.wMilliseconds};
}

BOOL SystemTimeToFileTime(const SYSTEMTIME *time, FILETIME *file_time) {
    const ::SYSTEMTIME in = to_win32(*time);
    ::FILETIME out{};
    // On failure *file_time keeps what it held.
    if (::SystemTimeToFileTime(&in, &out) == 0) return 0;
    *file_time = {out.dwLowDateTime, out.dwHighDateTime};
    return 1;
}

}  // namespace marlit::os
