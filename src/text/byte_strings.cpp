// The byte-string routines. The scans and compares have a version per kind
// of block (text.h) and read as if one byte at a time; the copies find their
// lengths with those scans and then move the bytes as memmove does.
#include "marlit_platform.h"
#include "text/text.h"

namespace marlit::text {
namespace {

const uchar *bytes(const char *s) { return reinterpret_cast<const uchar *>(s); }
const char *chars(const uchar *p) { return reinterpret_cast<const char *>(p); }

template <class V>
MARLIT_WHOLE_BLOCKS size_t length(const char *s) {
    return static_cast<size_t>(find_first<V, Stop::zero>(bytes(s), 0, kNoLimit) - bytes(s));
}

// With byte masks, a block's stops are its hits and its zeros, two compares
// tested together; a string needs no count kept. Blocks one after the other,
// each once those before it held no stop.
template <class V>
MARLIT_WHOLE_BLOCKS const uchar *first_hit_or_zero(const uchar *p, uchar c) {
    using B = Bits<V>;
    constexpr size_t kW = V::kBytes;
    const auto stops = [c](const uchar *at) { return V::hits_at(at, c) | V::zeros_at(at); };
    const uchar *block = block_of<kW>(p);
    typename V::Mask m = B::from(stops(block), static_cast<size_t>(p - block));
    if (m != 0) return p + B::first(m);
    for (block += kW;; block += 4 * kW) {
        if ((m = stops(block)) != 0) return block + B::first(m);
        if ((m = stops(block + kW)) != 0) return block + kW + B::first(m);
        if ((m = stops(block + 2 * kW)) != 0) return block + 2 * kW + B::first(m);
        if ((m = stops(block + 3 * kW)) != 0) return block + 3 * kW + B::first(m);
    }
}

template <class V>
MARLIT_WHOLE_BLOCKS const char *first_of(const char *s, uchar c) {
    const uchar *p = nullptr;
    if constexpr (V::kMasked) {
        p = first_hit_or_zero<V>(bytes(s), c);
    } else {
        p = find_first<V, Stop::byte_or_zero>(bytes(s), c, kNoLimit);
    }
    return *p == c ? chars(p) : nullptr;
}

// The last c; for 0 the terminator itself. The byte walk finds the
// terminator and walks back to the match: together they read every byte up
// to the terminator, as this one pass does.
template <class V>
MARLIT_WHOLE_BLOCKS const char *last_of(const char *s, uchar c) {
    if (c == 0) return s + length<V>(s);
    return chars(find_last<V>(bytes(s), c));
}

template <class V>
MARLIT_WHOLE_BLOCKS int32_t compare(const char *a, const char *b) {
    const auto i = common_prefix<V>(bytes(a), bytes(b), kNoLimit);
    const uchar x = bytes(a)[i];
    const uchar y = bytes(b)[i];
    return x < y ? -1 : (x > y ? 1 : 0);
}

template <class V>
MARLIT_WHOLE_BLOCKS int32_t compare_bounded(const char *a, const char *b, size_t n) {
    if (n == 0) return 0;
    // The byte at offset n - 1 is compared but never stepped over.
    const auto i = common_prefix<V>(bytes(a), bytes(b), n - 1);
    return static_cast<int32_t>(bytes(a)[i]) - static_cast<int32_t>(bytes(b)[i]);
}

// Each position of the haystack in turn, the blocks' masks skipping those
// whose byte is not the needle's first, or whose next byte is not its second
// (they cannot start a match); a trial reads on only while the needle
// matches, so it never passes the terminator. A block's last byte has its
// next in the block after, not yet loaded: it is tried on its first byte.
template <class V>
MARLIT_WHOLE_BLOCKS const char *search(const char *haystack, const char *needle) {
    using B = Bits<V>;
    using Mask = typename V::Mask;
    constexpr size_t kW = V::kBytes;
    if (*needle == '\0') return haystack;
    const auto first = static_cast<uchar>(*needle);
    const auto second = static_cast<uchar>(needle[1]);
    if (second == 0) return first_of<V>(haystack, first);
    constexpr Mask kLast = ~Mask{0} << ((kW - 1) << V::kShift);
    const uchar *at = bytes(haystack);
    const uchar *block = block_of<kW>(at);
    const auto skip = static_cast<size_t>(at - block);
    Mask end = B::from(V::zeros_at(block), skip);
    Mask starts = B::from(V::hits_at(block, first), skip);
    Mask seconds = B::from(V::hits_at(block, second), skip);
    Mask last = B::from(kLast, skip);
    for (;;) {
        starts &= (seconds >> (1U << V::kShift)) | last;
        if (end != 0) starts = B::below(starts, B::first(end));
        for (starts = B::single(starts); starts != 0; starts &= starts - 1) {
            const uchar *h = at + B::first(starts);
            size_t i = 1;
            while (needle[i] != '\0' && h[i] == bytes(needle)[i]) ++i;
            if (needle[i] == '\0') return chars(h);
        }
        if (end != 0) return nullptr;
        block += kW;
        at = block;
        end = V::zeros_at(block);
        starts = V::hits_at(block, first);
        seconds = V::hits_at(block, second);
        last = kLast;
    }
}

// ---- Copies ----

template <class V>
MARLIT_WHOLE_BLOCKS char *copy(char *dst, const char *src) {
#ifdef MARLIT_TEXT_X86
    if constexpr (V::kMasked) {
        copy_string_masked<1, false>(reinterpret_cast<uchar *>(dst), bytes(src));
        return dst;
    }
#endif
    const size_t len = length<V>(src);
    put_string<V>(reinterpret_cast<uchar *>(dst), bytes(src), len, len + 1);
    return dst;
}

template <class V>
MARLIT_WHOLE_BLOCKS char *append(char *dst, const char *src) {
    copy<V>(dst + length<V>(dst), src);
    return dst;
}

// Bytes of s before its terminator, looking at no more than `limit` bytes.
template <class V>
MARLIT_WHOLE_BLOCKS size_t bounded_length(const char *s, size_t limit) {
#ifdef MARLIT_TEXT_X86
    if constexpr (V::kMasked) return measure_bounded<1>(bytes(s), limit);
#endif
    const uchar *end = find_first<V, Stop::zero>(bytes(s), 0, limit);
    return end == nullptr ? limit : static_cast<size_t>(end - bytes(s));
}

template <class V>
MARLIT_WHOLE_BLOCKS char *copy_bounded(char *dst, const char *src, size_t n) {
    put_padded<V>(reinterpret_cast<uchar *>(dst), bytes(src), bounded_length<V>(src, n), n);
    return dst;
}

// At most n bytes of src after dst's string, and a terminator.
template <class V>
MARLIT_WHOLE_BLOCKS char *append_bounded(char *dst, const char *src, size_t n) {
    const size_t len = bounded_length<V>(src, n);
    put_padded<V>(reinterpret_cast<uchar *>(dst + length<V>(dst)), bytes(src), len, len + 1);
    return dst;
}

#define MARLIT_STAMP(V, attributes)                                                          \
    attributes size_t strlen_##V(const char *s) { return length<V>(s); }                     \
    attributes const char *strchr_##V(const char *s, uchar c) { return first_of<V>(s, c); }  \
    attributes const char *strrchr_##V(const char *s, uchar c) { return last_of<V>(s, c); }  \
    attributes int32_t strcmp_##V(const char *a, const char *b) { return compare<V>(a, b); } \
    attributes int32_t strncmp_##V(const char *a, const char *b, size_t n) {                 \
        return compare_bounded<V>(a, b, n);                                                  \
    }                                                                                        \
    attributes const char *strstr_##V(const char *h, const char *n) { return search<V>(h, n); }
MARLIT_ENTRY_POINTS(MARLIT_STAMP)
#undef MARLIT_STAMP

#ifdef MARLIT_TEXT_X86
MARLIT_AVX512VBMI_VERSION int32_t strcmp_Avx512Vbmi(const char *a, const char *b) {
    return compare<Avx512Vbmi>(a, b);
}
MARLIT_AVX512VBMI_VERSION int32_t strncmp_Avx512Vbmi(const char *a, const char *b, size_t n) {
    return compare_bounded<Avx512Vbmi>(a, b, n);
}
#endif
// NOLINTBEGIN(bugprone-macro-parentheses): attributes go before a type
#define MARLIT_STAMP(V, attributes)                                                 \
    attributes char *strcpy_##V(char *d, const char *s) { return copy<V>(d, s); }   \
    attributes char *strcat_##V(char *d, const char *s) { return append<V>(d, s); } \
    attributes char *strncpy_##V(char *d, const char *s, size_t n) {                \
        return copy_bounded<V>(d, s, n);                                            \
    }                                                                               \
    attributes char *strncat_##V(char *d, const char *s, size_t n) {                \
        return append_bounded<V>(d, s, n);                                          \
    }
