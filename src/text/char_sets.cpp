// The character-set scans. Each call builds the set of its control string's
// bytes in its own frame, reading the control string up to its terminator and
// no further, then walks s a whole aligned block at a time (text.h), testing
// every byte of a block at once; the walk reads as if one byte at a time.
//
// The terminator never joins the set from the control string; only the
// span-complement adds it, so that its walk stops at the end of s. The span
// stops at the terminator because 0 is never a member.
#include <array>
#include <type_traits>

#include "marlit_platform.h"
#include "text/text.h"

namespace marlit::text {
namespace {

const uchar *bytes(const char *s) { return reinterpret_cast<const uchar *>(s); }

// Bit (v >> 4) & 7 of kBit[v >> 4].
constexpr std::array<uchar, 16> kBit = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};

// The set as two nibble tables: byte v is a member when entry v & 0x8F holds
// bit (v >> 4) & 7. Entries 0-15 serve the bytes below 128 and 128-143 the
// others, so a vector lookup of v & 0x8F in the first table, and of it with
// the high bit flipped in the second, gives zero from the table of the other
// half, as pshufb and tbl give for an index of 16 or more.
class Set {
public:
    Set() = default;  // empty, for tables filled by the vector versions
    explicit Set(const char *control) { add_all(control); }
    // In place: a copy would wait for the byte stores to land.
    void add_all(const char *control) {
        for (const uchar *p = bytes(control); *p != 0; ++p) add(*p);
    }
    void add(uchar v) { entry(v & 0x8FU) |= kBit[v >> 4U]; }
    [[nodiscard]] bool has(uchar v) const { return (entry(v & 0x8FU) & kBit[v >> 4U]) != 0; }
    [[nodiscard]] const uchar *low() const { return low_.data(); }
    [[nodiscard]] const uchar *high() const { return high_.data(); }
    uchar *low() { return low_.data(); }
    uchar *high() { return high_.data(); }

private:
    uchar &entry(unsigned i) { return i < 16 ? low_[i] : high_[i - 128]; }
    [[nodiscard]] uchar entry(unsigned i) const { return i < 16 ? low_[i] : high_[i - 128]; }
    alignas(16) std::array<uchar, 16> low_{};
    alignas(16) std::array<uchar, 16> high_{};
};

// Which bytes end a walk: those whose membership is kStopAt.
template <bool kStopAt>
MARLIT_WHOLE_BLOCKS size_t span_of_words(const uchar *s, const Set &set) {
    const uchar *block = block_of<kWordBytes>(s);
    for (auto k = static_cast<size_t>(s - block);; block += kWordBytes, k = 0) {
        const word w = Words::load(block);
        for (; k < kWordBytes; ++k) {
            if (set.has(static_cast<uchar>(w >> (8 * k))) == kStopAt)
                return static_cast<size_t>(block + k - s);
        }
    }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// The nibble lookup for each kind of vector block: stops_at(set, p) flags
// the bytes of the aligned block at p whose membership is kStopAt. The tables
// are loaded at each call, which the compiler takes out of the loop; no
// vector is kept where code built for other instructions would hold it.
template <class V>
struct Lookup;

#ifdef MARLIT_TEXT_X86

template <>
struct Lookup<Avx2> {
    MARLIT_AVX2_VERSION static __m256i broadcast(const uchar *t) {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t)));
    }
    template <bool kStopAt>
    MARLIT_AVX2_VERSION static uint32_t stops_at(const Set &set, const uchar *p) {
        const __m256i low = broadcast(set.low());
        const __m256i high = broadcast(set.high());
        const __m256i bit = broadcast(kBit.data());
        const __m256i x = Avx2::load(p);
        const __m256i i = _mm256_and_si256(x, _mm256_set1_epi8(static_cast<char>(0x8F)));
        const __m256i flipped = _mm256_xor_si256(i, _mm256_set1_epi8(static_cast<char>(0x80)));
        const __m256i row =
            _mm256_or_si256(_mm256_shuffle_epi8(low, i), _mm256_shuffle_epi8(high, flipped));
        const __m256i nibble = _mm256_and_si256(_mm256_srli_epi16(x, 4), _mm256_set1_epi8(0x0F));
        const uint32_t outside =
            Avx2::zero(_mm256_and_si256(row, _mm256_shuffle_epi8(bit, nibble)));
        return kStopAt ? ~outside : outside;
    }
};

