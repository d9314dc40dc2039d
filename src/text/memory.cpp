// The memory-block routines. Blocks of up to 256 bytes are moved and filled
// here, in a few overlapping stores; longer ones go to the host's memmove and
// memset. memcmp and memchr have a version per kind of block.
#include <array>

#include "marlit_platform.h"
#include "text/text.h"

namespace marlit::text {
namespace {

// The block moves do it themselves up to this size.
constexpr size_t kShortBlock = 256;

// Sixteen and 32 bytes as one value: vector registers where the version has
// them, pairs of smaller ones where it does not. Everything below is inlined
// into one function per version, so no such value passes between functions
// compiled for different instructions.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
using wide16 = uint64_t __attribute__((vector_size(16)));
using wide32 = uint64_t __attribute__((vector_size(32)));

template <typename T>
T get(const uchar *p) {
    T v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
template <typename T>
void put(uchar *p, T v) {
    __builtin_memcpy(p, &v, sizeof v);
}

// n bytes, at least kPieces and at most 2 * kPieces pieces of type T: that
// many from each end, meeting or overlapping in the middle, every one read
// before any is written, so that any overlap comes out as memmove's.
template <typename T, size_t kPieces>
void move_pieces(uchar *d, const uchar *s, size_t n) {
    constexpr size_t kSize = sizeof(T);
    std::array<T, kPieces> head;
    std::array<T, kPieces> tail;
    for (size_t k = 0; k < kPieces; ++k) head[k] = get<T>(s + kSize * k);
    for (size_t k = 0; k < kPieces; ++k) tail[k] = get<T>(s + n - kSize * (kPieces - k));
    for (size_t k = 0; k < kPieces; ++k) put(d + kSize * k, head[k]);
    for (size_t k = 0; k < kPieces; ++k) put(d + n - kSize * (kPieces - k), tail[k]);
}

// Up to kShortBlock bytes, in pieces of at most the size of Wide.
template <typename Wide>
void move_short(uchar *d, const uchar *s, size_t n) {
    if (n <= 16) {
        if (n >= 8) return move_pieces<uint64_t, 1>(d, s, n);
        if (n >= 4) return move_pieces<uint32_t, 1>(d, s, n);
        if (n >= 2) return move_pieces<uint16_t, 1>(d, s, n);
        if (n == 1) *d = *s;
        return;
    }
    if (n <= 32) return move_pieces<wide16, 1>(d, s, n);
    if constexpr (sizeof(Wide) == 32) {
        if (n <= 64) return move_pieces<wide32, 1>(d, s, n);
        if (n <= 128) return move_pieces<wide32, 2>(d, s, n);
        return move_pieces<wide32, 4>(d, s, n);
    }
    if (n <= 64) return move_pieces<wide16, 2>(d, s, n);
    if (n <= 128) return move_pieces<wide16, 4>(d, s, n);
    move_pieces<wide16, 8>(d, s, n);
}

template <typename T, size_t kPieces>
void fill_pieces(uchar *d, T v, size_t n) {
    for (size_t k = 0; k < kPieces; ++k) put(d + sizeof(T) * k, v);
    for (size_t k = 0; k < kPieces; ++k) put(d + n - sizeof(T) * (kPieces - k), v);
}

template <typename Wide>
void fill_short(uchar *d, uchar c, size_t n) {
    const uint64_t w = 0x0101010101010101ULL * c;
    if (n <= 16) {
        if (n >= 8) return fill_pieces<uint64_t, 1>(d, w, n);
        if (n >= 4) return fill_pieces<uint32_t, 1>(d, static_cast<uint32_t>(w), n);
        if (n >= 2) return fill_pieces<uint16_t, 1>(d, static_cast<uint16_t>(w), n);
        if (n == 1) *d = c;
        return;
    }
    const wide16 v = {w, w};
    if (n <= 32) return fill_pieces<wide16, 1>(d, v, n);
    if constexpr (sizeof(Wide) == 32) {
        const wide32 v32 = {w, w, w, w};
        if (n <= 64) return fill_pieces<wide32, 1>(d, v32, n);
        if (n <= 128) return fill_pieces<wide32, 2>(d, v32, n);
        return fill_pieces<wide32, 4>(d, v32, n);
    }
    if (n <= 64) return fill_pieces<wide16, 2>(d, v, n);
    if (n <= 128) return fill_pieces<wide16, 4>(d, v, n);
    fill_pieces<wide16, 8>(d, v, n);
}
#pragma GCC diagnostic pop

MARLIT_WORDS_VERSION void *move_Words(void *dst, const void *src, size_t n) {
    if (n > kShortBlock) return __builtin_memmove(dst, src, n);
    move_short<wide16>(static_cast<uchar *>(dst), static_cast<const uchar *>(src), n);
    return dst;
}
MARLIT_WORDS_VERSION void *fill_Words(void *dst, uchar c, size_t n) {
    if (n > kShortBlock) return __builtin_memset(dst, c, n);
    fill_short<wide16>(static_cast<uchar *>(dst), c, n);
    return dst;
}
#ifdef MARLIT_TEXT_X86
MARLIT_AVX2_VERSION __m256i get32(const uchar *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
MARLIT_AVX2_VERSION void put32(uchar *p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

// As move_short, in 32-byte registers named one by one: an array of them
// would go through the stack.
MARLIT_AVX2_VERSION void *move_Avx2(void *dst, const void *src, size_t n) {
    auto *d = static_cast<uchar *>(dst);
    const auto *s = static_cast<const uchar *>(src);
    if (n <= 32) {
        move_short<wide16>(d, s, n);
        return dst;
    }
    if (n > kShortBlock) return __builtin_memmove(dst, src, n);
    const __m256i h0 = get32(s);
    const __m256i t0 = get32(s + n - 32);
    if (n <= 64) {
        put32(d, h0);
        put32(d + n - 32, t0);
        return dst;
    }
    const __m256i h1 = get32(s + 32);
    const __m256i t1 = get32(s + n - 64);
    if (n <= 128) {
        put32(d, h0);
        put32(d + 32, h1);
        put32(d + n - 64, t1);
        put32(d + n - 32, t0);
        return dst;
    }
    const __m256i h2 = get32(s + 64);
    const __m256i h3 = get32(s + 96);
    const __m256i t2 = get32(s + n - 96);
    const __m256i t3 = get32(s + n - 128);
    put32(d, h0);
    put32(d + 32, h1);
    put32(d + 64, h2);
    put32(d + 96, h3);
    put32(d + n - 128, t3);
    put32(d + n - 96, t2);
    put32(d + n - 64, t1);
    put32(d + n - 32, t0);
    return dst;
}
MARLIT_AVX2_VERSION void *fill_Avx2(void *dst, uchar c, size_t n) {
    if (n > kShortBlock) return __builtin_memset(dst, c, n);
    fill_short<wide32>(static_cast<uchar *>(dst), c, n);
    return dst;
}

// NOLINTBEGIN(portability-simd-intrinsics): the AVX-512 moves and fills
MARLIT_AVX512_VERSION __m512i get64(const uchar *p) { return _mm512_loadu_si512(p); }
MARLIT_AVX512_VERSION void put64(uchar *p, __m512i v) { _mm512_storeu_si512(p, v); }

// As move_Avx2, in 64-byte registers past 64 bytes.
MARLIT_AVX512_VERSION void *move_Avx512(void *dst, const void *src, size_t n) {
    auto *d = static_cast<uchar *>(dst);
    const auto *s = static_cast<const uchar *>(src);
    if (n <= 32) {
        move_short<wide16>(d, s, n);
        return dst;
    }
    if (n <= 64) {
        const __m256i h = get32(s);
        const __m256i t = get32(s + n - 32);
        put32(d, h);
        put32(d + n - 32, t);
        return dst;
    }
    if (n > kShortBlock) return __builtin_memmove(dst, src, n);
    const __m512i h0 = get64(s);
    const __m512i t0 = get64(s + n - 64);
    if (n <= 128) {
        put64(d, h0);
        put64(d + n - 64, t0);
        return dst;
    }
    const __m512i h1 = get64(s + 64);
    const __m512i t1 = get64(s + n - 128);
    put64(d, h0);
    put64(d + 64, h1);
    put64(d + n - 128, t1);
    put64(d + n - 64, t0);
    return dst;
}

MARLIT_AVX512_VERSION void *fill_Avx512(void *dst, uchar c, size_t n) {
    auto *d = static_cast<uchar *>(dst);
    if (n <= 32) {
        fill_short<wide16>(d, c, n);
        return dst;
    }
    if (n > kShortBlock) return __builtin_memset(dst, c, n);
    if (n <= 64) {
        const __m256i h = _mm256_set1_epi8(static_cast<char>(c));
        put32(d, h);
        put32(d + n - 32, h);
        return dst;
    }
    const __m512i v = _mm512_set1_epi8(static_cast<char>(c));
    put64(d, v);
    put64(d + n - 64, v);
    if (n <= 128) return dst;
    put64(d + 64, v);
    put64(d + n - 128, v);
    return dst;
}
// NOLINTEND(portability-simd-intrinsics)
#endif

constexpr auto kMoves = std::to_array<Version<MoveFn>>({
#ifdef MARLIT_TEXT_X86
    {"avx512", Isa::avx512, move_Avx512},
    {"avx2", Isa::avx2, move_Avx2},
#endif
    {"words", Isa::words, move_Words},
});
constexpr auto kFills = std::to_array<Version<FillFn>>({
#ifdef MARLIT_TEXT_X86
    {"avx512", Isa::avx512, fill_Avx512},
    {"avx2", Isa::avx2, fill_Avx2},
#endif
    {"words", Isa::words, fill_Words},
});

// The destination starts inside the source (src < dst < src + n). A
// byte-by-byte forward copy then reads bytes it has already written, so dst
// becomes the first `period` bytes of src repeated. Every chunk below copies
// an already repeating stretch to just after itself; source and destination
// of each chunk are disjoint, and the chunks double in size.
__attribute__((noinline, cold)) void copy_forward_into_self(uchar *dst, const uchar *src,
                                                            size_t n) {
    const auto period = static_cast<size_t>(dst - src);
    __builtin_memcpy(dst, src, period);
    size_t done = period;
    while (done < n) {
        const size_t ready = period + done;  // bytes from src on that already repeat
        const size_t chunk = ready < n - done ? ready : n - done;
        __builtin_memcpy(dst + done, src, chunk);
        done += chunk;
    }
}

// ---- memcmp ----

int32_t difference_at(const uchar *x, const uchar *y, size_t i) {
    return static_cast<int32_t>(x[i]) - static_cast<int32_t>(y[i]);
}

// The first unequal byte of two equal-sized values, as an index; the library
// runs on little-endian processors only.
template <typename T>
size_t first_unequal(T a, T b) {
    return static_cast<size_t>(__builtin_ctzll(static_cast<unsigned long long>(a ^ b))) / 8;
}

// Blocks shorter than 16 bytes: a word from each end, overlapping; then the
// first difference lies in the first that differs.
// The first unequal bytes are taken from the values, not read again.
template <typename T>
int32_t difference_of(T a, T b) {
    const size_t shift = 8 * first_unequal(a, b);
    return static_cast<int32_t>((a >> shift) & 0xFF) - static_cast<int32_t>((b >> shift) & 0xFF);
}

template <typename T>
int32_t compare_ends(const uchar *x, const uchar *y, size_t n) {
    const T a = get<T>(x);
    const T b = get<T>(y);
    if (a != b) return difference_of(a, b);
    const auto at = n - sizeof(T);
    const T c = get<T>(x + at);
    const T e = get<T>(y + at);
    return c == e ? 0 : difference_of(c, e);
}

int32_t compare_short(const uchar *x, const uchar *y, size_t n) {
    if (n >= 8) return compare_ends<uint64_t>(x, y, n);
    if (n >= 4) return compare_ends<uint32_t>(x, y, n);
    for (size_t i = 0; i < n; ++i) {
        if (x[i] != y[i]) return difference_at(x, y, i);
    }
    return 0;
}

bool any(wide16 v) { return (v[0] | v[1]) != 0; }

int32_t compare_Words(const void *a, const void *b, size_t n) {
    const auto *x = static_cast<const uchar *>(a);
    const auto *y = static_cast<const uchar *>(b);
    if (n < 16) return compare_short(x, y, n);
    size_t i = 0;
    // Skip equal stretches of 64 bytes, then 16; the first unequal byte lies
    // in the stretch that differs. Every read lies inside the n bytes.
    for (; n - i >= 64; i += 64) {
        const wide16 differs = (get<wide16>(x + i) ^ get<wide16>(y + i)) |
                               (get<wide16>(x + i + 16) ^ get<wide16>(y + i + 16)) |
                               (get<wide16>(x + i + 32) ^ get<wide16>(y + i + 32)) |
                               (get<wide16>(x + i + 48) ^ get<wide16>(y + i + 48));
        if (any(differs)) break;
    }
    for (; n - i >= 16 && !any(get<wide16>(x + i) ^ get<wide16>(y + i)); i += 16) {
    }
    // Fewer than 16 bytes left, or a difference within the next 16.
    if (n - i >= 16) return compare_short(x + i, y + i, 16);
    return compare_short(x + n - 16, y + n - 16, 16);
}

#ifdef MARLIT_TEXT_X86
// NOLINTBEGIN(portability-simd-intrinsics): these are the x86 versions

MARLIT_AVX2_VERSION __m256i load32(const uchar *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Bit k set where byte k of the two 32-byte blocks differs.
MARLIT_AVX2_VERSION uint32_t unequal32(const uchar *x, const uchar *y) {
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load32(x), load32(y))));
}

MARLIT_AVX2_VERSION bool equal128(const uchar *x, const uchar *y) {
    const __m256i e0 = _mm256_cmpeq_epi8(load32(x), load32(y));
    const __m256i e1 = _mm256_cmpeq_epi8(load32(x + 32), load32(y + 32));
    const __m256i e2 = _mm256_cmpeq_epi8(load32(x + 64), load32(y + 64));
    const __m256i e3 = _mm256_cmpeq_epi8(load32(x + 96), load32(y + 96));
    const __m256i all = _mm256_and_si256(_mm256_and_si256(e0, e1), _mm256_and_si256(e2, e3));
    return _mm256_movemask_epi8(all) == -1;
}

MARLIT_SSE2_VERSION uint32_t unequal16(const uchar *x, const uchar *y) {
    return Sse2::unequal_at_unaligned(x, y);
}

// 16 to 32 bytes: 16 from each end.
MARLIT_SSE2_VERSION int32_t compare_16_to_32(const uchar *x, const uchar *y, size_t n) {
    uint32_t unequal = unequal16(x, y);
    if (unequal != 0) return difference_at(x, y, static_cast<size_t>(__builtin_ctz(unequal)));
    unequal = unequal16(x + n - 16, y + n - 16);
    return unequal == 0 ? 0
                        : difference_at(x, y, n - 16 + static_cast<size_t>(__builtin_ctz(unequal)));
}

MARLIT_SSE2_VERSION int32_t compare_Sse2(const void *a, const void *b, size_t n) {
    const auto *x = static_cast<const uchar *>(a);
    const auto *y = static_cast<const uchar *>(b);
    if (n < 16) return compare_short(x, y, n);
    size_t i = 0;
    for (; n - i > 32; i += 16) {
        const uint32_t unequal = unequal16(x + i, y + i);
        if (unequal != 0)
            return difference_at(x, y, i + static_cast<size_t>(__builtin_ctz(unequal)));
    }
    return compare_16_to_32(x + i, y + i, n - i);
}

MARLIT_AVX2_VERSION int32_t compare_Avx2(const void *a, const void *b, size_t n) {
    const auto *x = static_cast<const uchar *>(a);
    const auto *y = static_cast<const uchar *>(b);
    if (n < 16) return compare_short(x, y, n);
    if (n <= 32) return compare_16_to_32(x, y, n);
    size_t i = 0;
    for (; n - i >= 128 && equal128(x + i, y + i); i += 128) {
    }
    // At most four blocks of 32 to the first difference, or to the tail.
    for (; n - i >= 32; i += 32) {
        const uint32_t unequal = unequal32(x + i, y + i);
        if (unequal != 0)
            return difference_at(x, y, i + static_cast<size_t>(__builtin_ctz(unequal)));
    }
    if (i == n) return 0;
    // The last 32 bytes of the block, some of them already known equal.
    i = n - 32;
    const uint32_t unequal = unequal32(x + i, y + i);
    return unequal == 0 ? 0 : difference_at(x, y, i + static_cast<size_t>(__builtin_ctz(unequal)));
}

// Bit k set where byte k of the 64-byte blocks differs, of the bytes `keep`
// selects; bytes it leaves out are not read at all.
MARLIT_AVX512_VERSION uint64_t unequal64(const uchar *x, const uchar *y, uint64_t keep) {
    const __m512i a = _mm512_maskz_loadu_epi8(keep, x);
    const __m512i b = _mm512_maskz_loadu_epi8(keep, y);
    return _mm512_mask_cmpneq_epi8_mask(keep, a, b);
}

// The first difference in the 64 bytes at x + i and y + i, as memcmp's
// result, or whether there is none.
MARLIT_AVX512_VERSION bool differs64(const uchar *x, const uchar *y, size_t i, int32_t &result) {
    const uint64_t unequal = unequal64(x + i, y + i, ~uint64_t{0});
    if (unequal == 0) return false;
    result = difference_at(x, y, i + static_cast<size_t>(__builtin_ctzll(unequal)));
    return true;
}

MARLIT_AVX512_VERSION __m512i apart64(const uchar *x, const uchar *y, size_t i) {
    return _mm512_xor_si512(_mm512_loadu_si512(x + i), _mm512_loadu_si512(y + i));
}

// Past 256 bytes: 256 at a time to the stretch that differs, then 64 at a
// time, then the last 64, some of them already known equal. Apart from the
// shorter blocks, which then save no registers for it.
__attribute__((noinline)) MARLIT_AVX512_VERSION int32_t compare_long_Avx512(const uchar *x,
                                                                            const uchar *y,
                                                                            size_t n) {
    size_t i = 0;
    for (; n - i > 256; i += 256) {
        const __m512i apart =
            _mm512_or_si512(_mm512_or_si512(apart64(x, y, i), apart64(x, y, i + 64)),
                            _mm512_or_si512(apart64(x, y, i + 128), apart64(x, y, i + 192)));
        if (_mm512_test_epi8_mask(apart, apart) != 0) break;
    }
    int32_t result = 0;
    for (; n - i > 64; i += 64) {
        if (differs64(x, y, i, result)) return result;
    }
    differs64(x, y, n - 64, result);
    return result;
}

// The blocks lie within the pages of their first bytes (page_by_page), so
// up to 256 bytes are looked at at once: 64 from the start and from the end,
// and as many between; the first difference lies in the first that differs.
MARLIT_AVX512_VERSION int32_t compare_Avx512(const void *a, const void *b, size_t n) {
    const auto *x = static_cast<const uchar *>(a);
    const auto *y = static_cast<const uchar *>(b);
    if (n <= 64) {
        if (n < 16 && n >= 4) return compare_short(x, y, n);
        const uint64_t unequal = unequal64(x, y, Avx512::first_bytes(n));
        return unequal == 0 ? 0
                            : difference_at(x, y, static_cast<size_t>(__builtin_ctzll(unequal)));
    }
    if (n > 256) return compare_long_Avx512(x, y, n);
    // Whether they differ at all: 32-byte loads, which cross a cache line at
    // half the offsets where 64-byte ones cross at all but one, their
    // differing bits gathered in one register (a | (b ^ c) per step).
    constexpr int kOrXor = 0xF6;
    __m256i ap = _mm256_xor_si256(load32(x), load32(y));
    ap = _mm256_ternarylogic_epi64(ap, load32(x + 32), load32(y + 32), kOrXor);
    ap = _mm256_ternarylogic_epi64(ap, load32(x + n - 64), load32(y + n - 64), kOrXor);
    ap = _mm256_ternarylogic_epi64(ap, load32(x + n - 32), load32(y + n - 32), kOrXor);
    if (n > 128) {
        ap = _mm256_ternarylogic_epi64(ap, load32(x + 64), load32(y + 64), kOrXor);
        ap = _mm256_ternarylogic_epi64(ap, load32(x + 96), load32(y + 96), kOrXor);
        ap = _mm256_ternarylogic_epi64(ap, load32(x + n - 128), load32(y + n - 128), kOrXor);
        ap = _mm256_ternarylogic_epi64(ap, load32(x + n - 96), load32(y + n - 96), kOrXor);
    }
    if (_mm256_testz_si256(ap, ap) != 0) return 0;
    int32_t result = 0;
    if (differs64(x, y, 0, result)) return result;
    if (n > 128) {
        if (differs64(x, y, 64, result)) return result;
        if (differs64(x, y, n - 128, result)) return result;
    }
    differs64(x, y, n - 64, result);
    return result;
}

// NOLINTEND(portability-simd-intrinsics)
#endif  // MARLIT_TEXT_X86

#ifdef MARLIT_TEXT_NEON

// Equal 16-byte stretches are skipped with NEON compares, the stretch that
// differs (or the last) handed to the word compare.
MARLIT_NEON_VERSION int32_t compare_Neon(const void *a, const void *b, size_t n) {
    const auto *x = static_cast<const uchar *>(a);
    const auto *y = static_cast<const uchar *>(b);
    if (n < 16) return compare_short(x, y, n);
    size_t i = 0;
    for (; n - i >= 64; i += 64) {
        const uint8x16_t d =
            vorrq_u8(vorrq_u8(veorq_u8(vld1q_u8(x + i), vld1q_u8(y + i)),
                              veorq_u8(vld1q_u8(x + i + 16), vld1q_u8(y + i + 16))),
                     vorrq_u8(veorq_u8(vld1q_u8(x + i + 32), vld1q_u8(y + i + 32)),
                              veorq_u8(vld1q_u8(x + i + 48), vld1q_u8(y + i + 48))));
        if (vmaxvq_u8(d) != 0) break;
    }
    for (; n - i >= 16; i += 16) {
        const uint64_t unequal = Neon::unequal_at(x + i, y + i);
        if (unequal != 0) return difference_at(x, y, i + Bits<Neon>::first(unequal));
    }
    if (i == n) return 0;
    i = n - 16;
    const uint64_t unequal = Neon::unequal_at(x + i, y + i);
    return unequal == 0 ? 0 : difference_at(x, y, i + Bits<Neon>::first(unequal));
}

#endif  // MARLIT_TEXT_NEON

// ---- memcmp's versions ----

// The byte walk enters a page of either block only once every byte before it
// was equal, while each compare_ above reads anywhere in the bytes it is
// given: so they get the blocks a stretch at a time, each within the pages
// that hold its first bytes.
constexpr size_t kPage = 4096;

inline size_t left_in_page(const uchar *p) { return kPage - (address(p) & (kPage - 1)); }

template <int32_t (*kCompare)(const void *, const void *, size_t)>
__attribute__((noinline)) int32_t across_pages(const uchar *x, const uchar *y, size_t n) {
    for (size_t i = 0;;) {
        const size_t room_x = left_in_page(x + i);
        const size_t room_y = left_in_page(y + i);
        const size_t room = room_x < room_y ? room_x : room_y;
        if (n - i <= room) return kCompare(x + i, y + i, n - i);
        const int32_t result = kCompare(x + i, y + i, room);
        if (result != 0) return result;
        i += room;
        // The walk reads a's byte before b's, so where neither page can be
        // read, a's is the one that faults: its byte is read first, and the
        // compiler keeps it first.
        const uchar first = x[i];
        __asm__ volatile("" ::: "memory");
        if (first != y[i]) return static_cast<int32_t>(first) - static_cast<int32_t>(y[i]);
    }
}

// Most blocks lie within the pages of their first bytes: one call.
template <int32_t (*kCompare)(const void *, const void *, size_t)>
MARLIT_WHOLE_BLOCKS int32_t page_by_page(const void *a, const void *b, size_t n) {
    const auto *x = static_cast<const uchar *>(a);
    const auto *y = static_cast<const uchar *>(b);
    // Within one page, the first and the last byte share all bits above the
    // page's (n = 0 takes the longer way, which reads nothing).
    const uintptr_t last = n - 1;
    const uintptr_t spread =
        (address(x) ^ (address(x) + last)) | (address(y) ^ (address(y) + last));
    if (spread < kPage) return kCompare(x, y, n);
    return across_pages<kCompare>(x, y, n);
}

#define MARLIT_STAMP(V, attributes)                                         \
    attributes int32_t memcmp_##V(const void *a, const void *b, size_t n) { \
        return page_by_page<compare_##V>(a, b, n);                          \
    }
MARLIT_ENTRY_POINTS(MARLIT_STAMP)
#undef MARLIT_STAMP

// ---- memchr ----

#define MARLIT_STAMP(V, attributes)                                            \
    attributes const void *memchr_##V(const void *s, uchar c, size_t n) {      \
        return find_first<V, Stop::byte>(static_cast<const uchar *>(s), c, n); \
    }
MARLIT_ENTRY_POINTS(MARLIT_STAMP)
#undef MARLIT_STAMP

constexpr auto kMemchr = MARLIT_VERSIONS_OF(BlockFindFn, memchr);
constexpr auto kMemcmp = MARLIT_VERSIONS_OF(BlockCompareFn, memcmp);

}  // namespace

