// The caseless compares. Both strings are walked side by side a whole block
// at a time (text.h), each block folded as cstdlib_tolower folds: only 'A' to
// 'Z' move, by 32, so a byte folds within ASCII or not at all, and folded
// bytes differ exactly where the folded characters do. The result at the stop
// is worked out by the exact rule, on signed bytes.
#include <array>
#include <type_traits>

#include "marlit_platform.h"
#include "text/text.h"

namespace marlit::text {
namespace {

const uchar *bytes(const char *s) { return reinterpret_cast<const uchar *>(s); }

// cstdlib_tolower of a byte read signed: 128-255 become -128..-1, which have
// no case and order below the terminator.
constexpr int32_t folded(uchar c) {
    const int32_t v = c < 128 ? c : c - 256;
    return v >= 'A' && v <= 'Z' ? v + 32 : v;
}

#ifdef MARLIT_TEXT_X86
// folded() of every byte, for the result at the stop.
constexpr auto kFolded = [] {
    std::array<int8_t, 256> all{};
    for (size_t c = 0; c < 256; ++c) all[c] = static_cast<int8_t>(folded(static_cast<uchar>(c)));
    return all;
}();
#endif

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// 'A' to 'Z' in a block of each kind become 'a' to 'z'; stops_at flags
// where the folded blocks at a and b (aligned, or at any address) differ or
// a's ends, as differ_or_zero does for bytes as they stand.
inline word fold(word x) {
    // Per byte, without carries between bytes: the low seven bits plus 63
    // reach 128 from 'A' on, plus 37 from '[' on; a high bit set means 128+.
    const word low = x & ~kHighs;
    const word upper =
        (low + kOnes * word{0x80 - 'A'}) & ~(low + kOnes * word{0x80 - 'Z' - 1}) & ~x & kHighs;
    return x + (upper >> 2);
}
MARLIT_WORDS_VERSION inline word folded_stops_at(Words /*kind*/, const uchar *a, const uchar *b,
                                                 bool a_aligned, bool b_aligned) {
    const word x = a_aligned ? Words::load(a) : load(a);
    const word y = b_aligned ? Words::load(b) : load(b);
    return Words::differ_or_zero(fold(x), fold(y));
}
#ifdef MARLIT_TEXT_X86
MARLIT_SSE2_VERSION inline __m128i fold(__m128i x) {
    const __m128i from_a = _mm_sub_epi8(x, _mm_set1_epi8('A'));
    const __m128i upper = _mm_cmpeq_epi8(_mm_min_epu8(from_a, _mm_set1_epi8(25)), from_a);
    return _mm_add_epi8(x, _mm_and_si128(upper, _mm_set1_epi8(32)));
}
MARLIT_SSE2_VERSION inline uint32_t folded_stops_at(Sse2 /*kind*/, const uchar *a, const uchar *b,
                                                    bool a_aligned, bool b_aligned) {
    const __m128i x = a_aligned ? Sse2::load(a) : Sse2::loadu(a);
    const __m128i y = b_aligned ? Sse2::load(b) : Sse2::loadu(b);
    return Sse2::differ_or_zero(fold(x), fold(y));
}
MARLIT_AVX2_VERSION inline __m256i fold(__m256i x) {
    const __m256i from_a = _mm256_sub_epi8(x, _mm256_set1_epi8('A'));
    const __m256i upper = _mm256_cmpeq_epi8(_mm256_min_epu8(from_a, _mm256_set1_epi8(25)), from_a);
    return _mm256_add_epi8(x, _mm256_and_si256(upper, _mm256_set1_epi8(32)));
}
MARLIT_AVX2_VERSION inline uint32_t folded_stops_at(Avx2 /*kind*/, const uchar *a, const uchar *b,
                                                    bool a_aligned, bool b_aligned) {
    const __m256i x = a_aligned ? Avx2::load(a) : Avx2::loadu(a);
    const __m256i y = b_aligned ? Avx2::load(b) : Avx2::loadu(b);
    return Avx2::differ_or_zero(fold(x), fold(y));
}
MARLIT_AVX512_VERSION inline __m512i fold(__m512i x) {
    const __mmask64 upper =
        _mm512_cmplt_epu8_mask(_mm512_sub_epi8(x, _mm512_set1_epi8('A')), _mm512_set1_epi8(26));
    return _mm512_mask_add_epi8(x, upper, x, _mm512_set1_epi8(32));
}
MARLIT_AVX512_VERSION inline uint64_t folded_stops_at(Avx512 /*kind*/, const uchar *a,
                                                      const uchar *b, bool a_aligned,
                                                      bool b_aligned) {
    const __m512i x = a_aligned ? Avx512::load(a) : Avx512::loadu(a);
    const __m512i y = b_aligned ? Avx512::load(b) : Avx512::loadu(b);
    return Avx512::differ_or_zero(fold(x), fold(y));
}
// Bytes i to end of a and b in steps that stay within the blocks holding
// their first bytes; the masked loads read nothing else.
MARLIT_AVX512_VERSION inline size_t masked_folded(const uchar *a, const uchar *b, size_t i,
                                                  size_t end, bool &stopped) {
    stopped = true;
    while (i < end) {
        const size_t room_a = 64 - (address(a + i) & 63);
        const size_t room_b = 64 - (address(b + i) & 63);
        size_t room = room_a < room_b ? room_a : room_b;
        if (end - i < room) room = end - i;
        const uint64_t keep = ~uint64_t{0} >> (64 - room);  // room is 1 to 64
        const __m512i x = fold(_mm512_maskz_loadu_epi8(keep, a + i));
        const __m512i y = fold(_mm512_maskz_loadu_epi8(keep, b + i));
        const uint64_t stop =
            _mm512_mask_cmpneq_epi8_mask(keep, x, y) | _mm512_mask_testn_epi8_mask(keep, x, x);
        if (stop != 0) return i + static_cast<size_t>(__builtin_ctzll(stop));
        i += room;
    }
    stopped = false;
    return end;
}
#endif
#ifdef MARLIT_TEXT_NEON
MARLIT_NEON_VERSION inline uint8x16_t fold(uint8x16_t x) {
    const uint8x16_t upper = vcltq_u8(vsubq_u8(x, vdupq_n_u8('A')), vdupq_n_u8(26));
    return vaddq_u8(x, vandq_u8(upper, vdupq_n_u8(32)));
}
MARLIT_NEON_VERSION inline uint64_t folded_stops_at(Neon /*kind*/, const uchar *a, const uchar *b,
                                                    bool /*a_aligned*/, bool /*b_aligned*/) {
    return Neon::differ_or_zero(fold(vld1q_u8(a)), fold(vld1q_u8(b)));
}
#endif

// Folded bytes, for the walk of two strings side by side. Only the
// terminator folds to 0.
struct Folded {
    static constexpr size_t kUnit = 1;
    template <class K>
    static typename K::Mask ends_at(const uchar *p) {
        return K::zeros_at(p);
    }
    template <class K>
    static typename K::Mask stops_at(const uchar *a, const uchar *b) {
        return folded_stops_at(K{}, a, b, true, true);
    }
    template <class K>
    static typename K::Mask stops_at_unaligned(const uchar *a, const uchar *b) {
        return folded_stops_at(K{}, a, b, false, false);
    }
    template <class K>
    static typename K::Mask stops_at_first_aligned(const uchar *a, const uchar *b) {
        return folded_stops_at(K{}, a, b, true, false);
    }
#ifdef MARLIT_TEXT_X86
    static size_t masked_prefix(const uchar *a, const uchar *b, size_t i, size_t end,
                                bool &stopped) {
        return masked_folded(a, b, i, end, stopped);
    }
    MARLIT_AVX512_OP __m512i prepared(__m512i x) { return fold(x); }
    static int32_t result(const uchar *a, const uchar *b, size_t i) {
        return kFolded[a[i]] - kFolded[b[i]];
    }
#endif
    static bool stops_at(const uchar *a, const uchar *b, size_t i) {
        return folded(a[i]) != folded(b[i]) || a[i] == 0;
    }
};

#pragma GCC diagnostic pop

template <class V>
MARLIT_WHOLE_BLOCKS int32_t compare(const char *a, const char *b) {
    const size_t i = common_prefix_by<V, Folded>(bytes(a), bytes(b), kNoLimit);
    return folded(bytes(a)[i]) - folded(bytes(b)[i]);
}

template <class V>
MARLIT_WHOLE_BLOCKS int32_t compare_bounded(const char *a, const char *b, size_t n) {
    if (n == 0) return 0;  // neither string is read
    // The byte at offset n - 1 is compared but never stepped over.
    const size_t i = common_prefix_by<V, Folded>(bytes(a), bytes(b), n - 1);
    return folded(bytes(a)[i]) - folded(bytes(b)[i]);
}

#define MARLIT_STAMP(V, attributes)                                                           \
    attributes int32_t stricmp_##V(const char *a, const char *b) { return compare<V>(a, b); } \
    attributes int32_t strnicmp_##V(const char *a, const char *b, size_t n) {                 \
        return compare_bounded<V>(a, b, n);                                                   \
    }
MARLIT_ENTRY_POINTS(MARLIT_STAMP)
#undef MARLIT_STAMP

#ifdef MARLIT_TEXT_X86
MARLIT_AVX512VBMI_VERSION int32_t stricmp_Avx512Vbmi(const char *a, const char *b) {
    return vbmi_compare<Folded>(bytes(a), bytes(b), kNoLimit);
}
MARLIT_AVX512VBMI_VERSION int32_t strnicmp_Avx512Vbmi(const char *a, const char *b, size_t n) {
    if (n == 0) return 0;
    return vbmi_compare<Folded>(bytes(a), bytes(b), n - 1);
}
#endif

constexpr auto kStricmp = MARLIT_VBMI_VERSIONS_OF(CompareFn, stricmp);
constexpr auto kStrnicmp = MARLIT_VBMI_VERSIONS_OF(BoundedCompareFn, strnicmp);

}  // namespace

constinit Versions<CompareFn> stricmp_versions{kStricmp};
constinit Versions<BoundedCompareFn> strnicmp_versions{kStrnicmp};

}  // namespace marlit::text

int32_t QK_stricmp(const char *a, const char *b) {
    return marlit::text::stricmp_versions.call(a, b);
}

int32_t QK_strnicmp(const char *a, const char *b, uint32_t n) {
    return marlit::text::strnicmp_versions.call(a, b, size_t{n});
}
