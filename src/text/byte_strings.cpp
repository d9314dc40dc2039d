#include "marlit_platform.h"

namespace {

using uchar = unsigned char;

uchar byte_at(const char *s, uint32_t i) { return static_cast<uchar>(s[i]); }

}  // namespace

uint32_t cstdlib_strlen(const char *s) {
    uint32_t n = 0;
    while (s[n] != '\0') {
        ++n;
    }
    return n;
}

char *cstdlib_strcpy(char *dst, const char *src) {
    uint32_t i = 0;
    do {
        dst[i] = src[i];
    } while (src[i++] != '\0');
    return dst;
}

char *cstdlib_strcat(char *dst, const char *src) {
    cstdlib_strcpy(dst + cstdlib_strlen(dst), src);
    return dst;
}

char *cstdlib_strncpy(char *dst, const char *src, uint32_t n) {
    uint32_t i = 0;
    for (; i < n && src[i] != '\0'; ++i) {
        dst[i] = src[i];
    }
    for (; i < n; ++i) {
        dst[i] = '\0';
    }
    return dst;
}

char *cstdlib_strncat(char *dst, const char *src, uint32_t n) {
    char *out = dst + cstdlib_strlen(dst);
    uint32_t i = 0;
    for (; i < n && src[i] != '\0'; ++i) {
        out[i] = src[i];
    }
    out[i] = '\0';
    return dst;
}

int32_t cstdlib_strcmp(const char *a, const char *b) {
    uint32_t i = 0;
    while (a[i] == b[i] && a[i] != '\0') {
        ++i;
    }
    const uchar x = byte_at(a, i);
    const uchar y = byte_at(b, i);
    return x < y ? -1 : (x > y ? 1 : 0);
}

int32_t cstdlib_strncmp(const char *a, const char *b, uint32_t n) {
    if (n == 0) {
        return 0;
    }
    uint32_t i = 0;
    while (i < n - 1 && a[i] != '\0' && a[i] == b[i]) {
        ++i;
    }
    return static_cast<int32_t>(byte_at(a, i)) - static_cast<int32_t>(byte_at(b, i));
}

char *cstdlib_strchr(const char *s, int32_t c) {
    const char wanted = static_cast<char>(c);
    for (;; ++s) {
        if (*s == wanted) {
            return const_cast<char *>(s);
        }
        if (*s == '\0') {
            return nullptr;
        }
    }
}

char *cstdlib_strrchr(const char *s, int32_t c) {
    const char wanted = static_cast<char>(c);
    const char *p = s + cstdlib_strlen(s);
    for (;; --p) {
        if (*p == wanted) {
            return const_cast<char *>(p);
        }
        if (p == s) {
            return nullptr;
        }
    }
}

char *cstdlib_strstr(const char *haystack, const char *needle) {
    if (*needle == '\0') {
        return const_cast<char *>(haystack);
    }
    for (; *haystack != '\0'; ++haystack) {
        uint32_t i = 0;
        while (needle[i] != '\0' && haystack[i] == needle[i]) {
            ++i;
        }
        if (needle[i] == '\0') {
            return const_cast<char *>(haystack);
        }
    }
    return nullptr;
}
