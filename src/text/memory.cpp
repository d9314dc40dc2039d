#include "marlit_platform.h"
#include "text/text.h"

#ifdef MARLIT_TEXT_X86
#include <immintrin.h>
#endif

namespace {

using marlit::text::address;
using marlit::text::uchar;

// Sixteen bytes as one value: vector registers where the target has them,
// pairs of words where it does not.
using wide16 = uint64_t __attribute__((vector_size(16)));

wide16 load16(const uchar *p) {
    wide16 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

bool any(wide16 v) { return (v[0] | v[1]) != 0; }

// The destination starts inside the source (src < dst < src + n). A
// byte-by-byte forward copy then reads bytes it has already written, so dst
// becomes the first `period` bytes of src repeated. Every chunk below copies
// an already repeating stretch to just after itself; source and destination
// of each chunk are disjoint, and the chunks double in size.
void copy_forward_into_self(uchar *dst, const uchar *src, size_t n) {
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

int32_t difference_at(const uchar *x, const uchar *y, size_t i) {
    return static_cast<int32_t>(x[i]) - static_cast<int32_t>(y[i]);
}

#ifdef MARLIT_TEXT_X86

__attribute__((target("avx2"))) __m256i load32(const uchar *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Bit k set where byte k of the two 32-byte blocks differs.
__attribute__((target("avx2"))) uint32_t unequal32(const uchar *x, const uchar *y) {
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load32(x), load32(y))));
}

__attribute__((target("avx2"))) bool equal128(const uchar *x, const uchar *y) {
    const __m256i e0 = _mm256_cmpeq_epi8(load32(x), load32(y));
    const __m256i e1 = _mm256_cmpeq_epi8(load32(x + 32), load32(y + 32));
    const __m256i e2 = _mm256_cmpeq_epi8(load32(x + 64), load32(y + 64));
    const __m256i e3 = _mm256_cmpeq_epi8(load32(x + 96), load32(y + 96));
    const __m256i all = _mm256_and_si256(_mm256_and_si256(e0, e1), _mm256_and_si256(e2, e3));
    return _mm256_movemask_epi8(all) == -1;
}

#endif

}  // namespace

namespace marlit::text {

int32_t memcmp_words(const void *a, const void *b, size_t n) {
    const auto *x = static_cast<const uchar *>(a);
    const auto *y = static_cast<const uchar *>(b);
    size_t i = 0;
    // Skip equal stretches of 64 bytes, then 16, then one word; the first
    // unequal byte lies in the stretch that differs. Every read lies inside
    // the n bytes.
    for (; n - i >= 64; i += 64) {
        const wide16 differs =
            (load16(x + i) ^ load16(y + i)) | (load16(x + i + 16) ^ load16(y + i + 16)) |
            (load16(x + i + 32) ^ load16(y + i + 32)) | (load16(x + i + 48) ^ load16(y + i + 48));
        if (any(differs)) break;
    }
    for (; n - i >= 16 && !any(load16(x + i) ^ load16(y + i)); i += 16) {
    }
    for (; n - i >= kWordBytes && load(x + i) == load(y + i); i += kWordBytes) {
    }
    for (; i < n; ++i) {
        if (x[i] != y[i]) return difference_at(x, y, i);
    }
    return 0;
}

#ifdef MARLIT_TEXT_X86

__attribute__((target("avx2"))) int32_t memcmp_avx2(const void *a, const void *b, size_t n) {
    if (n < 32) return memcmp_words(a, b, n);
    const auto *x = static_cast<const uchar *>(a);
    const auto *y = static_cast<const uchar *>(b);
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

#endif

constexpr Version<BlockCompareFn> kMemcmp[] = {
#ifdef MARLIT_TEXT_X86
    {"avx2", Isa::avx2, memcmp_avx2},
#endif
    {"words", Isa::words, memcmp_words},
};
constinit Versions<BlockCompareFn> memcmp_versions{kMemcmp};

}  // namespace marlit::text

int32_t cstdlib_memcmp(const void *a, const void *b, uint32_t n) {
    return marlit::text::memcmp_versions.use()(a, b, n);
}

void *cstdlib_memcpy(void *dst, const void *src, uint32_t n) {
    if (n == 0) return dst;
    const uintptr_t d = address(dst);
    const uintptr_t s = address(src);
    if (s < d && d - s < n) {
        copy_forward_into_self(static_cast<uchar *>(dst), static_cast<const uchar *>(src), n);
    } else if (d < s ? s - d < n : d == s) {
        // Destination below the source: a forward copy is a correct move.
        __builtin_memmove(dst, src, n);
    } else {
        __builtin_memcpy(dst, src, n);
    }
    return dst;
}

void *cstdlib_memmove(void *dst, const void *src, uint32_t n) {
    // Correct in every overlap, choosing forwards or backwards itself.
    __builtin_memmove(dst, src, n);
    return dst;
}

void *cstdlib_memset(void *dst, int32_t c, uint32_t n) {
    __builtin_memset(dst, static_cast<uchar>(c), n);
    return dst;
}

void *cstdlib_memchr(const void *s, int32_t c, uint32_t n) {
    const uchar *hit =
        marlit::text::scan(static_cast<const uchar *>(s), static_cast<uchar>(c), false, n);
    return const_cast<uchar *>(hit);
}
