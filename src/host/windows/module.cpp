/*
 * Turns off a module's thread attach and detach notices, returning 0 or 1.
 */
#include "host/windows/win32.h"

namespace marlit::os {

BOOL DisableThreadLibraryCalls(void *module) {
    return ::DisableThreadLibraryCalls(static_cast<HMODULE>(module)) != 0 ? 1 : 0;
}

}  // namespace marlit::os