template <>
struct Lookup<Avx512> {
    // The masked broadcast: GCC 12 takes the plain one's undefined source
    // for an uninitialised value.
    MARLIT_AVX512_VERSION static __m512i broadcast(const uchar *t) {
        return _mm512_maskz_broadcast_i32x4(0xFFFF,
                                            _mm_loadu_si128(reinterpret_cast<const __m128i *>(t)));
    }
    template <bool kStopAt>
    MARLIT_AVX512_VERSION static uint64_t stops_at(const Set &set, const uchar *p) {
        const __m512i low = broadcast(set.low());
        const __m512i high = broadcast(set.high());
        const __m512i bit = broadcast(kBit.data());
        const __m512i x = Avx512::load(p);
        const __m512i i = _mm512_and_si512(x, _mm512_set1_epi8(static_cast<char>(0x8F)));
        const __m512i flipped = _mm512_xor_si512(i, _mm512_set1_epi8(static_cast<char>(0x80)));
        const __m512i row =
            _mm512_or_si512(_mm512_shuffle_epi8(low, i), _mm512_shuffle_epi8(high, flipped));
        const __m512i nibble = _mm512_and_si512(_mm512_srli_epi16(x, 4), _mm512_set1_epi8(0x0F));
        const __m512i b = _mm512_shuffle_epi8(bit, nibble);
        return kStopAt ? _mm512_test_epi8_mask(row, b) : _mm512_testn_epi8_mask(row, b);
    }
};

#endif  // MARLIT_TEXT_X86

#ifdef MARLIT_TEXT_NEON

template <>
struct Lookup<Neon> {
    template <bool kStopAt>
    MARLIT_NEON_VERSION static uint64_t stops_at(const Set &set, const uchar *p) {
        const uint8x16_t low = vld1q_u8(set.low());
        const uint8x16_t high = vld1q_u8(set.high());
        const uint8x16_t bit = vld1q_u8(kBit.data());
        const uint8x16_t x = vld1q_u8(p);
        const uint8x16_t i = vandq_u8(x, vdupq_n_u8(0x8F));
        const uint8x16_t row =
            vorrq_u8(vqtbl1q_u8(low, i), vqtbl1q_u8(high, veorq_u8(i, vdupq_n_u8(0x80))));
        const uint8x16_t in = vtstq_u8(row, vqtbl1q_u8(bit, vshrq_n_u8(x, 4)));
        return Neon::mask_of(kStopAt ? in : vmvnq_u8(in));
    }
};

#endif  // MARLIT_TEXT_NEON

// The bits of every byte of a mask of kind K.
template <class K>
constexpr typename K::Mask all_bytes() {
    using Mask = typename K::Mask;
    Mask m = 0;
    for (size_t i = 0; i < K::kBytes; ++i)
        m |= ((Mask{1} << (1U << K::kShift)) - 1) << (i << K::kShift);
    return m;
}

// A control string of up to kFewMembers bytes is compared byte by byte with
// the first blocks of s, which spares short spans the building of the set.
constexpr size_t kFewMembers = 8;
constexpr size_t kComparedBlocks = 2;

// The same with 64-byte blocks (Few<Avx512>): up to a block of members.
template <class V>
struct Few;

#ifdef MARLIT_TEXT_X86

