/*
 * Deletes a file, failing a null path before any system call.
 */
#include "host/windows/win32.h"

namespace marlit::os {

BOOL DeleteFileW(const uint16_t *path) {
    if (path == nullptr) return 0;
    return ::DeleteFileW(host::wide(path)) != 0 ? 1 : 0;
}

}  // namespace marlit::os
