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

// Each kind's unit operations give masks of its byte positions with only the
// first byte of each flagged unit flagged, as Bits<K> reads them; they take
// addresses, as the kinds' own operations do.
//   unit_stops_at(K, a, b, a_aligned, b_aligned): units where a and b
//     differ or a's ends;
//   unit_ends_at(K, p, c, also_c): the terminators of the aligned block at p, and
//     its units c when also_c is set.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// A word's units: the high bit of each zero unit, moved down to the unit's
// first byte.
constexpr word kUnitOnes = ~word{0} / 0xFFFF;
constexpr word kUnitHighs = kUnitOnes << 15;
inline word zero_units(word w) {
    return (~(((w & ~kUnitHighs) + ~kUnitHighs) | w) & kUnitHighs) >> 8;
}
MARLIT_WORDS_VERSION inline word unit_stops_at(Words /*kind*/, const uchar *a, const uchar *b,
                                               bool a_aligned, bool b_aligned) {
    const word x = a_aligned ? Words::load(a) : load(a);
    const word y = b_aligned ? Words::load(b) : load(b);
    return ((~zero_units(x ^ y) & (kUnitHighs >> 8)) | zero_units(x));
}
MARLIT_WORDS_VERSION inline word unit_ends_at(Words /*kind*/, const uchar *p, uint16_t c,
                                              bool also_c) {
    const word x = Words::load(p);
    return zero_units(x) | (also_c ? zero_units(x ^ (kUnitOnes * c)) : 0);
}

#ifdef MARLIT_TEXT_X86
// A 16-bit compare flags both bytes of a unit; the even bits keep the first.
MARLIT_SSE2_VERSION inline uint32_t unit_stops_at(Sse2 /*kind*/, const uchar *a, const uchar *b,
                                                  bool a_aligned, bool b_aligned) {
    const __m128i x = a_aligned ? Sse2::load(a) : Sse2::loadu(a);
    const __m128i y = b_aligned ? Sse2::load(b) : Sse2::loadu(b);
    const __m128i going_on =
        _mm_andnot_si128(_mm_cmpeq_epi16(x, _mm_setzero_si128()), _mm_cmpeq_epi16(x, y));
    return ~static_cast<uint32_t>(_mm_movemask_epi8(going_on)) & 0x5555U;
}
MARLIT_SSE2_VERSION inline uint32_t unit_ends_at(Sse2 /*kind*/, const uchar *p, uint16_t c,
                                                 bool also_c) {
    const __m128i x = Sse2::load(p);
    __m128i hits = _mm_cmpeq_epi16(x, _mm_setzero_si128());
    if (also_c)
        hits = _mm_or_si128(hits, _mm_cmpeq_epi16(x, _mm_set1_epi16(static_cast<short>(c))));
    return static_cast<uint32_t>(_mm_movemask_epi8(hits)) & 0x5555U;
}
MARLIT_AVX2_VERSION inline uint32_t unit_stops_at(Avx2 /*kind*/, const uchar *a, const uchar *b,
                                                  bool a_aligned, bool b_aligned) {
    const __m256i x = a_aligned ? Avx2::load(a) : Avx2::loadu(a);
    const __m256i y = b_aligned ? Avx2::load(b) : Avx2::loadu(b);
    const __m256i going_on = _mm256_andnot_si256(_mm256_cmpeq_epi16(x, _mm256_setzero_si256()),
                                                 _mm256_cmpeq_epi16(x, y));
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(going_on)) & 0x55555555U;
}
MARLIT_AVX2_VERSION inline uint32_t unit_ends_at(Avx2 /*kind*/, const uchar *p, uint16_t c,
                                                 bool also_c) {
    const __m256i x = Avx2::load(p);
    __m256i hits = _mm256_cmpeq_epi16(x, _mm256_setzero_si256());
    if (also_c) {
        hits =
            _mm256_or_si256(hits, _mm256_cmpeq_epi16(x, _mm256_set1_epi16(static_cast<short>(c))));
    }
    return static_cast<uint32_t>(_mm256_movemask_epi8(hits)) & 0x55555555U;
}
// One bit per unit, spread to the units' first bytes and gathered back; in
// 32-bit halves, which 32-bit processors have instructions for too.
constexpr uint32_t kEvenBits = 0x55555555U;
MARLIT_AVX512_VERSION inline uint64_t spread_units(uint32_t units) {
    return _pdep_u32(units & 0xFFFFU, kEvenBits) |
           (uint64_t{_pdep_u32(units >> 16U, kEvenBits)} << 32U);
}
MARLIT_AVX512_VERSION inline uint32_t gather_units(uint64_t bytes) {
    return _pext_u32(static_cast<uint32_t>(bytes), kEvenBits) |
           (_pext_u32(static_cast<uint32_t>(bytes >> 32U), kEvenBits) << 16U);
}
MARLIT_AVX512_VERSION inline uint64_t unit_stops_at(Avx512 /*kind*/, const uchar *a, const uchar *b,
                                                    bool a_aligned, bool b_aligned) {
    const __m512i x = a_aligned ? Avx512::load(a) : Avx512::loadu(a);
    const __m512i y = b_aligned ? Avx512::load(b) : Avx512::loadu(b);
    const uint32_t units = _mm512_cmpneq_epi16_mask(x, y) | _mm512_testn_epi16_mask(x, x);
    return spread_units(units);
}
// The scans' form of unit_ends_at: one bit per unit.
MARLIT_AVX512_VERSION inline uint32_t unit_scan(Avx512 /*kind*/, const uchar *p, uint16_t c,
                                                bool also_c) {
    const __m512i x = Avx512::load(p);
    if (!also_c) return _mm512_testn_epi16_mask(x, x);
    // x ^ c is zero where x is c, and the smaller of it and x there and
    // where x is zero: one mask to test.
    const __m512i m =
        _mm512_min_epu16(x, _mm512_xor_si512(_mm512_set1_epi16(static_cast<short>(c)), x));
    return _mm512_testn_epi16_mask(m, m);
}
MARLIT_AVX512_VERSION inline uint64_t unit_ends_at(Avx512 /*kind*/, const uchar *p, uint16_t c,
                                                   bool also_c) {
    return spread_units(unit_scan(Avx512{}, p, c, also_c));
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
        const uint64_t keep = ~uint64_t{0} >> (64 - room);  // room is 1 to 64
        const __m512i x = _mm512_maskz_loadu_epi8(keep, a + i);
        const __m512i y = _mm512_maskz_loadu_epi8(keep, b + i);
        const uint32_t keep_units = gather_units(keep);
        const uint32_t units = _mm512_mask_cmpneq_epi16_mask(keep_units, x, y) |
                               _mm512_mask_testn_epi16_mask(keep_units, x, x);
        if (units != 0) return i + 2 * static_cast<size_t>(__builtin_ctz(units));
        i += room;
    }
    stopped = false;
    return end;
}
#endif

