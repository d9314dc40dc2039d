// The public header first, then <cstdlib>: the C library's getenv declared
// after ours must agree with it. Building this file is the check.
#include "marlit_platform.h"

#include <cstdlib>

int marlit_header_check_after_cpp() { return getenv("X") == nullptr ? 0 : 1; }
