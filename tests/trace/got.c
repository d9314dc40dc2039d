/* Built with -fno-plt: the call goes through a GOT entry, bound at load
 * without a PLT slot. */
#include <stdint.h>

#include "marlit_platform.h"

uint32_t length_through_got(void) { return cstdlib_strlen("through the GOT"); }