#ifdef MARLIT_TEXT_NEON
// The first byte's four bits of each unit.
constexpr uint64_t kEvenNibbles = 0x0F0F0F0F0F0F0F0FULL;
MARLIT_NEON_VERSION inline uint64_t unit_stops_at(Neon /*kind*/, const uchar *a, const uchar *b,
                                                  bool /*a_aligned*/, bool /*b_aligned*/) {
    const uint16x8_t x = vreinterpretq_u16_u8(vld1q_u8(a));
    const uint16x8_t y = vreinterpretq_u16_u8(vld1q_u8(b));
    const uint16x8_t going_on = vandq_u16(vceqq_u16(x, y), vtstq_u16(x, x));
    return ~Neon::mask_of(vreinterpretq_u8_u16(going_on)) & kEvenNibbles;
}
MARLIT_NEON_VERSION inline uint64_t unit_ends_at(Neon /*kind*/, const uchar *p, uint16_t c,
                                                 bool also_c) {
    const uint16x8_t x = vreinterpretq_u16_u8(vld1q_u8(p));
    uint16x8_t hits = vceqzq_u16(x);
    if (also_c) hits = vorrq_u16(hits, vceqq_u16(x, vdupq_n_u16(c)));
    return Neon::mask_of(vreinterpretq_u8_u16(hits)) & kEvenNibbles;
}
#endif

#pragma GCC diagnostic pop