template <>
struct Few<Avx512> {
    // Compared with the first blocks up to this many, the span-complement's
    // terminator among them; built into the set at once from more than
    // kBuiltFrom up to a block of them.
    static constexpr size_t kCompared = 8;
    static constexpr size_t kBuilt = 64;
    static constexpr size_t kBuiltFrom = 16;  // fewer are added one by one sooner
    // Blocks compared before the set is built: a compare costs about what a
    // lookup does, so only longer spans pay for the set.
    static constexpr size_t kBlocks = 8;
    // The count members (up to 64) into the set: member v is bit ((v & 0x0F) << 3) | (v & 0x80) |
    // ((v >> 4) & 7) of the set's two tables as one 256-bit value, made here in four qwords by
    // variable shifts, which give zero for a count past the qword.
    // It takes the members' address: a vector passed from code built for
    // other instructions (an unoptimised build inlines nothing) would not
    // arrive.
    MARLIT_AVX512_VERSION static void build(const uchar *members, size_t count, Set &set) {
        const __m512i all = members_of(members, count);
        const __m512i bit = _mm512_ternarylogic_epi32(
            _mm512_and_si512(_mm512_slli_epi16(all, 3), _mm512_set1_epi8(0x78)),
            _mm512_and_si512(all, _mm512_set1_epi8(static_cast<char>(0x80))),
            _mm512_and_si512(_mm512_srli_epi16(all, 4), _mm512_set1_epi8(0x07)), 0xFE);
        const __m512i one = _mm512_set1_epi64(1);
        __m512i q0 = _mm512_setzero_si512();
        __m512i q1 = q0;
        __m512i q2 = q0;
        __m512i q3 = q0;
        for (unsigned k = 0; k < 64; k += 8) {
            const __m512i at =
                _mm512_and_si512(_mm512_maskz_srli_epi64(0xFF, bit, k), _mm512_set1_epi64(0xFF));
            q0 = _mm512_or_si512(q0, _mm512_maskz_sllv_epi64(0xFF, one, at));
            q1 = _mm512_or_si512(q1, _mm512_maskz_sllv_epi64(
                                         0xFF, one, _mm512_sub_epi64(at, _mm512_set1_epi64(64))));
            q2 = _mm512_or_si512(q2, _mm512_maskz_sllv_epi64(
                                         0xFF, one, _mm512_sub_epi64(at, _mm512_set1_epi64(128))));
            q3 = _mm512_or_si512(q3, _mm512_maskz_sllv_epi64(
                                         0xFF, one, _mm512_sub_epi64(at, _mm512_set1_epi64(192))));
        }
        _mm_store_si128(reinterpret_cast<__m128i *>(set.low()),
                        _mm_unpacklo_epi64(fold(q0), fold(q1)));
        _mm_store_si128(reinterpret_cast<__m128i *>(set.high()),
                        _mm_unpacklo_epi64(fold(q2), fold(q3)));
    }
    // The eight qwords of x or-ed together, in the low qword. (The masked
    // forms here as above.)
    MARLIT_AVX512_VERSION static __m128i fold(__m512i x) {
        x = _mm512_or_si512(x, _mm512_maskz_shuffle_i64x2(0xFF, x, x, 0x4E));
        x = _mm512_or_si512(x, _mm512_maskz_shuffle_i64x2(0xFF, x, x, 0xB1));
        const __m128i h = _mm512_maskz_extracti32x4_epi32(0xF, x, 0);
        return _mm_or_si128(h, _mm_unpackhi_epi64(h, h));
    }
    MARLIT_AVX512_VERSION static __m512i members_of(const uchar *members, size_t count) {
        // Only the members are read; the padding repeats the first of them,
        // which is not zero when there are any.
        const uint64_t valid = Avx512::first_bytes(count);
        return _mm512_mask_loadu_epi8(_mm512_set1_epi8(static_cast<char>(members[0])), valid,
                                      members);
    }
    // Four members as a repeated dword, at four byte rotations, put every
    // member beside every byte: zero where a byte of x equals one of them.
    // The masked forms: GCC 12 takes the plain ones' undefined source for an
    // uninitialised value.
    MARLIT_AVX512_VERSION static __m512i apart(__m512i x, __m512i four) {
        const __m512i a =
            _mm512_min_epu8(_mm512_xor_si512(x, four),
                            _mm512_xor_si512(x, _mm512_maskz_rol_epi32(0xFFFF, four, 8)));
        const __m512i b =
            _mm512_min_epu8(_mm512_xor_si512(x, _mm512_maskz_rol_epi32(0xFFFF, four, 16)),
                            _mm512_xor_si512(x, _mm512_maskz_rol_epi32(0xFFFF, four, 24)));
        return _mm512_min_epu8(a, b);
    }
    // Of the bytes `keep` selects in the block at p, those that end the
    // walk, by kLanes members (4 or 8), the first four in `low`.
    template <bool kStopAt, int kLanes>
    MARLIT_AVX512_VERSION static uint64_t stops(const uchar *p, __m512i low, __m512i high,
                                                uint64_t keep) {
        const __m512i x = Avx512::load(p);
        __m512i left = apart(x, low);
        if constexpr (kLanes == 8) left = _mm512_min_epu8(left, apart(x, high));
        return kStopAt ? _mm512_mask_testn_epi8_mask(keep, left, left)
                       : _mm512_mask_test_epi8_mask(keep, left, left);
    }
    // The first blocks of s against the members. Whether the span ends in
    // them is `decided`.
    template <bool kStopAt, int kLanes>
    MARLIT_AVX512_VERSION static size_t compared(const uchar *s, __m128i first, bool &decided) {
        decided = true;
        const __m512i low = _mm512_maskz_broadcastd_epi32(0xFFFF, first);
        const __m512i high = _mm512_maskz_broadcastd_epi32(0xFFFF, _mm_srli_si128(first, 4));
        const uchar *block = block_of<64>(s);
        uint64_t m = stops<kStopAt, kLanes>(block, low, high, ~uint64_t{0} << (s - block));
        if (m != 0) return static_cast<size_t>(block - s) + static_cast<size_t>(__builtin_ctzll(m));
        for (size_t k = 1; k < kBlocks; ++k) {
            block += 64;
            m = stops<kStopAt, kLanes>(block, low, high, ~uint64_t{0});
            if (m != 0)
                return static_cast<size_t>(block - s) + static_cast<size_t>(__builtin_ctzll(m));
        }
        decided = false;
        return 0;
    }
    // The span-complement counts the terminator as one more member: the
    // bytes past the count are zero for it, and repeat the first member for
    // the span, which takes no terminator.
    template <bool kStopAt>
    MARLIT_AVX512_VERSION static size_t span(const uchar *s, const uchar *members, size_t count,
                                             bool &decided) {
        if (!kStopAt && count == 0) {
            decided = true;
            return 0;
        }
        const auto valid = static_cast<__mmask16>(Avx512::first_bytes(count));
        const __m128i padding = _mm_set1_epi8(kStopAt ? 0 : static_cast<char>(members[0]));
        const __m128i first = _mm_mask_loadu_epi8(padding, valid, members);
        // Many spans end at once: the first byte alone, as the walk reads it.
        const bool first_in = _mm_cmpeq_epi8_mask(first, _mm_set1_epi8(static_cast<char>(*s))) != 0;
        if (first_in == kStopAt) {
            decided = true;
            return 0;
        }
        if (count + (kStopAt ? 1 : 0) <= 4) return compared<kStopAt, 4>(s, first, decided);
        return compared<kStopAt, 8>(s, first, decided);
    }
};

