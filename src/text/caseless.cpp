#include <cstddef>

#include "marlit_platform.h"

namespace {

// Bytes are read signed, so 128-255 fold to -128..-1: they have no case and
// order below the terminator.
int32_t folded(const char *s, size_t i) { return cstdlib_tolower(static_cast<signed char>(s[i])); }

}  // namespace

int32_t QK_stricmp(const char *a, const char *b) {
    for (size_t i = 0;; ++i) {
        const int32_t fa = folded(a, i);
        const int32_t fb = folded(b, i);
        if (fa != fb) return fa - fb;
        if (fa == 0) return 0;  // only the terminator folds to 0, so both ended here
    }
}

int32_t QK_strnicmp(const char *a, const char *b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t fa = folded(a, i);
        const int32_t fb = folded(b, i);
        if (fa != fb) return fa - fb;
        if (fa == 0) return 0;
    }
    return 0;  // n = 0 reads neither string
}
