/* The public header first, then the C library's declaration of getenv: no
 * order of the two may warn. Building this file is the check. */
#include "marlit_platform.h"

#include <stdlib.h>

int marlit_header_check_after_c(void) { return getenv("X") == NULL && cstdlib_strlen("") == 0; }