constinit Versions<BlockFindFn> memchr_versions{kMemchr};
constinit Versions<MoveFn> short_moves{kMoves};
constinit Versions<FillFn> short_fills{kFills};
constinit Versions<BlockCompareFn> memcmp_versions{kMemcmp};

// Up to this size the few moves or stores are done here, without the call
// through the version table, which would cost as much again.
constexpr size_t kInlineBlock = 32;

namespace {

// What the exports do past kInlineBlock bytes: a jump to the version, which
// hands blocks past kShortBlock to the host.
void *move_longer(void *dst, const void *src, size_t n) { return short_moves.call(dst, src, n); }

void *fill_longer(void *dst, uchar c, size_t n) { return short_fills.call(dst, c, n); }

// memcpy's past kInlineBlock: a destination inside the source repeats the
// pattern; otherwise memmove's result is the forward copy's.
void *copy_longer(void *dst, const void *src, size_t n) {
    const uintptr_t d = address(dst);
    const uintptr_t s = address(src);
    if (s < d && d - s < n) {
        copy_forward_into_self(static_cast<uchar *>(dst), static_cast<const uchar *>(src), n);
        return dst;
    }
    return move_longer(dst, src, n);
}

}  // namespace

void move_bytes(void *dst, const void *src, size_t n) {
    if (n <= kInlineBlock) {
        move_short<wide16>(static_cast<uchar *>(dst), static_cast<const uchar *>(src), n);
    } else {
        move_longer(dst, src, n);
    }
}