MARLIT_ENTRY_POINTS(MARLIT_STAMP)
#undef MARLIT_STAMP
// NOLINTEND(bugprone-macro-parentheses)

constexpr auto kStrlen = MARLIT_VERSIONS_OF(LengthFn, strlen);
constexpr auto kStrchr = MARLIT_VERSIONS_OF(FindFn, strchr);
constexpr auto kStrrchr = MARLIT_VERSIONS_OF(FindFn, strrchr);
constexpr auto kStrcmp = MARLIT_VBMI_VERSIONS_OF(CompareFn, strcmp);
constexpr auto kStrncmp = MARLIT_VBMI_VERSIONS_OF(BoundedCompareFn, strncmp);
constexpr auto kStrstr = MARLIT_VERSIONS_OF(SearchFn, strstr);
constexpr auto kStrcpy = MARLIT_VERSIONS_OF(CopyFn, strcpy);
constexpr auto kStrcat = MARLIT_VERSIONS_OF(CopyFn, strcat);
constexpr auto kStrncpy = MARLIT_VERSIONS_OF(BoundedCopyFn, strncpy);
constexpr auto kStrncat = MARLIT_VERSIONS_OF(BoundedCopyFn, strncat);

}  // namespace

constinit Versions<LengthFn> strlen_versions{kStrlen};
constinit Versions<FindFn> strchr_versions{kStrchr};
constinit Versions<FindFn> strrchr_versions{kStrrchr};
constinit Versions<CompareFn> strcmp_versions{kStrcmp};
constinit Versions<BoundedCompareFn> strncmp_versions{kStrncmp};
constinit Versions<SearchFn> strstr_versions{kStrstr};
constinit Versions<CopyFn> strcpy_versions{kStrcpy};
constinit Versions<CopyFn> strcat_versions{kStrcat};
constinit Versions<BoundedCopyFn> strncpy_versions{kStrncpy};
constinit Versions<BoundedCopyFn> strncat_versions{kStrncat};

