#include "host/host.h"
#include "marlit_platform.h"

// Any failure of the deletion is 1, like remove's non-zero, whatever its cause.
int32_t wce__wremove(const uint16_t *path) { return marlit::os::DeleteFileW(path) != 0 ? 0 : 1; }