void fill_bytes(void *dst, uchar c, size_t n) {
    if (n <= kInlineBlock) {
        fill_short<wide16>(static_cast<uchar *>(dst), c, n);
    } else {
        fill_longer(dst, c, n);
    }
}

}  // namespace marlit::text

using marlit::text::address;
using marlit::text::uchar;

int32_t cstdlib_memcmp(const void *a, const void *b, uint32_t n) {
    return marlit::text::memcmp_versions.call(a, b, size_t{n});
}

void *cstdlib_memcpy(void *dst, const void *src, uint32_t n) {
    const uintptr_t d = address(dst);
    const uintptr_t s = address(src);
    if (n > marlit::text::kInlineBlock || (s < d && d - s < n)) {
        return marlit::text::copy_longer(dst, src, n);
    }
    marlit::text::move_short<marlit::text::wide16>(static_cast<uchar *>(dst),
                                                   static_cast<const uchar *>(src), n);
    return dst;
}

void *cstdlib_memmove(void *dst, const void *src, uint32_t n) {
    if (n > marlit::text::kInlineBlock) return marlit::text::move_longer(dst, src, n);
    marlit::text::move_short<marlit::text::wide16>(static_cast<uchar *>(dst),
                                                   static_cast<const uchar *>(src), n);
    return dst;
}

void *cstdlib_memset(void *dst, int32_t c, uint32_t n) {
    if (n > marlit::text::kInlineBlock) {
        return marlit::text::fill_longer(dst, static_cast<uchar>(c), n);
    }
    marlit::text::fill_short<marlit::text::wide16>(static_cast<uchar *>(dst), static_cast<uchar>(c),
                                                   n);
    return dst;
}

void *cstdlib_memchr(const void *s, int32_t c, uint32_t n) {
    return const_cast<void *>(
        marlit::text::memchr_versions.call(s, static_cast<uchar>(c), size_t{n}));
}
