#include "frame/frame.h"

#include "host/host.h"

namespace marlit {

int32_t load_handler(void *instance, uint32_t reason, void * /*reserved*/) {
    // No per-thread state is kept, so thread notifications are pure overhead.
    // Whether switching them off worked changes nothing.
    if (reason == kProcessAttach) {
        (void)os::DisableThreadLibraryCalls(instance);
    }
    return 1;
}

}  // namespace marlit
