// The wide-string routines. The scans and the compare have a version per kind
// of block (text.h) and read as if one unit at a time, testing the units of a
// block together; the copies find their lengths with those scans and then move
// the units as a front-to-back copy would.
//
// A string at an odd address has units that straddle the blocks, so it is
// walked one unit at a time, as are the copies whose destination lies inside
// the units they read (a front-to-back copy rereads what it wrote there).
#include <type_traits>

#include "marlit_platform.h"
#include "text/text.h"

namespace marlit::text {
namespace {

const uchar *bytes(const uint16_t *s) { return reinterpret_cast<const uchar *>(s); }
bool odd(const void *p) { return (address(p) & 1U) != 0; }

// The bits of every byte of a mask of kind K; a word's flags are its bytes'
// high bits.
template <class K>
constexpr typename K::Mask all_bytes() {
    if constexpr (std::is_same_v<K, Words>) {
        return kHighs;
    } else {
        using Mask = typename K::Mask;
        Mask m = 0;
        for (size_t i = 0; i < K::kBytes; ++i) {
            m |= ((Mask{1} << (1U << K::kShift)) - 1) << (i << K::kShift);
        }
        return m;
    }
}

// Byte flags to unit flags: the first byte of each unit both of whose bytes
// are flagged (both) or either (either).
template <class K>
typename K::Mask both_bytes(typename K::Mask m) {
    return m & Bits<K>::from(m, 1) & even_bytes<K>();
}
template <class K>
typename K::Mask either_byte(typename K::Mask m) {
    return (m | Bits<K>::from(m, 1)) & even_bytes<K>();
}

// The bytes of a's block that differ from b's, and a's zero bytes, from
// aligned blocks or from any address.
struct Compared {
    uint64_t unequal;
    uint64_t zero;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

MARLIT_WORDS_VERSION inline Compared compare_at(Words /*kind*/, const uchar *a, const uchar *b,
                                                bool a_aligned, bool b_aligned) {
    const word x = a_aligned ? Words::load(a) : load(a);
    const word y = b_aligned ? Words::load(b) : load(b);
    return {~Words::equal(x, y) & kHighs, Words::zero(x)};
}
#ifdef MARLIT_TEXT_X86
MARLIT_SSE2_VERSION inline Compared compare_at(Sse2 /*kind*/, const uchar *a, const uchar *b,
                                               bool a_aligned, bool b_aligned) {
    const __m128i x = a_aligned ? Sse2::load(a) : Sse2::loadu(a);
    const __m128i y = b_aligned ? Sse2::load(b) : Sse2::loadu(b);
    return {~Sse2::equal(x, y) & 0xFFFFU, Sse2::zero(x)};
}
MARLIT_AVX2_VERSION inline Compared compare_at(Avx2 /*kind*/, const uchar *a, const uchar *b,
                                               bool a_aligned, bool b_aligned) {
    const __m256i x = a_aligned ? Avx2::load(a) : Avx2::loadu(a);
    const __m256i y = b_aligned ? Avx2::load(b) : Avx2::loadu(b);
    return {~Avx2::equal(x, y) & 0xFFFFFFFFU, Avx2::zero(x)};
}
MARLIT_AVX512_VERSION inline Compared compare_at(Avx512 /*kind*/, const uchar *a, const uchar *b,
                                                 bool a_aligned, bool b_aligned) {
    const __m512i x = a_aligned ? Avx512::load(a) : Avx512::loadu(a);
    const __m512i y = b_aligned ? Avx512::load(b) : Avx512::loadu(b);
    return {_mm512_cmpneq_epi8_mask(x, y), Avx512::zero(x)};
}
// Bytes i to end of a and b in steps that stay within the blocks holding
// their first bytes; the masked loads read nothing else.
MARLIT_AVX512_VERSION inline size_t masked_units(const uchar *a, const uchar *b, size_t i,
                                                 size_t end, bool &stopped) {
    stopped = true;
    while (i < end) {
        const size_t room_a = 64 - (address(a + i) & 63);
        const size_t room_b = 64 - (address(b + i) & 63);
        size_t room = room_a < room_b ? room_a : room_b;
        if (end - i < room) room = end - i;
        const uint64_t keep = room == 64 ? ~uint64_t{0} : (uint64_t{1} << room) - 1;
        const __m512i x = _mm512_maskz_loadu_epi8(keep, a + i);
        const __m512i y = _mm512_maskz_loadu_epi8(keep, b + i);
        const uint64_t unequal = _mm512_cmpneq_epi8_mask(x, y);
        const uint64_t zero = _mm512_mask_testn_epi8_mask(keep, x, x);
        const uint64_t stop = (either_byte<Avx512>(unequal) | both_bytes<Avx512>(zero)) & keep;
        if (stop != 0) return i + static_cast<size_t>(__builtin_ctzll(stop));
        i += room;
    }
    stopped = false;
    return end;
}
#endif
#ifdef MARLIT_TEXT_NEON
MARLIT_NEON_VERSION inline Compared compare_at(Neon /*kind*/, const uchar *a, const uchar *b,
                                               bool /*a_aligned*/, bool /*b_aligned*/) {
    const uint8x16_t x = vld1q_u8(a);
    const uint8x16_t y = vld1q_u8(b);
    return {Neon::mask_of(vmvnq_u8(vceqq_u8(x, y))), Neon::zero(x)};
}
#endif

#pragma GCC diagnostic pop

// Units, for the walk of two strings side by side.
struct Units {
    static constexpr size_t kUnit = 2;
    template <class K>
    static typename K::Mask ends_at(const uchar *p) {
        return both_bytes<K>(K::zeros_at(p));
    }
    template <class K>
    static typename K::Mask stops(const Compared &c) {
        using Mask = typename K::Mask;
        return either_byte<K>(static_cast<Mask>(c.unequal)) |
               both_bytes<K>(static_cast<Mask>(c.zero));
    }
    template <class K>
    static typename K::Mask stops_at(const uchar *a, const uchar *b) {
        return stops<K>(compare_at(K{}, a, b, true, true));
    }
    template <class K>
    static typename K::Mask stops_at_unaligned(const uchar *a, const uchar *b) {
        return stops<K>(compare_at(K{}, a, b, false, false));
    }
    template <class K>
    static typename K::Mask stops_at_first_aligned(const uchar *a, const uchar *b) {
        return stops<K>(compare_at(K{}, a, b, true, false));
    }
#ifdef MARLIT_TEXT_X86
    static size_t masked_prefix(const uchar *a, const uchar *b, size_t i, size_t end,
                                bool &stopped) {
        return masked_units(a, b, i, end, stopped);
    }
#endif
    static bool stops_at(const uchar *a, const uchar *b, size_t i) {
        const uint16_t x = reinterpret_cast<const uint16_t *>(a)[i / 2];
        return x != reinterpret_cast<const uint16_t *>(b)[i / 2] || x == 0;
    }
};

// The terminators of the aligned block at p, and the units c when kAlsoC is
// set: c's low byte at a unit's first byte and its high byte at the second.
template <class V, bool kAlsoC>
typename V::Mask unit_stops_at(const uchar *p, uint16_t c) {
    const typename V::Mask end = both_bytes<V>(V::zeros_at(p));
    if constexpr (!kAlsoC) return end;
    const typename V::Mask low = V::hits_at(p, static_cast<uchar>(c));
    const typename V::Mask high = V::hits_at(p, static_cast<uchar>(c >> 8U));
    return end | (low & Bits<V>::from(high, 1) & even_bytes<V>());
}

// The byte offset of the first unit among the n bytes at p (kNoLimit for a
// string) that is the terminator, or is c when kAlsoC is set; n when none is.
// Blocks are read one after the other, each only once those before it held
// no such unit.
template <class V, bool kAlsoC>
MARLIT_WHOLE_BLOCKS size_t find_unit(const uchar *p, uint16_t c, size_t n) {
    using B = Bits<V>;
    constexpr size_t kW = V::kBytes;
    if (n == 0) return 0;
    const uchar *block = block_of<kW>(p);
    const size_t skip = static_cast<size_t>(p - block);
    typename V::Mask m = B::from(unit_stops_at<V, kAlsoC>(block, c), skip);
    if (n <= kW - skip) {
        m = B::below(m, n);
        return m != 0 ? B::first(m) : n;
    }
    if (m != 0) return B::first(m);
    n -= kW - skip;
    for (block += kW; n > 2 * kW; block += 2 * kW, n -= 2 * kW) {
        m = unit_stops_at<V, kAlsoC>(block, c);
        if (m != 0) return static_cast<size_t>(block - p) + B::first(m);
        m = unit_stops_at<V, kAlsoC>(block + kW, c);
        if (m != 0) return static_cast<size_t>(block + kW - p) + B::first(m);
    }
    for (;; block += kW, n -= kW) {
        m = unit_stops_at<V, kAlsoC>(block, c);
        if (n <= kW) {
            m = B::below(m, n);
            return static_cast<size_t>(block - p) + (m != 0 ? B::first(m) : n);
        }
        if (m != 0) return static_cast<size_t>(block - p) + B::first(m);
    }
}

// ---- One unit at a time: odd addresses, and what a copy must reread ----

size_t length_by_units(const uint16_t *s) {
    size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

const uint16_t *first_by_units(const uint16_t *s, uint16_t c) {
    for (;; ++s) {
        if (*s == c) return s;
        if (*s == 0) return nullptr;
    }
}

int32_t compare_by_units(const uint16_t *a, const uint16_t *b) {
    size_t i = 0;
    while (a[i] == b[i] && a[i] != 0) ++i;
    return a[i] < b[i] ? -1 : (a[i] > b[i] ? 1 : 0);
}

void copy_by_units(uint16_t *dst, const uint16_t *src) {
    size_t i = 0;
    do {
        dst[i] = src[i];
    } while (src[i++] != 0);
}

void copy_bounded_by_units(uint16_t *dst, const uint16_t *src, size_t n) {
    size_t i = 0;
    for (; i < n && src[i] != 0; ++i) dst[i] = src[i];
    for (; i < n; ++i) dst[i] = 0;
}

// ---- The versions ----

template <class V>
MARLIT_WHOLE_BLOCKS size_t length(const uint16_t *s) {
    if (odd(s)) return length_by_units(s);
    return find_unit<V, false>(bytes(s), 0, kNoLimit) / 2;
}

template <class V>
MARLIT_WHOLE_BLOCKS size_t bounded_length(const uint16_t *s, size_t n) {
    if (odd(s)) {
        size_t k = 0;
        while (k < n && s[k] != 0) ++k;
        return k;
    }
    // Counts beyond the address space are as good as none.
    const size_t limit = n > kNoLimit / 2 ? kNoLimit : 2 * n;
    const size_t at = find_unit<V, false>(bytes(s), 0, limit);
    return at == limit ? n : at / 2;
}

template <class V>
MARLIT_WHOLE_BLOCKS const uint16_t *first_of(const uint16_t *s, uint16_t c) {
    if (odd(s)) return first_by_units(s, c);
    const uint16_t *p = s + find_unit<V, true>(bytes(s), c, kNoLimit) / 2;
    return *p == c ? p : nullptr;
}

template <class V>
MARLIT_WHOLE_BLOCKS int32_t compare(const uint16_t *a, const uint16_t *b) {
    if (odd(a) || odd(b)) return compare_by_units(a, b);
    const size_t i = common_prefix_by<V, Units>(bytes(a), bytes(b), kNoLimit) / 2;
    return a[i] < b[i] ? -1 : (a[i] > b[i] ? 1 : 0);
}

#define MARLIT_STAMP(V, attributes)                                                                \
    attributes size_t wcslen_##V(const uint16_t *s) { return length<V>(s); }                       \
    attributes size_t wcsnlen_##V(const uint16_t *s, size_t n) { return bounded_length<V>(s, n); } \
    attributes const uint16_t *wcschr_##V(const uint16_t *s, uint16_t c) {                         \
        return first_of<V>(s, c);                                                                  \
    }                                                                                              \
    attributes int32_t wcscmp_##V(const uint16_t *a, const uint16_t *b) { return compare<V>(a, b); }
MARLIT_ENTRY_POINTS(MARLIT_STAMP)
#undef MARLIT_STAMP

constexpr Version<WideLengthFn> kWcslen[] = MARLIT_VERSIONS_OF(wcslen);
constexpr Version<WideBoundedLengthFn> kWcsnlen[] = MARLIT_VERSIONS_OF(wcsnlen);
constexpr Version<WideFindFn> kWcschr[] = MARLIT_VERSIONS_OF(wcschr);
constexpr Version<WideCompareFn> kWcscmp[] = MARLIT_VERSIONS_OF(wcscmp);

}  // namespace

constinit Versions<WideLengthFn> wcslen_versions{kWcslen};
constinit Versions<WideBoundedLengthFn> wcsnlen_versions{kWcsnlen};
constinit Versions<WideFindFn> wcschr_versions{kWcschr};
constinit Versions<WideCompareFn> wcscmp_versions{kWcscmp};

namespace {

size_t wide_length(const uint16_t *s) { return wcslen_versions.use()(s); }

// Whether a front-to-back copy of `units` units into dst would read a unit it
// had already written: dst starts after src but within what is read.
bool rereads(const uint16_t *dst, const uint16_t *src, size_t units) {
    return address(dst) > address(src) && address(dst) < address(src + units);
}

uint16_t *copy(uint16_t *dst, const uint16_t *src) {
    const size_t units = wide_length(src) + 1;
    if (rereads(dst, src, units)) {
        copy_by_units(dst, src);
    } else {
        move_bytes(dst, src, 2 * units);
    }
    return dst;
}

// Exactly n units: those of src before its terminator, then zeros.
void copy_bounded(uint16_t *dst, const uint16_t *src, size_t n) {
    const size_t units = wcsnlen_versions.use()(src, n);
    // A source that ends before n is read through its terminator.
    if (rereads(dst, src, units < n ? units + 1 : units)) return copy_bounded_by_units(dst, src, n);
    move_bytes(dst, src, 2 * units);
    fill_bytes(dst + units, 0, 2 * (n - units));
}

}  // namespace
}  // namespace marlit::text

namespace text = marlit::text;

uint32_t extstdlib_wcslen(const uint16_t *s) { return static_cast<uint32_t>(text::wide_length(s)); }

uint16_t *extstdlib_wcscpy(uint16_t *dst, const uint16_t *src) { return text::copy(dst, src); }

uint16_t *extstdlib_wcscat(uint16_t *dst, const uint16_t *src) {
    text::copy(dst + text::wide_length(dst), src);
    return dst;
}

uint16_t *extstdlib_wcsncpy(uint16_t *dst, const uint16_t *src, uint32_t n) {
    text::copy_bounded(dst, src, n);
    return dst;
}

// Not strncat's rule: this is wcsncpy at the terminator, so exactly n units
// are written and a src of n or more units leaves dst unterminated. Callers
// depend on the fill and terminate such a result themselves.
uint16_t *extstdlib_wcsncat(uint16_t *dst, const uint16_t *src, uint32_t n) {
    text::copy_bounded(dst + text::wide_length(dst), src, n);
    return dst;
}

int32_t extstdlib_wcscmp(const uint16_t *a, const uint16_t *b) {
    return text::wcscmp_versions.use()(a, b);
}

uint16_t *extstdlib_wcschr(const uint16_t *s, int32_t c) {
    // c is compared whole: a value that no unit can hold never matches.
    if (c < 0 || c > 0xFFFF) return nullptr;
    return const_cast<uint16_t *>(text::wcschr_versions.use()(s, static_cast<uint16_t>(c)));
}
