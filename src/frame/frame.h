// The module's entry point, shared by the host-specific load hooks.
#ifndef MARLIT_FRAME_FRAME_H
#define MARLIT_FRAME_FRAME_H

#include <cstdint>

namespace marlit {

inline constexpr uint32_t kProcessDetach = 0;
inline constexpr uint32_t kProcessAttach = 1;
inline constexpr uint32_t kThreadAttach = 2;
inline constexpr uint32_t kThreadDetach = 3;

// Never refuses a load: returns 1 (TRUE) for every reason.
int32_t load_handler(void *instance, uint32_t reason, void *reserved);

}  // namespace marlit

#endif  // MARLIT_FRAME_FRAME_H
