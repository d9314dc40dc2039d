#include "marlit_platform.h"

uint32_t extstdlib_wcslen(const uint16_t *s) {
    uint32_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

uint16_t *extstdlib_wcscpy(uint16_t *dst, const uint16_t *src) {
    uint32_t i = 0;
    do {
        dst[i] = src[i];
    } while (src[i++] != 0);
    return dst;
}

uint16_t *extstdlib_wcscat(uint16_t *dst, const uint16_t *src) {
    extstdlib_wcscpy(dst + extstdlib_wcslen(dst), src);
    return dst;
}

uint16_t *extstdlib_wcsncpy(uint16_t *dst, const uint16_t *src, uint32_t n) {
    uint32_t i = 0;
    for (; i < n && src[i] != 0; ++i) dst[i] = src[i];
    for (; i < n; ++i) dst[i] = 0;
    return dst;
}

// Not strncat's rule: this is wcsncpy at the terminator, so exactly n units
// are written and a src of n or more units leaves dst unterminated. Callers
// depend on the fill and terminate such a result themselves.
uint16_t *extstdlib_wcsncat(uint16_t *dst, const uint16_t *src, uint32_t n) {
    extstdlib_wcsncpy(dst + extstdlib_wcslen(dst), src, n);
    return dst;
}

int32_t extstdlib_wcscmp(const uint16_t *a, const uint16_t *b) {
    uint32_t i = 0;
    while (a[i] == b[i] && a[i] != 0) ++i;
    return a[i] < b[i] ? -1 : (a[i] > b[i] ? 1 : 0);
}

uint16_t *extstdlib_wcschr(const uint16_t *s, int32_t c) {
    // c is compared whole: a value that no unit can hold never matches.
    if (c < 0 || c > 0xFFFF) return nullptr;
    const auto wanted = static_cast<uint16_t>(c);
    for (;; ++s) {
        if (*s == wanted) return const_cast<uint16_t *>(s);
        if (*s == 0) return nullptr;
    }
}
