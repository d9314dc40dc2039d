/* An object that does not link the library: its getenv is the C library's,
 * which the trace must leave alone. */
#include <stdlib.h>

const char *plain_getenv(const char *name) { return getenv(name); }
