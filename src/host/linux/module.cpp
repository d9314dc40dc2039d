#include "host/host.h"

namespace marlit::os {

// An ELF loader has no per-thread notifications to switch off.
BOOL DisableThreadLibraryCalls(void * /*module*/) { return 1; }

}  // namespace marlit::os