#endif  // MARLIT_TEXT_X86

// The walk from `block` on (skip bytes of it before s) by the set of the
// count members (count known only with masked loads).
template <class V, bool kStopAt>
MARLIT_WHOLE_BLOCKS size_t span_by_set(const uchar *s, const char *control, size_t count,
                                       const uchar *block, size_t skip) {
    using B = Bits<V>;
    constexpr size_t kW = V::kBytes;
    Set set;
    if constexpr (V::kMasked) {
        if (count <= Few<V>::kBuiltFrom || count > Few<V>::kBuilt) {
            set.add_all(control);
        } else {
            Few<V>::build(bytes(control), count, set);
        }
    } else {
        set.add_all(control);
    }
    if (kStopAt) set.add(0);
    typename V::Mask m = B::from(Lookup<V>::template stops_at<kStopAt>(set, block), skip);
    if (m != 0) return static_cast<size_t>(block + skip - s) + B::first(m);
    for (block += kW;; block += 2 * kW) {
        m = Lookup<V>::template stops_at<kStopAt>(set, block);
        if (m != 0) return static_cast<size_t>(block - s) + B::first(m);
        m = Lookup<V>::template stops_at<kStopAt>(set, block + kW);
        if (m != 0) return static_cast<size_t>(block + kW - s) + B::first(m);
    }
}