// Units, for the walk of two strings side by side.
struct Units {
    static constexpr size_t kUnit = 2;
    template <class K>
    static typename K::Mask ends_at(const uchar *p) {
        return unit_ends_at(K{}, p, 0, false);
    }
    template <class K>
    static typename K::Mask stops_at(const uchar *a, const uchar *b) {
        return unit_stops_at(K{}, a, b, true, true);
    }
    template <class K>
    static typename K::Mask stops_at_unaligned(const uchar *a, const uchar *b) {
        return unit_stops_at(K{}, a, b, false, false);
    }
    template <class K>
    static typename K::Mask stops_at_first_aligned(const uchar *a, const uchar *b) {
        return unit_stops_at(K{}, a, b, true, false);
    }
#ifdef MARLIT_TEXT_X86
    static size_t masked_prefix(const uchar *a, const uchar *b, size_t i, size_t end,
                                bool &stopped) {
        return masked_units(a, b, i, end, stopped);
    }
    MARLIT_AVX512_OP __m512i prepared(__m512i x) { return x; }
    static int32_t result(const uchar *a, const uchar *b, size_t i) {
        const uint16_t x = reinterpret_cast<const uint16_t *>(a)[i / 2];
        const uint16_t y = reinterpret_cast<const uint16_t *>(b)[i / 2];
        return x < y ? -1 : (x > y ? 1 : 0);
    }
#endif
    static bool stops_at(const uchar *a, const uchar *b, size_t i) {
        const uint16_t x = reinterpret_cast<const uint16_t *>(a)[i / 2];
        return x != reinterpret_cast<const uint16_t *>(b)[i / 2] || x == 0;
    }
};

// The scans' masks: unit_scan(K, p, c, also_c) flags the units that
// unit_ends_at does, each within the 1 << kUnitShift<K> bits of the mask that
// are its own. Most kinds flag a unit's first byte, and so the unit; AVX-512
// gives one bit per unit (above).
template <class K>
constexpr int kUnitShift = K::kShift + 1;
template <class K>
MARLIT_WHOLE_BLOCKS typename K::Mask unit_scan(K kind, const uchar *p, uint16_t c, bool also_c) {
    return unit_ends_at(kind, p, c, also_c);
}
#ifdef MARLIT_TEXT_X86
template <>
constexpr int kUnitShift<Avx512> = 0;
#endif

