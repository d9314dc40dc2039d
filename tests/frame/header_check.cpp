// The public header must compile as C++ beside <cstdlib>, whose getenv our
// declaration has to match exactly. Building this file is the check.
#include <cstdlib>
#include <cstring>

#include "marlit_platform.h"

int marlit_header_check_cpp() { return getenv("X") == nullptr ? 0 : 1; }
