/* The public header must compile as strict C99 beside the C library's own
 * declarations (getenv among them), <stdlib.h> first. Building this file is
 * the check; header_check_after.c has the other order. */
#include <stdlib.h>

#include "marlit_platform.h"

int marlit_header_check_c(void) { return getenv("X") == NULL && cstdlib_strlen("") == 0; }
