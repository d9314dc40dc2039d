#include <unistd.h>

#include "host/host.h"
#include "regfile.h"

namespace marlit::os {

namespace {

// Room for the longest path Linux takes, with its terminator.
constexpr size_t kMaxPathBytes = 4096;

}  // namespace

// Deletes a file, never a directory (unlink, not remove). The path must be
// well-formed UTF-16; a lone surrogate has no UTF-8 name and fails.
BOOL DeleteFileW(const uint16_t *path) {
    if (path == nullptr) return 0;
    size_t units = 0;
    while (units < kMaxPathBytes && path[units] != 0) ++units;
    char name[kMaxPathBytes];
    const int64_t n = regfile::utf16_to_utf8(path, units, name, sizeof name - 1);
    if (n <= 0) return 0;
    name[n] = '\0';
    return ::unlink(name) == 0 ? 1 : 0;
}

}  // namespace marlit::os