using RestFn = size_t (*)(const uchar *s, const char *control, size_t count, const uchar *block,
                          size_t skip);

// The leading bytes of s that do not stop the walk, in whole aligned blocks:
// short spans here, the rest by kRest, span_by_set apart, so that the short
// ones neither make room for the set nor guard it.
template <class V, bool kStopAt, RestFn kRest>
MARLIT_WHOLE_BLOCKS size_t span_of_blocks(const uchar *s, const char *control) {
    using B = Bits<V>;
    constexpr size_t kW = V::kBytes;
    const uchar *block = block_of<kW>(s);
    auto skip = static_cast<size_t>(s - block);
    const uchar *members = bytes(control);
    size_t count = 0;
    if constexpr (V::kMasked) {
        count = static_cast<size_t>(find_first<V, Stop::zero>(members, 0, kNoLimit) - members);
        if (count + (kStopAt ? 1 : 0) <= Few<V>::kCompared) {
            bool decided = false;
            const size_t n = Few<V>::template span<kStopAt>(s, members, count, decided);
            if (decided) return n;
            block += Few<V>::kBlocks * kW;
            skip = 0;
        }
    } else {
        while (count < kFewMembers && members[count] != 0) ++count;
        if (members[count] == 0) {
            // Many spans end at once: the first byte alone, as the walk reads it.
            bool first_in = kStopAt && *s == 0;
            for (size_t j = 0; j < count; ++j) first_in |= members[j] == *s;
            if (first_in == kStopAt) return 0;
            for (size_t k = 0; k < kComparedBlocks; ++k, block += kW, skip = 0) {
                typename V::Mask hits = kStopAt ? V::zeros_at(block) : 0;
                for (size_t j = 0; j < count; ++j) hits |= V::hits_at(block, members[j]);
                const typename V::Mask m = B::from(kStopAt ? hits : ~hits & all_bytes<V>(), skip);
                if (m != 0) return static_cast<size_t>(block + skip - s) + B::first(m);
            }
        }
    }
    return kRest(s, control, count, block, skip);
}

#ifdef MARLIT_TEXT_X86

// SSE2 has no byte lookup: a short control string is compared byte by byte
// with each block, a long one is looked up a byte at a time.
constexpr size_t kComparedMembers = 16;

template <bool kStopAt>
MARLIT_SSE2_VERSION size_t span_of_sse2(const uchar *s, const char *control, bool with_zero) {
    // GCC drops __m128i's attributes in a template argument, so no std::array.
    // NOLINTNEXTLINE(modernize-avoid-c-arrays)
    __m128i members[kComparedMembers + 1];
    size_t count = 0;
    for (const uchar *p = bytes(control); *p != 0; ++p) {
        if (count == kComparedMembers) {
            Set set(control);
            if (with_zero) set.add(0);
            return span_of_words<kStopAt>(s, set);
        }
        members[count++] = _mm_set1_epi8(static_cast<char>(*p));
    }
    if (with_zero) members[count++] = _mm_setzero_si128();
    const uchar *block = block_of<16>(s);
    for (auto skip = static_cast<size_t>(s - block);; block += 16, skip = 0) {
        const __m128i x = Sse2::load(block);
        __m128i in = _mm_setzero_si128();
        for (size_t k = 0; k < count; ++k) in = _mm_or_si128(in, _mm_cmpeq_epi8(x, members[k]));
        auto m = static_cast<uint32_t>(_mm_movemask_epi8(in));
        m = (kStopAt ? m : ~m & 0xFFFFU) >> skip;
        if (m != 0) {
            return static_cast<size_t>(block + skip - s) + static_cast<size_t>(__builtin_ctz(m));
        }
    }
}