// The first unit among the n units at p (kNoLimit for a string) that is
// the terminator, or is c when kAlsoC is set; n when none is. Blocks are
// read one after the other, each only once those before it held no such
// unit.
template <class V, bool kAlsoC>
MARLIT_WHOLE_BLOCKS size_t find_unit(const uchar *p, uint16_t c, size_t n) {
    constexpr size_t kW = V::kBytes;
    constexpr size_t kPerBlock = kW / 2;
    constexpr int kShift = kUnitShift<V>;
    using Mask = decltype(unit_scan(V{}, p, c, kAlsoC));
    const auto first = [](Mask m) {
        return static_cast<size_t>(__builtin_ctzll(static_cast<unsigned long long>(m))) >> kShift;
    };
    // Only the first k units.
    const auto below = [](Mask m, size_t k) {
        return k >= kPerBlock ? m : m & ((Mask{1} << (k << kShift)) - 1);
    };
    const auto at = [p](const uchar *block) { return static_cast<size_t>(block - p) / 2; };
    if (n == 0) return 0;
    const uchar *block = block_of<kW>(p);
    const auto skip = static_cast<size_t>(p - block) / 2;
    Mask m = unit_scan(V{}, block, c, kAlsoC) >> (skip << kShift);
    if (n != kNoLimit && n <= kPerBlock - skip) {
        m = below(m, n);
        return m != 0 ? first(m) : n;
    }
    if (m != 0) [[likely]]
        return first(m);
    block += kW;
    if (n == kNoLimit) {
        // A string: only what it holds ends the scan, so no count is kept.
        // Most short ones end in the second block.
        m = unit_scan(V{}, block, c, kAlsoC);
        if (m != 0) [[likely]]
            return at(block) + first(m);
        for (block += kW;; block += 4 * kW) {
#pragma GCC unroll 4
            for (size_t k = 0; k < 4; ++k) {
                m = unit_scan(V{}, block + k * kW, c, kAlsoC);
                if (m != 0) return at(block + k * kW) + first(m);
            }
        }
    }
    n -= kPerBlock - skip;
    for (; n > 4 * kPerBlock; block += 4 * kW, n -= 4 * kPerBlock) {
#pragma GCC unroll 4
        for (size_t k = 0; k < 4; ++k) {
            m = unit_scan(V{}, block + k * kW, c, kAlsoC);
            if (m != 0) return at(block + k * kW) + first(m);
        }
    }
    for (;; block += kW, n -= kPerBlock) {
        m = unit_scan(V{}, block, c, kAlsoC);
        if (n <= kPerBlock) {
            m = below(m, n);
            return at(block) + (m != 0 ? first(m) : n);
        }
        if (m != 0) return at(block) + first(m);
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
    if (odd(s)) [[unlikely]]
        return length_by_units(s);
    return find_unit<V, false>(bytes(s), 0, kNoLimit);
}

template <class V>
MARLIT_WHOLE_BLOCKS size_t bounded_length(const uint16_t *s, size_t n) {
    if (odd(s)) [[unlikely]] {
        size_t k = 0;
        while (k < n && s[k] != 0) ++k;
        return k;
    }
    return find_unit<V, false>(bytes(s), 0, n);
}

template <class V>
MARLIT_WHOLE_BLOCKS const uint16_t *first_of(const uint16_t *s, uint16_t c) {
    if (odd(s)) [[unlikely]]
        return first_by_units(s, c);
    const uint16_t *p = s + find_unit<V, true>(bytes(s), c, kNoLimit);
    return *p == c ? p : nullptr;
}

template <class V>
MARLIT_WHOLE_BLOCKS int32_t compare(const uint16_t *a, const uint16_t *b) {
    if (odd(a) || odd(b)) return compare_by_units(a, b);
    const size_t i = common_prefix_by<V, Units>(bytes(a), bytes(b), kNoLimit) / 2;
    return a[i] < b[i] ? -1 : (a[i] > b[i] ? 1 : 0);
}

#define MARLIT_STAMP(V, attributes)                                                                \
    attributes uint32_t wcslen_##V(const uint16_t *s) {                                            \
        return static_cast<uint32_t>(length<V>(s));                                                \
    }                                                                                              \
    attributes size_t wcsnlen_##V(const uint16_t *s, size_t n) { return bounded_length<V>(s, n); } \
    attributes const uint16_t *wcschr_##V(const uint16_t *s, uint16_t c) {                         \
        return first_of<V>(s, c);                                                                  \
    }                                                                                              \
    attributes int32_t wcscmp_##V(const uint16_t *a, const uint16_t *b) { return compare<V>(a, b); }
MARLIT_ENTRY_POINTS(MARLIT_STAMP)
#undef MARLIT_STAMP

#ifdef MARLIT_TEXT_X86
MARLIT_AVX512VBMI_VERSION int32_t wcscmp_Avx512Vbmi(const uint16_t *a, const uint16_t *b) {
    if (odd(a) || odd(b)) return compare_by_units(a, b);
    return vbmi_compare<Units>(bytes(a), bytes(b), kNoLimit);
}
#endif

// Whether a front-to-back copy of `units` units into dst would read a unit it
// had already written: dst starts after src but within what is read. In one
// unsigned compare, which for no units at all (a copy that does nothing
// either way) may say yes.
bool rereads(const uint16_t *dst, const uint16_t *src, size_t units) {
    return address(dst) - address(src) - 1 < 2 * units - 1;
}

#ifdef MARLIT_TEXT_X86
// The copy of a source at an odd address, or one the front-to-back copy
// rereads, apart so that the usual copy needs no saved registers.
__attribute__((noinline)) uint16_t *copy_by_units_or_moved(uint16_t *dst, const uint16_t *src) {
    const size_t len = length_by_units(src);
    if (rereads(dst, src, len + 1)) {
        copy_by_units(dst, src);
    } else {
        move_bytes(dst, src, 2 * len + 2);
    }
    return dst;
}
#endif

template <class V>
MARLIT_WHOLE_BLOCKS uint16_t *copy(uint16_t *dst, const uint16_t *src) {
#ifdef MARLIT_TEXT_X86
    if constexpr (V::kMasked) {
        if (!odd(src) && copy_string_masked<2, true>(reinterpret_cast<uchar *>(dst), bytes(src)))
            return dst;
        return copy_by_units_or_moved(dst, src);
    }
#endif
    const size_t len = length<V>(src);
    if (rereads(dst, src, len + 1)) {
        copy_by_units(dst, src);
    } else {
        put_string<V>(reinterpret_cast<uchar *>(dst), bytes(src), 2 * len, 2 * len + 2);
    }
    return dst;
}

