#include "marlit_platform.h"
#include "text/text.h"

namespace {

using marlit::text::kNoLimit;
using marlit::text::scan;
using marlit::text::uchar;

const uchar *bytes(const char *s) { return reinterpret_cast<const uchar *>(s); }
char *chars(const uchar *p) { return const_cast<char *>(reinterpret_cast<const char *>(p)); }

// Bytes of s before its terminator, looking at no more than `limit` bytes.
size_t bounded_length(const char *s, size_t limit) {
    const uchar *end = scan(bytes(s), 0, true, limit);
    return end == nullptr ? limit : static_cast<size_t>(end - bytes(s));
}

// The last of the n bytes at p that equals c, or null: walks back from the
// end and stops at the match, so nothing before it is read.
const uchar *last_in(const uchar *p, size_t n, uchar c) {
    for (const uchar *q = p + n; q != p;) {
        if (*--q == c) return q;
    }
    return nullptr;
}

// The first index at which a and b differ or a ends, looking at no more than
// `limit` bytes of either; `limit` when all of those match. Index i is read
// only once both strings are known to go on that far.
size_t common_prefix(const uchar *a, const uchar *b, size_t limit) {
    const auto stops = [a, b](size_t i) { return a[i] != b[i] || a[i] == 0; };
    size_t i = 0;
    for (; limit - i >= 4; i += 4) {
        if (stops(i)) return i;
        if (stops(i + 1)) return i + 1;
        if (stops(i + 2)) return i + 2;
        if (stops(i + 3)) return i + 3;
    }
    for (; i < limit; ++i) {
        if (stops(i)) return i;
    }
    return limit;
}

// Copies with memmove so that a caller who shifts a string towards the start
// of its own buffer gets what a front-to-back copy would give.
void copy_bytes(char *dst, const char *src, size_t n) { __builtin_memmove(dst, src, n); }

}  // namespace

uint32_t cstdlib_strlen(const char *s) {
    return static_cast<uint32_t>(bounded_length(s, kNoLimit));
}

char *cstdlib_strcpy(char *dst, const char *src) {
    copy_bytes(dst, src, bounded_length(src, kNoLimit) + 1);
    return dst;
}

char *cstdlib_strcat(char *dst, const char *src) {
    cstdlib_strcpy(dst + cstdlib_strlen(dst), src);
    return dst;
}

char *cstdlib_strncpy(char *dst, const char *src, uint32_t n) {
    const size_t length = bounded_length(src, n);
    copy_bytes(dst, src, length);
    __builtin_memset(dst + length, 0, n - length);
    return dst;
}

char *cstdlib_strncat(char *dst, const char *src, uint32_t n) {
    char *out = dst + cstdlib_strlen(dst);
    const size_t length = bounded_length(src, n);
    copy_bytes(out, src, length);
    out[length] = '\0';
    return dst;
}

int32_t cstdlib_strcmp(const char *a, const char *b) {
    const size_t i = common_prefix(bytes(a), bytes(b), kNoLimit);
    const uchar x = bytes(a)[i];
    const uchar y = bytes(b)[i];
    return x < y ? -1 : (x > y ? 1 : 0);
}

int32_t cstdlib_strncmp(const char *a, const char *b, uint32_t n) {
    if (n == 0) return 0;
    // The byte at offset n - 1 is compared but never stepped over.
    const size_t i = common_prefix(bytes(a), bytes(b), n - 1);
    return static_cast<int32_t>(bytes(a)[i]) - static_cast<int32_t>(bytes(b)[i]);
}

char *cstdlib_strchr(const char *s, int32_t c) {
    const auto wanted = static_cast<uchar>(c);
    const uchar *p = scan(bytes(s), wanted, true, kNoLimit);
    return *p == wanted ? chars(p) : nullptr;
}

char *cstdlib_strrchr(const char *s, int32_t c) {
    const auto wanted = static_cast<uchar>(c);
    const uchar *start = bytes(s);
    const uchar *end = start + cstdlib_strlen(s);
    if (wanted == 0) return chars(end);
    return chars(last_in(start, static_cast<size_t>(end - start), wanted));
}

char *cstdlib_strstr(const char *haystack, const char *needle) {
    if (*needle == '\0') return const_cast<char *>(haystack);
    const auto first = static_cast<uchar>(*needle);
    // Jump from one occurrence of the needle's first byte to the next; the
    // positions skipped could not start a match.
    for (const uchar *h = bytes(haystack);; ++h) {
        h = scan(h, first, true, kNoLimit);
        if (*h == 0) return nullptr;
        size_t i = 1;
        while (needle[i] != '\0' && h[i] == bytes(needle)[i]) ++i;
        if (needle[i] == '\0') return chars(h);
    }
}
