// Internal functions of the platform families (timers, byte order, global area).
#ifndef MARLIT_PLATFORM_PLATFORM_H
#define MARLIT_PLATFORM_PLATFORM_H

#include <cstdint>

namespace marlit {

// Whole seconds since 1970-01-01 00:00:00 UTC from the system time (wrapping
// for a clock set before 1970); also stored through `seconds` when not null.
uint64_t _QKTimer_ImplGetSeconds(uint64_t *seconds);

}  // namespace marlit

#endif  // MARLIT_PLATFORM_PLATFORM_H