namespace {

size_t string_length(const char *s) { return strlen_versions.call(s); }

char *writable(const char *p) { return const_cast<char *>(p); }

}  // namespace
}  // namespace marlit::text

namespace text = marlit::text;
using text::uchar;
using text::writable;

uint32_t cstdlib_strlen(const char *s) { return static_cast<uint32_t>(text::string_length(s)); }

// The copies move as memmove does, so that a caller who shifts a string
// towards the start of its own buffer gets what a front-to-back copy gives.
char *cstdlib_strcpy(char *dst, const char *src) { return text::strcpy_versions.call(dst, src); }

char *cstdlib_strcat(char *dst, const char *src) { return text::strcat_versions.call(dst, src); }

char *cstdlib_strncpy(char *dst, const char *src, uint32_t n) {
    return text::strncpy_versions.call(dst, src, size_t{n});
}

char *cstdlib_strncat(char *dst, const char *src, uint32_t n) {
    return text::strncat_versions.call(dst, src, size_t{n});
}

int32_t cstdlib_strcmp(const char *a, const char *b) { return text::strcmp_versions.call(a, b); }

int32_t cstdlib_strncmp(const char *a, const char *b, uint32_t n) {
    return text::strncmp_versions.call(a, b, size_t{n});
}

char *cstdlib_strchr(const char *s, int32_t c) {
    return writable(text::strchr_versions.call(s, static_cast<uchar>(c)));
}

char *cstdlib_strrchr(const char *s, int32_t c) {
    return writable(text::strrchr_versions.call(s, static_cast<uchar>(c)));
}

char *cstdlib_strstr(const char *haystack, const char *needle) {
    return writable(text::strstr_versions.call(haystack, needle));
}