#endif

#pragma GCC diagnostic pop

// The leading bytes of s whose membership is not kStopAt; the span-complement
// counts the terminator as a member.
template <class V, bool kStopAt, RestFn kRest>
MARLIT_WHOLE_BLOCKS size_t span(const char *s, const char *control) {
#ifdef MARLIT_TEXT_X86
    if constexpr (std::is_same_v<V, Sse2>) {
        return span_of_sse2<kStopAt>(bytes(s), control, kStopAt);
    } else
#endif
    {
        if constexpr (std::is_same_v<V, Words>) {
            Set set(control);
            if (kStopAt) set.add(0);
            return span_of_words<kStopAt>(bytes(s), set);
        } else {
            return span_of_blocks<V, kStopAt, kRest>(bytes(s), control);
        }
    }
}

// Whether the kind has a nibble lookup (the others walk without span_by_set).
template <class V>
constexpr bool kLooksUp = !std::is_same_v<V, Words>
#ifdef MARLIT_TEXT_X86
                          && !std::is_same_v<V, Sse2>
#endif
    ;

template <class V, bool kStopAt>
MARLIT_WHOLE_BLOCKS size_t rest_of(const uchar *s, const char *control, size_t count,
                                   const uchar *block, size_t skip) {
    if constexpr (kLooksUp<V>) {
        return span_by_set<V, kStopAt>(s, control, count, block, skip);
    } else {
        return 0;
    }
}

#define MARLIT_STAMP(V, attributes)                                                     \
    __attribute__((noinline)) attributes size_t strspn_rest_##V(                        \
        const uchar *s, const char *c, size_t count, const uchar *block, size_t skip) { \
        return rest_of<V, false>(s, c, count, block, skip);                             \
    }                                                                                   \
    __attribute__((noinline)) attributes size_t strcspn_rest_##V(                       \
        const uchar *s, const char *c, size_t count, const uchar *block, size_t skip) { \
        return rest_of<V, true>(s, c, count, block, skip);                              \
    }                                                                                   \
    attributes size_t strspn_##V(const char *s, const char *c) {                        \
        return span<V, false, strspn_rest_##V>(s, c);                                   \
    }                                                                                   \
    attributes size_t strcspn_##V(const char *s, const char *c) {                       \
        return span<V, true, strcspn_rest_##V>(s, c);                                   \
    }
MARLIT_ENTRY_POINTS(MARLIT_STAMP)
#undef MARLIT_STAMP

constexpr auto kStrspn = MARLIT_VERSIONS_OF(SpanFn, strspn);
constexpr auto kStrcspn = MARLIT_VERSIONS_OF(SpanFn, strcspn);

}  // namespace

constinit Versions<SpanFn> strspn_versions{kStrspn};
constinit Versions<SpanFn> strcspn_versions{kStrcspn};

}  // namespace marlit::text

namespace text = marlit::text;

uint32_t cstdlib_strspn(const char *s, const char *control) {
    return static_cast<uint32_t>(text::strspn_versions.call(s, control));
}

uint32_t cstdlib_strcspn(const char *s, const char *control) {
    return static_cast<uint32_t>(text::strcspn_versions.call(s, control));
}

// The first member is where the span-complement stops, unless that is the
// terminator.
char *cstdlib_strpbrk(const char *s, const char *control) {
    const size_t n = text::strcspn_versions.call(s, control);
    return s[n] == '\0' ? nullptr : const_cast<char *>(s + n);
}