// Exactly n units: those of src before its terminator, then zeros.
template <class V>
MARLIT_WHOLE_BLOCKS uint16_t *copy_bounded(uint16_t *dst, const uint16_t *src, size_t n) {
    const size_t units = bounded_length<V>(src, n);
    // A source that ends before n is read through its terminator.
    if (rereads(dst, src, units < n ? units + 1 : units)) {
        copy_bounded_by_units(dst, src, n);
    } else {
        put_padded<V>(reinterpret_cast<uchar *>(dst), bytes(src), 2 * units, 2 * n);
    }
    return dst;
}

// NOLINTBEGIN(bugprone-macro-parentheses): attributes go before a type
#define MARLIT_STAMP(V, attributes)                                                           \
    attributes uint16_t *wcscpy_##V(uint16_t *d, const uint16_t *s) { return copy<V>(d, s); } \
    attributes uint16_t *wcsncpy_##V(uint16_t *d, const uint16_t *s, size_t n) {              \
        return copy_bounded<V>(d, s, n);                                                      \
    }
MARLIT_ENTRY_POINTS(MARLIT_STAMP)
#undef MARLIT_STAMP
// NOLINTEND(bugprone-macro-parentheses)

constexpr auto kWcslen = MARLIT_VERSIONS_OF(WideLengthFn, wcslen);
constexpr auto kWcsnlen = MARLIT_VERSIONS_OF(WideBoundedLengthFn, wcsnlen);
constexpr auto kWcschr = MARLIT_VERSIONS_OF(WideFindFn, wcschr);
constexpr auto kWcscmp = MARLIT_VBMI_VERSIONS_OF(WideCompareFn, wcscmp);
constexpr auto kWcscpy = MARLIT_VERSIONS_OF(WideCopyFn, wcscpy);
constexpr auto kWcsncpy = MARLIT_VERSIONS_OF(WideBoundedCopyFn, wcsncpy);

}  // namespace

constinit Versions<WideLengthFn> wcslen_versions{kWcslen};
constinit Versions<WideBoundedLengthFn> wcsnlen_versions{kWcsnlen};
constinit Versions<WideFindFn> wcschr_versions{kWcschr};
constinit Versions<WideCompareFn> wcscmp_versions{kWcscmp};
constinit Versions<WideCopyFn> wcscpy_versions{kWcscpy};
constinit Versions<WideBoundedCopyFn> wcsncpy_versions{kWcsncpy};

namespace {

// The length in full, for the appends; wcslen's versions give the export's
// 32 bits, so that it calls them last.
size_t wide_length(const uint16_t *s) { return wcsnlen_versions.call(s, kNoLimit); }

}  // namespace
}  // namespace marlit::text

namespace text = marlit::text;

uint32_t extstdlib_wcslen(const uint16_t *s) { return text::wcslen_versions.call(s); }

uint16_t *extstdlib_wcscpy(uint16_t *dst, const uint16_t *src) {
    return text::wcscpy_versions.call(dst, src);
}

uint16_t *extstdlib_wcscat(uint16_t *dst, const uint16_t *src) {
    text::wcscpy_versions.call(dst + text::wide_length(dst), src);
    return dst;
}

uint16_t *extstdlib_wcsncpy(uint16_t *dst, const uint16_t *src, uint32_t n) {
    return text::wcsncpy_versions.call(dst, src, size_t{n});
}

// Not strncat's rule: this is wcsncpy at the terminator, so exactly n units
// are written and a src of n or more units leaves dst unterminated. Callers
// depend on the fill and terminate such a result themselves.
uint16_t *extstdlib_wcsncat(uint16_t *dst, const uint16_t *src, uint32_t n) {
    text::wcsncpy_versions.call(dst + text::wide_length(dst), src, size_t{n});
    return dst;
}

int32_t extstdlib_wcscmp(const uint16_t *a, const uint16_t *b) {
    return text::wcscmp_versions.call(a, b);
}

uint16_t *extstdlib_wcschr(const uint16_t *s, int32_t c) {
    // c is compared whole: a value that no unit can hold never matches.
    if (c < 0 || c > 0xFFFF) return nullptr;
    return const_cast<uint16_t *>(text::wcschr_versions.call(s, static_cast<uint16_t>(c)));
}
