// Helpers shared by the string and memory routines.
//
// The scans read as if one byte at a time. An aligned load (8, 16, 32 or 64
// bytes) never crosses a page, so reading the rest of the aligned block that
// holds a byte the one-byte walk reads cannot fault or change a result; an
// aligned block lying wholly past the terminator, the match or the count is
// never loaded. Each routine's version is chosen once, from the processor.
#ifndef MARLIT_TEXT_TEXT_H
#define MARLIT_TEXT_TEXT_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#define MARLIT_TEXT_X86 1
#include <immintrin.h>
#endif
#if defined(__aarch64__)
#define MARLIT_TEXT_NEON 1
#include <arm_neon.h>
#endif

// Code that reads whole aligned blocks around the bytes it was given: the
// sanitizers would take the rest of such a block for a stray read.
#if defined(__clang__) || __GNUC__ >= 8
#define MARLIT_WHOLE_BLOCKS __attribute__((no_sanitize("address", "thread")))
#else
#define MARLIT_WHOLE_BLOCKS
#endif

// The entry point of each version. The kernels below are templates over the
// version's block operations; flatten makes them one function with those
// operations, compiled for the version's instructions.
#define MARLIT_WORDS_VERSION __attribute__((flatten)) MARLIT_WHOLE_BLOCKS
#define MARLIT_SSE2_VERSION __attribute__((target("sse2"), flatten)) MARLIT_WHOLE_BLOCKS
#define MARLIT_AVX2_VERSION __attribute__((target("avx2,bmi,bmi2"), flatten)) MARLIT_WHOLE_BLOCKS
#define MARLIT_AVX512_VERSION \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx2,bmi,bmi2"), flatten)) MARLIT_WHOLE_BLOCKS
// AVX-512 with byte permutes (VBMI), for the compares.
#define MARLIT_VBMI_TARGET "avx512f,avx512bw,avx512vl,avx512vbmi,avx2,bmi,bmi2"
#define MARLIT_AVX512VBMI_VERSION \
    __attribute__((target(MARLIT_VBMI_TARGET), flatten)) MARLIT_WHOLE_BLOCKS
#define MARLIT_NEON_VERSION __attribute__((flatten)) MARLIT_WHOLE_BLOCKS

namespace marlit::text {

using uchar = unsigned char;
using word = uintptr_t;

inline constexpr size_t kWordBytes = sizeof(word);

// A word at any address; the whole word must lie inside the caller's block.
inline word load(const void *p) {
    word w;
    __builtin_memcpy(&w, p, sizeof w);
    return w;
}

// ---- Word at a time, for the versions every processor runs ----

inline constexpr word kOnes = ~word{0} / 0xFF;  // 0x0101...01
inline constexpr word kHighs = kOnes << 7;      // 0x8080...80

inline uintptr_t address(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// A word read through a char pointer; may_alias keeps the read defined.
using aliased_word = word __attribute__((may_alias));

inline word repeated(uchar c) { return kOnes * c; }
// The high bit of each zero byte of w set, others clear, exact for every byte
// (no borrow from a lower byte can set a higher one's bit).
inline word zero_bytes(word w) { return ~(((w & ~kHighs) + ~kHighs) | w) & kHighs; }
// Index of the first (lowest-addressed) byte flagged by zero_bytes; the
// library runs only on little-endian processors.
inline size_t first_flagged(word flags) { return static_cast<size_t>(__builtin_ctzll(flags)) / 8; }
inline size_t last_flagged(word flags) {
    return static_cast<size_t>(63 - __builtin_clzll(flags)) / 8;
}

// For strings, whose end is their terminator rather than a count.
inline constexpr size_t kNoLimit = SIZE_MAX;

// The first of at most `limit` bytes at p that equals c, or that is zero when
// stop_at_zero is set; null when none of them does. Each byte is read only
// once the bytes before it have been looked at.
inline const uchar *scan(const uchar *p, uchar c, bool stop_at_zero, size_t limit) {
    const auto found = [c, stop_at_zero](uchar b) { return b == c || (stop_at_zero && b == 0); };
    if (limit == kNoLimit && stop_at_zero) {
        // A string: only its terminator ends the scan, so no count is kept.
        for (;; p += 8) {
            if (found(p[0])) return p;
            if (found(p[1])) return p + 1;
            if (found(p[2])) return p + 2;
            if (found(p[3])) return p + 3;
            if (found(p[4])) return p + 4;
            if (found(p[5])) return p + 5;
            if (found(p[6])) return p + 6;
            if (found(p[7])) return p + 7;
        }
    }
    for (; limit >= 4; p += 4, limit -= 4) {
        if (found(p[0])) return p;
        if (found(p[1])) return p + 1;
        if (found(p[2])) return p + 2;
        if (found(p[3])) return p + 3;
    }
    for (; limit != 0; ++p, --limit) {
        if (found(*p)) return p;
    }
    return nullptr;
}

// ---- Versions, and the choice between them ----

// What a version needs of the processor. `words` runs everywhere.
enum class Isa : uint8_t { words, sse2, avx2, avx512, avx512vbmi, neon };

// Whether this processor runs code built for `isa`.
inline bool runs(Isa isa) {
    switch (isa) {
        case Isa::words:
            return true;
#ifdef MARLIT_TEXT_X86
        case Isa::sse2:
            __builtin_cpu_init();
            return __builtin_cpu_supports("sse2");
        case Isa::avx2:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                   __builtin_cpu_supports("bmi2");
        case Isa::avx512:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                   __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                   __builtin_cpu_supports("bmi2");
        case Isa::avx512vbmi:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                   __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx2") &&
                   __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#endif
#ifdef MARLIT_TEXT_NEON
        case Isa::neon:
            return true;  // AArch64 always has it
#endif
        default:
            return false;
    }
}

template <typename Fn>
struct Version {
    const char *name;
    Isa isa;
    Fn run;
};

// One routine's versions, fastest first, ending with one that runs
// everywhere; each needs no more of the processor than those before it.
// The export calls use(): the first version this processor runs, chosen at
// the first call. Zero-filled storage means "not chosen yet", and threads that
// race to choose store the same value, so no lock or constructor is needed.
template <typename Fn>
class Versions {
public:
    template <size_t N>
    constexpr explicit Versions(const std::array<Version<Fn>, N> &all) : all_(all) {}
    // NOLINTNEXTLINE(modernize-avoid-c-arrays): a table written as a plain array
    template <size_t N>
    constexpr explicit Versions(const Version<Fn> (&all)[N]) : all_(all, N) {}

    Fn use() const {
        const Fn run = chosen_.load(std::memory_order_relaxed);
        return run != nullptr ? run : choose();
    }

    // use()(args...), with the first call's choice out of line, so that the
    // calls after it save no registers for it.
    template <typename... Args>
    auto call(Args... args) const {
        const Fn run = chosen_.load(std::memory_order_relaxed);
        if (run != nullptr) [[likely]]
            return run(args...);
        return choose_and_call(args...);
    }

    // The versions this processor runs, fastest first.
    std::span<const Version<Fn>> runnable() const {
        size_t first = 0;
        while (!runs(all_[first].isa)) ++first;
        return all_.subspan(first);
    }

    // Tests make the export use one version, then hand the choice back with
    // force(nullptr).
    void force(Fn run) const { chosen_.store(run, std::memory_order_relaxed); }

private:
    // Out of line, so that an export's usual path saves no registers.
    __attribute__((noinline, cold)) Fn choose() const {
        const Fn run = runnable().front().run;
        chosen_.store(run, std::memory_order_relaxed);
        return run;
    }
    template <typename... Args>
    __attribute__((noinline, cold)) auto choose_and_call(Args... args) const {
        return choose()(args...);
    }

    std::span<const Version<Fn>> all_;
    mutable std::atomic<Fn> chosen_{nullptr};
};

// ---- Blocks: what each version's kernels are built from ----

// The kernels pass vectors between functions that flatten makes one, so no
// call between differently compiled code is left for the warning to be about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
//
// Each kind of block has kBytes bytes, loads from an address that is a
// multiple of kBytes (load) or, where it can, from any address (loadu), and
// gives masks with (1 << kShift) bits per byte, the first byte lowest; a byte
// is flagged when its bits are not all clear.

// What the kernels call: masks from addresses, so that no vector passes
// between functions compiled for different instructions (as happens in an
// unoptimised build, where flatten inlines nothing).
#define MARLIT_POINTER_OPS(op)                                                                     \
    op Mask zeros_at(const uchar *p) { return zero(load(p)); }                                     \
    op Mask hits_at(const uchar *p, uchar c) { return equal(load(p), splat(c)); }                  \
    op Mask hits_or_zeros_at(const uchar *p, uchar c) { return equal_or_zero(load(p), splat(c)); } \
    op Mask stops_at(const uchar *a, const uchar *b) { return differ_or_zero(load(a), load(b)); }

struct Words {
    static constexpr size_t kBytes = kWordBytes;
    static constexpr int kShift = 3;
    static constexpr bool kUnaligned = false;
    static constexpr bool kMasked = false;
    using Block = word;
    using Mask = word;
    MARLIT_WHOLE_BLOCKS static Block load(const uchar *p) {
        return *reinterpret_cast<const aliased_word *>(p);
    }
    static Block splat(uchar c) { return repeated(c); }
    static Mask zero(Block x) { return zero_bytes(x); }
    static Mask equal(Block x, Block y) { return zero_bytes(x ^ y); }
    static Mask equal_or_zero(Block x, Block c) { return zero_bytes(x ^ c) | zero_bytes(x); }
    static Mask differ_or_zero(Block x, Block y) {
        return (~zero_bytes(x ^ y) & kHighs) | zero_bytes(x);
    }
    MARLIT_POINTER_OPS(MARLIT_WHOLE_BLOCKS static)
    // Only where the processor reads words at any address (not on armel).
    static Mask stops_at_unaligned(const uchar *a, const uchar *b) {
        return differ_or_zero(text::load(a), text::load(b));
    }
};

#ifdef MARLIT_TEXT_X86
// NOLINTBEGIN(portability-simd-intrinsics): these are the x86 versions

#define MARLIT_SSE2_OP __attribute__((target("sse2"))) MARLIT_WHOLE_BLOCKS static
struct Sse2 {
    static constexpr size_t kBytes = 16;
    static constexpr int kShift = 0;
    static constexpr bool kUnaligned = true;
    static constexpr bool kMasked = false;
    using Block = __m128i;
    using Mask = uint32_t;
    MARLIT_SSE2_OP Block load(const uchar *p) {
        return _mm_load_si128(reinterpret_cast<const __m128i *>(p));
    }
    MARLIT_SSE2_OP Block loadu(const uchar *p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    }
    MARLIT_SSE2_OP Block splat(uchar c) { return _mm_set1_epi8(static_cast<char>(c)); }
    MARLIT_SSE2_OP Mask zeros_of(Block x) {
        return static_cast<Mask>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())));
    }
    MARLIT_SSE2_OP Mask zero(Block x) { return zeros_of(x); }
    MARLIT_SSE2_OP Mask equal(Block x, Block y) {
        return static_cast<Mask>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
    }
    // x ^ c is zero where x equals c; the smaller of it and x is zero there
    // and where x is.
    MARLIT_SSE2_OP Mask equal_or_zero(Block x, Block c) {
        return zeros_of(_mm_min_epu8(_mm_xor_si128(x, c), x));
    }
    // Where they differ the compare gives 0, and the smaller of it and x too.
    MARLIT_SSE2_OP Mask differ_or_zero(Block x, Block y) {
        return zeros_of(_mm_min_epu8(_mm_cmpeq_epi8(x, y), x));
    }
    MARLIT_POINTER_OPS(MARLIT_SSE2_OP)
    MARLIT_SSE2_OP Mask stops_at_unaligned(const uchar *a, const uchar *b) {
        return differ_or_zero(loadu(a), loadu(b));
    }
    MARLIT_SSE2_OP Mask stops_at_first_aligned(const uchar *a, const uchar *b) {
        return differ_or_zero(load(a), loadu(b));
    }
    MARLIT_SSE2_OP Mask unequal_at_unaligned(const uchar *a, const uchar *b) {
        return ~equal(loadu(a), loadu(b)) & 0xFFFF;
    }
};

#define MARLIT_AVX2_OP __attribute__((target("avx2,bmi,bmi2"))) MARLIT_WHOLE_BLOCKS static
struct Avx2 {
    static constexpr size_t kBytes = 32;
    static constexpr int kShift = 0;
    static constexpr bool kUnaligned = true;
    static constexpr bool kMasked = false;
    using Block = __m256i;
    using Mask = uint32_t;
    MARLIT_AVX2_OP Block load(const uchar *p) {
        return _mm256_load_si256(reinterpret_cast<const __m256i *>(p));
    }
    MARLIT_AVX2_OP Block loadu(const uchar *p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }
    MARLIT_AVX2_OP Block splat(uchar c) { return _mm256_set1_epi8(static_cast<char>(c)); }
    MARLIT_AVX2_OP Mask zero(Block x) {
        return static_cast<Mask>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_setzero_si256())));
    }
    MARLIT_AVX2_OP Mask equal(Block x, Block y) {
        return static_cast<Mask>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y)));
    }
    MARLIT_AVX2_OP Mask equal_or_zero(Block x, Block c) {
        return zero(_mm256_min_epu8(_mm256_xor_si256(x, c), x));
    }
    MARLIT_AVX2_OP Mask differ_or_zero(Block x, Block y) {
        return zero(_mm256_min_epu8(_mm256_cmpeq_epi8(x, y), x));
    }
    MARLIT_POINTER_OPS(MARLIT_AVX2_OP)
    MARLIT_AVX2_OP Mask stops_at_unaligned(const uchar *a, const uchar *b) {
        return differ_or_zero(loadu(a), loadu(b));
    }
    MARLIT_AVX2_OP Mask stops_at_first_aligned(const uchar *a, const uchar *b) {
        return differ_or_zero(load(a), loadu(b));
    }
};

#define MARLIT_AVX512_OP \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx2,bmi,bmi2"))) MARLIT_WHOLE_BLOCKS static
struct Avx512 {
    static constexpr size_t kBytes = 64;
    static constexpr int kShift = 0;
    static constexpr bool kUnaligned = true;
    static constexpr bool kMasked = true;
    using Block = __m512i;
    using Mask = uint64_t;
    MARLIT_AVX512_OP Block load(const uchar *p) { return _mm512_load_si512(p); }
    MARLIT_AVX512_OP Block loadu(const uchar *p) { return _mm512_loadu_si512(p); }
    MARLIT_AVX512_OP Block splat(uchar c) { return _mm512_set1_epi8(static_cast<char>(c)); }
    // The bits of the first n bytes (n up to 64).
    MARLIT_AVX512_OP Mask first_bytes(size_t n) {
#ifdef __x86_64__
        return _bzhi_u64(~Mask{0}, static_cast<unsigned>(n));
#else
        return n >= 64 ? ~Mask{0} : (Mask{1} << n) - 1;
#endif
    }
    MARLIT_AVX512_OP Mask zero(Block x) { return _mm512_testn_epi8_mask(x, x); }
    // Of the bytes `keep` selects in the block at p, those equal to c.
    MARLIT_AVX512_OP Mask hits_kept_at(const uchar *p, uchar c, Mask keep) {
        return _mm512_mask_cmpeq_epi8_mask(keep, load(p), splat(c));
    }
    MARLIT_AVX512_OP Mask equal(Block x, Block y) { return _mm512_cmpeq_epi8_mask(x, y); }
    MARLIT_AVX512_OP Mask equal_or_zero(Block x, Block c) {
        const Block m = _mm512_min_epu8(_mm512_xor_si512(x, c), x);
        return _mm512_testn_epi8_mask(m, m);
    }
    MARLIT_AVX512_OP Mask differ_or_zero(Block x, Block y) {
        return _mm512_cmpneq_epi8_mask(x, y) | _mm512_testn_epi8_mask(x, x);
    }
    MARLIT_POINTER_OPS(MARLIT_AVX512_OP)
    // Steps over bytes i to end of a and b, each up to the nearer end of the
    // two blocks that hold its first byte; the masked loads read only those
    // bytes, so no block is entered before the bytes ahead of it are known
    // equal. The first stop, or end with `stopped` clear.
    MARLIT_AVX512_OP size_t masked_prefix(const uchar *a, const uchar *b, size_t i, size_t end,
                                          bool &stopped) {
        stopped = true;
        while (i < end) {
            const size_t room_a = 64 - (address(a + i) & 63);
            const size_t room_b = 64 - (address(b + i) & 63);
            size_t room = room_a < room_b ? room_a : room_b;
            if (end - i < room) room = end - i;
            const Mask keep = room == 64 ? ~Mask{0} : (Mask{1} << room) - 1;
            const Block x = _mm512_maskz_loadu_epi8(keep, a + i);
            const Block y = _mm512_maskz_loadu_epi8(keep, b + i);
            const Mask stop =
                _mm512_mask_cmpneq_epi8_mask(keep, x, y) | _mm512_mask_testn_epi8_mask(keep, x, x);
            if (stop != 0) return i + static_cast<size_t>(__builtin_ctzll(stop));
            i += room;
        }
        stopped = false;
        return end;
    }
    // The compare kernel's work with masked loads: steps until a is aligned,
    // then each block of a against b's bytes in two parts, the rest of b's
    // block first and the start of its next block only once that part held
    // no stop; so no block of either string is entered before the walk gets
    // there. Steps again for the end of the count.
    MARLIT_AVX512_OP size_t masked_common_prefix(const uchar *a, const uchar *b, size_t limit) {
        bool stopped = false;
        // One step as far as both first blocks go: all of most short strings.
        const size_t room_a = 64 - (address(a) & 63);
        const size_t room_b = 64 - (address(b) & 63);
        size_t end = room_a < room_b ? room_a : room_b;
        size_t i = masked_prefix(a, b, 0, limit < end ? limit : end, stopped);
        if (stopped || i == limit) return i;
        end = i + ((64 - (address(a + i) & 63)) & 63);
        i = masked_prefix(a, b, i, limit < end ? limit : end, stopped);
        if (stopped || i == limit) return i;
        const size_t part = 64 - (address(b + i) & 63);
        const Mask first_part = part == 64 ? ~Mask{0} : (Mask{1} << part) - 1;
        const Mask second_part = ~first_part;
        for (;; i += 64) {
            // The count's end, when it comes within this block, in both parts.
            const Mask counted = limit - i >= 64 ? ~Mask{0} : (Mask{1} << (limit - i)) - 1;
            const Block x = load(a + i);
            const Mask ends = _mm512_testn_epi8_mask(x, x);
            const Mask first = first_part & counted;
            const Block y = _mm512_maskz_loadu_epi8(first, b + i);
            Mask stop = _mm512_mask_cmpneq_epi8_mask(first, x, y) | (ends & first);
            if (stop != 0) return i + static_cast<size_t>(__builtin_ctzll(stop));
            const Mask second = second_part & counted;
            if (second != 0) {
                const Block z = _mm512_maskz_loadu_epi8(second, b + i);
                stop = _mm512_mask_cmpneq_epi8_mask(second, x, z) | (ends & second);
                if (stop != 0) return i + static_cast<size_t>(__builtin_ctzll(stop));
            }
            if (limit - i <= 64) return limit;
        }
    }
    MARLIT_AVX512_OP Mask stops_at_unaligned(const uchar *a, const uchar *b) {
        return differ_or_zero(loadu(a), loadu(b));
    }
    MARLIT_AVX512_OP Mask stops_at_first_aligned(const uchar *a, const uchar *b) {
        return differ_or_zero(load(a), loadu(b));
    }
};

#define MARLIT_AVX512VBMI_OP __attribute__((target(MARLIT_VBMI_TARGET))) MARLIT_WHOLE_BLOCKS static
// VBMI's byte permute turns an aligned block of one string to the place of
// the other's, so the compare loads each block of each string once, aligned.
struct Avx512Vbmi : Avx512 {
    // The compare kernel: one masked step to the nearer of the two first
    // block ends. From there p is the string now aligned and q the other
    // (either, when both are), each block of p checked by block_stop; the
    // block where the count ends with the bytes past it left out.
    MARLIT_AVX512VBMI_OP size_t rotated_common_prefix(const uchar *a, const uchar *b,
                                                      size_t limit) {
        const size_t skip_a = address(a) & 63;
        const size_t skip_b = address(b) & 63;
        const size_t skip = skip_a > skip_b ? skip_a : skip_b;
        if (skip <= 32) return windows_common_prefix(a, b, limit, skip, skip_a + skip_b - skip);
        Mask keep = ~Mask{0} >> skip;
        if (limit < 64) keep &= (Mask{1} << limit) - 1;
        // In halves, as most strings end in the first.
        size_t stop = half_stop(a, b, static_cast<__mmask32>(keep));
        if (stop < 32) return stop;
        if (limit <= 32 && skip < 32) return limit;
        stop = half_stop(a + 32, b + 32, static_cast<__mmask32>(keep >> 32));
        if (stop < 32) return 32 + stop;
        const size_t i = 64 - skip;
        if (limit <= i) return limit;
        return rotated_blocks(a, b, limit, i);
    }
    // The walk on from byte i, where the string whose first block ends first
    // (p) is aligned: each block of p against q's window beside it.
    MARLIT_AVX512VBMI_OP size_t rotated_blocks(const uchar *a, const uchar *b, size_t limit,
                                               size_t i) {
        const size_t skip_a = address(a) & 63;
        const size_t skip_b = address(b) & 63;
        size_t stop = 0;
        const uchar *p = skip_a > skip_b ? a : b;
        const uchar *q = skip_a > skip_b ? b : a;
        const size_t off = address(q + i) & 63;
        Turn t{_mm512_add_epi8(load(kPlaces.data()), splat(static_cast<uchar>(off))),
               {},
               q + i - off,
               ~Mask{0} >> off};
        t.here = turned(t.places, load(t.block));
        for (; limit - i > 128; i += 128) {
            stop = block_stop<false>(p + i, t, ~Mask{0});
            if (stop < 64) [[unlikely]]
                return i + stop;
            stop = block_stop<false>(p + i + 64, t, ~Mask{0});
            if (stop < 64) [[unlikely]]
                return i + 64 + stop;
        }
        if (limit - i > 64) {
            stop = block_stop<false>(p + i, t, ~Mask{0});
            if (stop < 64) [[unlikely]]
                return i + stop;
            i += 64;
        }
        stop = block_stop<true>(p + i, t, ~Mask{0} >> (64 - (limit - i)));
        return stop < 64 ? i + stop : limit;
    }
    // Where both strings start in the first half of their blocks: windows of
    // 32 bytes at any address, plain loads that wait on nothing else, each
    // within blocks the walk has reached in both strings. Both first blocks
    // up to the nearer end (two windows), then, once the count reaches it,
    // the nearer's second block beside the farther's first (one window, the
    // ends lying at most 32 bytes apart), then, once the count reaches the
    // farther's second block, both second blocks to the nearer's end (two
    // windows); from the nearer's third block on, rotated_blocks. Windows
    // overlap bytes already found equal; a stop at or past the count gives
    // the count.
    // The larger and smaller skips come in worked out without a branch, which
    // would follow the alignments.
    MARLIT_AVX512VBMI_OP size_t windows_common_prefix(const uchar *a, const uchar *b, size_t limit,
                                                      size_t skip, size_t near) {
        const size_t end = 64 - skip;
        const size_t far = 64 - near;
        size_t stop = window_stop(a, b, 0);
        if (stop < 32) return stop < limit ? stop : limit;
        stop = window_stop(a, b, end - 32);
        if (stop < 32) return end - 32 + stop < limit ? end - 32 + stop : limit;
        if (limit < end) return limit;
        stop = window_stop(a, b, far - 32);
        if (stop < 32) return far - 32 + stop < limit ? far - 32 + stop : limit;
        if (limit < far) return limit;
        stop = window_stop(a, b, far);
        if (stop < 32) return far + stop < limit ? far + stop : limit;
        stop = window_stop(a, b, end + 32);
        if (stop < 32) return end + 32 + stop < limit ? end + 32 + stop : limit;
        if (limit <= end + 64) return limit;
        return rotated_blocks(a, b, limit, end + 64);
    }
    // The first stop among the 32 bytes of a and b from byte `from`, or 32.
    MARLIT_AVX512VBMI_OP size_t window_stop(const uchar *a, const uchar *b, size_t from) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + from));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + from));
        const uint32_t stop = _mm256_cmpneq_epi8_mask(x, y) | _mm256_testn_epi8_mask(x, x);
        return stop != 0 ? static_cast<size_t>(__builtin_ctz(stop)) : 32;
    }
    // q's current aligned block, turned by `places` to where p's block
    // starts, which holds its first `first` bytes in `here`.
    struct Turn {
        Block places;
        Block here;
        const uchar *block;
        Mask first;
    };
    // One aligned block of p at `at` against q's bytes beside it: first
    // t.here as far as it goes, then q's next block, loaded only when that
    // part held no stop. Bytes outside `counted` are left out. The first
    // stop, or 64 when there is none.
    template <bool kCounted>
    MARLIT_AVX512VBMI_OP size_t block_stop(const uchar *at, Turn &t, Mask counted) {
        const Block z = load(at);
        const Mask live = _mm512_mask_test_epi8_mask(counted, z, z);
        const Mask part = t.first & counted;
        Mask stop = ~_mm512_mask_cmpeq_epi8_mask(live, z, t.here) & part;
        if (stop != 0) [[unlikely]]
            return first_of(stop);
        if (kCounted && (~t.first & counted) == 0) return 64;
        t.block += 64;
        t.here = turned(t.places, load(t.block));
        stop = ~_mm512_mask_cmpeq_epi8_mask(live, z, t.here) & ~t.first & counted;
        if (stop != 0) [[unlikely]]
            return first_of(stop);
        return 64;
    }
    // The first stop among the bytes `keep` holds of 32 at a and b, or 32.
    MARLIT_AVX512VBMI_OP size_t half_stop(const uchar *a, const uchar *b, __mmask32 keep) {
        const __m256i x = _mm256_maskz_loadu_epi8(keep, a);
        const __m256i y = _mm256_maskz_loadu_epi8(keep, b);
        const __mmask32 stop =
            ~_mm256_mask_cmpeq_epi8_mask(_mm256_test_epi8_mask(x, x), x, y) & keep;
        return stop != 0 ? static_cast<size_t>(__builtin_ctz(stop)) : 32;
    }
    static size_t first_of(Mask m) { return static_cast<size_t>(__builtin_ctzll(m)); }
    // The plain permute leaves GCC 12 warning of an undefined source.
    MARLIT_AVX512VBMI_OP Block turned(Block places, Block x) {
        return _mm512_mask_permutexvar_epi8(x, ~Mask{0}, places, x);
    }
    // The places of a block's bytes; plus k, they turn it by k (the permute
    // reads only the low six bits).
    alignas(64) static constexpr std::array<uchar, 64> kPlaces = [] {
        std::array<uchar, 64> places{};
        for (size_t k = 0; k < places.size(); ++k) places[k] = static_cast<uchar>(k);
        return places;
    }();
};

// NOLINTEND(portability-simd-intrinsics)
#endif  // MARLIT_TEXT_X86

#ifdef MARLIT_TEXT_NEON

// NEON has no byte mask; narrowing each 16-bit lane by 4 bits leaves four bits
// per byte in one 64-bit value.
struct Neon {
    static constexpr size_t kBytes = 16;
    static constexpr int kShift = 2;
    static constexpr bool kUnaligned = true;
    static constexpr bool kMasked = false;
    using Block = uint8x16_t;
    using Mask = uint64_t;
    MARLIT_WHOLE_BLOCKS static Block load(const uchar *p) { return vld1q_u8(p); }
    MARLIT_WHOLE_BLOCKS static Block loadu(const uchar *p) { return vld1q_u8(p); }
    static Block splat(uchar c) { return vdupq_n_u8(c); }
    static Mask mask_of(Block flags) {
        const uint8x8_t narrowed = vshrn_n_u16(vreinterpretq_u16_u8(flags), 4);
        return vget_lane_u64(vreinterpret_u64_u8(narrowed), 0);
    }
    static Mask zero(Block x) { return mask_of(vceqzq_u8(x)); }
    static Mask equal(Block x, Block y) { return mask_of(vceqq_u8(x, y)); }
    static Mask equal_or_zero(Block x, Block c) {
        return mask_of(vorrq_u8(vceqq_u8(x, c), vceqzq_u8(x)));
    }
    static Mask differ_or_zero(Block x, Block y) {
        return mask_of(vceqzq_u8(vminq_u8(vceqq_u8(x, y), x)));
    }
    MARLIT_POINTER_OPS(MARLIT_WHOLE_BLOCKS static)
    MARLIT_WHOLE_BLOCKS static Mask stops_at_unaligned(const uchar *a, const uchar *b) {
        return differ_or_zero(loadu(a), loadu(b));
    }
    MARLIT_WHOLE_BLOCKS static Mask stops_at_first_aligned(const uchar *a, const uchar *b) {
        return differ_or_zero(load(a), loadu(b));
    }
    MARLIT_WHOLE_BLOCKS static Mask unequal_at(const uchar *a, const uchar *b) {
        return ~equal(vld1q_u8(a), vld1q_u8(b));
    }
};

#endif  // MARLIT_TEXT_NEON

// Positions in a mask of blocks of kind V.
template <class V>
struct Bits {
    using Mask = typename V::Mask;
    static size_t first(Mask m) {
        return static_cast<size_t>(__builtin_ctzll(static_cast<unsigned long long>(m))) >>
               V::kShift;
    }
    static size_t last(Mask m) {
        return static_cast<size_t>(63 - __builtin_clzll(static_cast<unsigned long long>(m))) >>
               V::kShift;
    }
    // Moves byte k down to byte 0 (k below kBytes).
    static Mask from(Mask m, size_t k) { return m >> (k << V::kShift); }
    // One bit per flagged byte, so that m &= m - 1 drops one byte.
    static Mask single(Mask m) {
        if constexpr (V::kShift == 2) return m & static_cast<Mask>(0x8888888888888888ULL);
        return m;
    }
    // Only the first k bytes.
    static Mask below(Mask m, size_t k) {
        if (k >= V::kBytes) return m;
        return m & ((Mask{1} << (k << V::kShift)) - 1);
    }
};

template <size_t kBytes>
const uchar *block_of(const uchar *p) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): rounding an address down
    return reinterpret_cast<const uchar *>(address(p) & ~(kBytes - 1));
}

// ---- Kernels ----

// Which bytes end a forward scan.
enum class Stop : uint8_t { zero, byte, byte_or_zero };

template <class V, Stop kStop>
MARLIT_WHOLE_BLOCKS typename V::Mask stops_in(const uchar *block, uchar c) {
    if constexpr (kStop == Stop::zero) return V::zeros_at(block);
    if constexpr (kStop == Stop::byte) return V::hits_at(block, c);
    if constexpr (kStop == Stop::byte_or_zero) return V::hits_or_zeros_at(block, c);
}

// The first byte that ends the scan among the n bytes at p (kNoLimit for a
// string, which a zero always ends), or null. Blocks are read one after the
// other, each only once those before it held no such byte.
template <class V, Stop kStop>
MARLIT_WHOLE_BLOCKS const uchar *find_first(const uchar *p, uchar c, size_t n) {
    using B = Bits<V>;
    constexpr size_t kW = V::kBytes;
    if (n == 0) return nullptr;
    const uchar *block = block_of<kW>(p);
    const auto skip = static_cast<size_t>(p - block);
    if constexpr (V::kMasked && kStop == Stop::byte) {
        // A count that ends in the first block: its bytes in one masked
        // compare.
        if (n <= kW - skip) {
            const typename V::Mask hits = V::hits_kept_at(block, c, V::first_bytes(n) << skip);
            return hits != 0 ? block + B::first(hits) : nullptr;
        }
    }
    typename V::Mask m = B::from(stops_in<V, kStop>(block, c), skip);
    if (n <= kW - skip) {
        m = B::below(m, n);
        return m != 0 ? p + B::first(m) : nullptr;
    }
    if (m != 0) return p + B::first(m);
    n -= kW - skip;
    for (block += kW; n > 4 * kW; block += 4 * kW, n -= 4 * kW) {
        m = stops_in<V, kStop>(block, c);
        if (m != 0) return block + B::first(m);
        m = stops_in<V, kStop>(block + kW, c);
        if (m != 0) return block + kW + B::first(m);
        m = stops_in<V, kStop>(block + 2 * kW, c);
        if (m != 0) return block + 2 * kW + B::first(m);
        m = stops_in<V, kStop>(block + 3 * kW, c);
        if (m != 0) return block + 3 * kW + B::first(m);
    }
    for (;; block += kW, n -= kW) {
        m = stops_in<V, kStop>(block, c);
        if (n <= kW) {
            m = B::below(m, n);
            return m != 0 ? block + B::first(m) : nullptr;
        }
        if (m != 0) return block + B::first(m);
    }
}

// The last byte equal to c (not zero) before the terminator of the string at
// p, or null. One pass forwards to the terminator: it reads what finding the
// terminator first and then walking back reads.
template <class V>
MARLIT_WHOLE_BLOCKS const uchar *find_last(const uchar *p, uchar c) {
    using B = Bits<V>;
    constexpr size_t kW = V::kBytes;
    const uchar *block = block_of<kW>(p);
    const auto skip = static_cast<size_t>(p - block);
    typename V::Mask end = B::from(V::zeros_at(block), skip);
    typename V::Mask hits = B::from(V::hits_at(block, c), skip);
    if (end != 0) {
        hits = B::below(hits, B::first(end));
        return hits != 0 ? p + B::last(hits) : nullptr;
    }
    // The last block with a hit (the first counted from p) and its hits,
    // the place in it found once, at the end.
    const uchar *last_block = p;
    typename V::Mask last_hits = hits;
    for (block += kW;; block += kW) {
        end = V::zeros_at(block);
        hits = V::hits_at(block, c);
        if (end != 0) {
            hits = B::below(hits, B::first(end));
            if (hits != 0) return block + B::last(hits);
            return last_hits != 0 ? last_block + B::last(last_hits) : nullptr;
        }
        if (hits != 0) {
            last_block = block;
            last_hits = hits;
        }
    }
}

// The same byte by byte, for what is left when fewer than a block remain.
inline size_t common_prefix_bytes(const uchar *a, const uchar *b, size_t i, size_t limit) {
    for (; i < limit; ++i) {
        if (a[i] != b[i] || a[i] == 0) return i;
    }
    return limit;
}

// How far a string is known to be readable: its aligned blocks read one
// after the other, each only once the one before held no terminator.
template <class V>
struct Reach {
    explicit Reach(const uchar *s) : start(s), next(block_of<V::kBytes>(s)), end(s) {}
    MARLIT_WHOLE_BLOCKS void extend() {
        typename V::Mask z = V::zeros_at(next);
        const uchar *from = next;
        if (from < start) {
            z = Bits<V>::from(z, static_cast<size_t>(start - from));
            from = start;
        }
        next += V::kBytes;
        if (z != 0) {
            end = from + Bits<V>::first(z) + 1;  // the terminator is readable too
            ended = true;
        } else {
            end = next;
        }
    }
    const uchar *start;
    const uchar *next;  // the next block to read
    const uchar *end;   // bytes before it are known readable
    bool ended = false;
};

inline bool starts_page(const uchar *p) { return (address(p) & 4095) == 0; }

// Windows of kind V (kBytes from any address) over bytes i to end of a and b,
// all known readable, the first from i and the last ending at end; a window
// may start before i, over bytes already found equal, but not before 0.
// Gives the first stop in i to end, or end when there is none; `done` says
// whether this window size applied.
template <class V>
MARLIT_WHOLE_BLOCKS size_t windows_prefix(const uchar *a, const uchar *b, size_t i, size_t end,
                                          bool &done) {
    constexpr size_t kW = V::kBytes;
    done = end >= kW;
    if (!done) return end;
    for (size_t at = i;; at += kW) {
        if (end - at < kW) at = end - kW;
        const typename V::Mask m = V::stops_at_unaligned(a + at, b + at);
        if (m != 0) return at + Bits<V>::first(m);
        if (at + kW == end) return end;
    }
}

// Bytes i to end of a and b, all known readable: the widest windows that fit
// between 0 and end, then single bytes.
template <class V>
MARLIT_WHOLE_BLOCKS size_t known_prefix(const uchar *a, const uchar *b, size_t i, size_t end) {
    if (i == end) return end;
    bool done = false;
    size_t stop = 0;
    if constexpr (V::kUnaligned) {
        stop = windows_prefix<V>(a, b, i, end, done);
        if (done) return stop;
    }
#ifdef MARLIT_TEXT_X86
    if constexpr (V::kBytes > 16) {
        stop = windows_prefix<Sse2>(a, b, i, end, done);
        if (done) return stop;
    }
#endif
    if constexpr (V::kUnaligned) {
        stop = windows_prefix<Words>(a, b, i, end, done);
        if (done) return stop;
    }
    return common_prefix_bytes(a, b, i, end);
}

// The first index below `limit` at which a and b differ or a ends; `limit`
// when there is none. A block of either is loaded only once the walk has
// reached a byte of it: every byte before that byte is known equal and no
// terminator.
template <class V>
MARLIT_WHOLE_BLOCKS size_t common_prefix(const uchar *a, const uchar *b, size_t limit) {
    using B = Bits<V>;
    constexpr size_t kW = V::kBytes;
    if constexpr (requires(const uchar *s) { V::rotated_common_prefix(s, s, limit); }) {
        return V::rotated_common_prefix(a, b, limit);
    } else if constexpr (V::kMasked) {
        return V::masked_common_prefix(a, b, limit);
    }
    if (((address(a) ^ address(b)) & (kW - 1)) == 0) {
        // Aligned alike: each block of a beside the block of b at the same
        // place. A terminator of b ends the scan, as a difference or as a's
        // own end, so no block past it is read.
        const auto skip = static_cast<size_t>(a - block_of<kW>(a));
        size_t i = 0;
        typename V::Mask m = B::from(V::stops_at(a - skip, b - skip), skip);
        for (size_t room = kW - skip;; room = kW) {
            if (limit - i <= room) {
                m = B::below(m, limit - i);
                return m != 0 ? i + B::first(m) : limit;
            }
            if (m != 0) return i + B::first(m);
            i += room;
            m = V::stops_at(a + i, b + i);
        }
    }
    if constexpr (!V::kUnaligned) {
        return common_prefix_bytes(a, b, 0, limit);
    } else {
        // Stretches of what is known readable of both, each ending where one
        // string's known bytes end; only then is that string's next block
        // read. Windows stay within the known bytes, none past a terminator.
        Reach<V> ra(a);
        Reach<V> rb(b);
        ra.extend();
        rb.extend();
        size_t i = 0;
        for (;;) {
            auto known = static_cast<size_t>(ra.end - a);
            if (static_cast<size_t>(rb.end - b) < known) known = static_cast<size_t>(rb.end - b);
            if (limit < known) known = limit;
            const size_t stop = known_prefix<V>(a, b, i, known);
            if (stop < known || known == limit) return stop;
            // Neither has ended before `known`, where one's block ends.
            i = known;
            if (static_cast<size_t>(ra.end - a) == i) ra.extend();
            if (static_cast<size_t>(rb.end - b) == i) rb.extend();
            if (i < kW || (address(a + i) & (kW - 1)) != 0 || rb.ended) continue;
            // a aligned, a block in: each block of a is loaded whole, its
            // terminator among the stops, in two parts. First b's block that
            // ends `part` bytes into it, against a's bytes beside it; only
            // when that held no stop is b's next block read, and the window
            // of b beside a's block taken. Where a terminator would leave a
            // window reading past it, stretches again.
            const size_t part = static_cast<size_t>(rb.end - b) - i;
            const size_t back = kW - part;
            for (const uchar *block = rb.next - kW; limit - i >= kW; i += kW, block += kW) {
                const typename V::Mask z = V::zeros_at(a + i);
                if (z != 0 && B::first(z) < part) break;
                typename V::Mask m = V::stops_at_first_aligned(block, a + i - back);
                if (m != 0) return i - back + B::first(m);
                const typename V::Mask end = V::zeros_at(block + kW);
                if (end != 0 && B::first(end) + 1 < back) break;
                m = V::stops_at_first_aligned(a + i, b + i);
                if (m != 0) return i + B::first(m);
            }
            rb = Reach<V>(b + i);
            rb.extend();
            ra = Reach<V>(a + i);
            ra.extend();
        }
    }
}

// ---- Two strings walked side by side by a rule ----
//
// The compares whose characters are not single bytes as they stand: wide
// units, or bytes compared after folding. A Rule gives
//   kUnit: the bytes of one character (1 or 2);
//   ends_at<K>(p): in the aligned block of kind K at p, the first byte of
//     each terminator;
//   stops_at<K>(a, b): in the aligned blocks at a and b, the first byte of
//     each character at which the walk stops, because they differ there or
//     a's ends; stops_at_unaligned<K>(a, b) the same at any addresses, and
//     stops_at_first_aligned<K>(a, b) with a aligned;
//   masked_prefix(a, b, i, end, stopped), for the kinds with masked loads:
//     the first stop in bytes i to end, each step within the blocks that
//     hold its first byte, or end with stopped clear;
//   stops_at(a, b, i): the same for the character at byte i.
// Like the kinds' own operations they take addresses, never vectors.
// Both strings start at a multiple of kUnit, so no character straddles two
// blocks.

// How far a string is known to be readable, as Reach, with the terminator
// told by the rule.
template <class V, class Rule>
struct RuleReach {
    explicit RuleReach(const uchar *s) : start(s), next(block_of<V::kBytes>(s)), end(s) {}
    MARLIT_WHOLE_BLOCKS void extend() {
        typename V::Mask z = Rule::template ends_at<V>(next);
        const uchar *from = next;
        if (from < start) {
            z = Bits<V>::from(z, static_cast<size_t>(start - from));
            from = start;
        }
        next += V::kBytes;
        if (z != 0) {
            end = from + Bits<V>::first(z) + Rule::kUnit;
            ended = true;
        } else {
            end = next;
        }
    }
    const uchar *start;
    const uchar *next;
    const uchar *end;
    bool ended = false;
};

// Windows of kind K from byte i of a and b, the last ending at `end`; all
// of them lie in bytes known readable, i at least one window from byte 0.
template <class K, class Rule>
MARLIT_WHOLE_BLOCKS size_t windows_by(const uchar *a, const uchar *b, size_t i, size_t end) {
    for (;; i += K::kBytes) {
        const size_t at = end - i < K::kBytes ? end - K::kBytes : i;
        const typename K::Mask m = Rule::template stops_at_unaligned<K>(a + at, b + at);
        if (m != 0) return at + Bits<K>::first(m);
        if (at + K::kBytes == end) return end;
    }
}

// Bytes i to i + r, all known readable, r below a block of kind V.
template <class V, class Rule>
MARLIT_WHOLE_BLOCKS size_t short_prefix_by(const uchar *a, const uchar *b, size_t i, size_t r) {
    const size_t end = i + r;
#ifdef MARLIT_TEXT_X86
    // Any vector version may use SSE2's windows; the word version may not.
    if constexpr (!std::is_same_v<V, Words>) {
        if (r >= 16) return windows_by<Sse2, Rule>(a, b, i, end);
    }
#endif
    if (r >= kWordBytes) return windows_by<Words, Rule>(a, b, i, end);
    for (; i < end; i += Rule::kUnit) {
        if (Rule::stops_at(a, b, i)) return i;
    }
    return end;
}

// The first byte offset below `limit` at which the rule stops the walk over
// a and b; `limit` when there is none. Reads as common_prefix does.
template <class V, class Rule>
MARLIT_WHOLE_BLOCKS size_t common_prefix_by(const uchar *a, const uchar *b, size_t limit) {
    using B = Bits<V>;
    constexpr size_t kW = V::kBytes;
    if (((address(a) ^ address(b)) & (kW - 1)) == 0) {
        auto skip = static_cast<size_t>(a - block_of<kW>(a));
        size_t i = 0;
        if constexpr (std::is_same_v<V, Words>) {
            // Word arithmetic carries from the bytes before the strings into
            // theirs, as valgrind sees it, so those are walked one at a time.
            if (skip != 0) {
                for (; i < kW - skip; i += Rule::kUnit) {
                    if (i >= limit) return limit;
                    if (Rule::stops_at(a, b, i)) return i;
                }
                if (i >= limit) return limit;
                skip = 0;
            }
        }
        typename V::Mask m = B::from(Rule::template stops_at<V>(a + i - skip, b + i - skip), skip);
        for (size_t room = kW - skip;; room = kW) {
            if (limit - i <= room) {
                m = B::below(m, limit - i);
                return m != 0 ? i + B::first(m) : limit;
            }
            if (m != 0) return i + B::first(m);
            i += room;
            m = Rule::template stops_at<V>(a + i, b + i);
        }
    }
    size_t i = 0;
    if constexpr (V::kMasked) {
        // Short strings and the start of long ones: masked steps, which need
        // no reach and no tail.
        constexpr size_t kMaskedHead = 192;
        bool stopped = false;
        i = Rule::masked_prefix(a, b, 0, limit < kMaskedHead ? limit : kMaskedHead, stopped);
        if (stopped || i == limit) return i;
    }
    RuleReach<V, Rule> ra(a + i);
    RuleReach<V, Rule> rb(b + i);
    for (;;) {
        const size_t want = limit - i < kW ? limit : i + kW;
        while (!ra.ended && static_cast<size_t>(ra.end - a) < want &&
               (!starts_page(ra.next) || ra.next <= a + i))
            ra.extend();
        while (!rb.ended && static_cast<size_t>(rb.end - b) < want &&
               (!starts_page(rb.next) || rb.next <= b + i))
            rb.extend();
        size_t known = static_cast<size_t>(ra.end - a);
        if (static_cast<size_t>(rb.end - b) < known) known = static_cast<size_t>(rb.end - b);
        if (limit < known) known = limit;
        if (!V::kUnaligned || known - i < kW) {
            const size_t stop = short_prefix_by<V, Rule>(a, b, i, known - i);
            if (stop < known || known == limit) return stop;
            i = known;
            continue;
        }
        const typename V::Mask m = Rule::template stops_at_unaligned<V>(a + i, b + i);
        if (m != 0) return i + B::first(m);
        i += kW - static_cast<size_t>(address(a + i) & (kW - 1));
        // a aligned: its blocks are loaded whole, its terminator among the
        // stops, so only b's reach needs to be one block ahead.
        for (;;) {
            if (static_cast<size_t>(rb.end - b) < i + kW && !rb.ended &&
                (!starts_page(rb.next) || rb.next <= b + i))
                rb.extend();
            if (static_cast<size_t>(rb.end - b) < i + kW || limit - i < kW) break;
            const typename V::Mask s = Rule::template stops_at_first_aligned<V>(a + i, b + i);
            if (s != 0) return i + B::first(s);
            i += kW;
        }
        // Less than a block of b or of the count ahead: a's terminator in its
        // block bounds what of a is known readable.
        known = static_cast<size_t>(rb.end - b);
        if (limit < known) known = limit;
        if (known > i) {
            const typename V::Mask z = Rule::template ends_at<V>(a + i);
            if (z != 0 && i + B::first(z) + Rule::kUnit < known)
                known = i + B::first(z) + Rule::kUnit;
        }
        const size_t stop = short_prefix_by<V, Rule>(a, b, i, known - i);
        if (stop < known || known == limit) return stop;
        i = known;
        ra = RuleReach<V, Rule>(a + i);
    }
}

#ifdef MARLIT_TEXT_X86
// NOLINTBEGIN(portability-simd-intrinsics): the x86 version of the rule walk

// Lane operations for characters of kUnit bytes (1 or 2), with masks of one
// bit per character.
template <size_t kUnit>
struct RuleLanes {
    using Mask = std::conditional_t<kUnit == 1, uint64_t, uint32_t>;
    MARLIT_AVX512_OP Mask below(size_t n) {
        if constexpr (kUnit == 1) {
#ifdef __x86_64__
            return _bzhi_u64(~Mask{0}, static_cast<unsigned>(n));
#else
            return n >= 64 ? ~Mask{0} : (Mask{1} << n) - 1;  // no 64-bit bzhi
#endif
        } else {
            return _bzhi_u32(~Mask{0}, static_cast<unsigned>(n));
        }
    }
    // Lanes of `keep` where x is not zero.
    MARLIT_AVX512_OP Mask nonzero(Mask keep, __m512i x) {
        if constexpr (kUnit == 1) {
            return _mm512_mask_test_epi8_mask(keep, x, x);
        } else {
            return _mm512_mask_test_epi16_mask(keep, x, x);
        }
    }
    MARLIT_AVX512_OP Mask equal(Mask keep, __m512i x, __m512i y) {
        if constexpr (kUnit == 1) {
            return _mm512_mask_cmpeq_epi8_mask(keep, x, y);
        } else {
            return _mm512_mask_cmpeq_epi16_mask(keep, x, y);
        }
    }
    // Lanes of `keep` where x is not zero and equals y.
    MARLIT_AVX512_OP Mask going_on(Mask keep, __m512i x, __m512i y) {
        return equal(nonzero(keep, x), x, y);
    }
};

// Bytes of a block picked by `at`; in the masked form, as the plain one leaves
// GCC seeing an undefined input.
__attribute__((target(MARLIT_VBMI_TARGET))) inline __m512i vbmi_window(__m512i at, __m512i block) {
    return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, at, block);
}

// The walk of a and b by the rule for the VBMI versions: the rule's result
// at the first stop below `limit`, or at limit. Only aligned blocks are
// loaded. Of the two strings, p is the one whose first block ends first;
// each block of p is set against the window of q at the same place, built by
// a byte permute from the block of q that the window starts in (for p's
// first block, the part before q's start stays out) and the next, which is
// loaded only once the part of the window before it held no stop. So each
// block of either string is loaded once, and only once the walk gets there.
// The rule is symmetric: where the characters are equal, a ends just where
// b does.
template <class Rule>
MARLIT_AVX512VBMI_VERSION int32_t vbmi_compare(const uchar *a, const uchar *b, size_t limit) {
    using L = RuleLanes<Rule::kUnit>;
    using Mask = typename L::Mask;
    const size_t skip_a = address(a) & 63;
    const size_t skip_b = address(b) & 63;
    const bool a_first = skip_a >= skip_b;
    const uchar *p = a_first ? a : b;
    const uchar *q = a_first ? b : a;
    const size_t skip = a_first ? skip_a : skip_b;
    // Where q's blocks start in p's, and so the part of each window in the
    // block of q before the one at the same place.
    const size_t part = skip - (a_first ? skip_b : skip_a);
    // Byte k of a window is byte k - part (mod 64) of its block of q.
    const __m512i at = _mm512_sub_epi8(
        _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45,
                        44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26,
                        25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6,
                        5, 4, 3, 2, 1, 0),
        _mm512_set1_epi8(static_cast<char>(part)));
    const Mask before = L::below(part / Rule::kUnit);
    const Mask after = ~before;
    // Byte offset i in the strings is byte i + skip of p's blocks from p - skip.
    const auto stop_at = [a, b, skip](size_t block, Mask stop) {
        return Rule::result(
            a, b, block + Rule::kUnit * static_cast<size_t>(__builtin_ctzll(stop)) - skip);
    };
    const uchar *next = q + part - skip;
    __m512i y = Rule::prepared(_mm512_load_si512(next));
    {
        const size_t room = 64 - skip;
        Mask keep = ~L::below(skip / Rule::kUnit);
        if (limit < room) keep &= L::below((limit + skip) / Rule::kUnit);
        const __m512i x = Rule::prepared(_mm512_load_si512(p - skip));
        const Mask stop = keep & ~L::going_on(keep, x, vbmi_window(at, y));
        if (stop != 0) return stop_at(0, stop);
        if (limit <= room) return Rule::result(a, b, limit);
    }
    size_t i = 64 - skip;  // p + i is aligned
    for (; limit - i >= 64; i += 64) {
        const __m512i x = Rule::prepared(_mm512_load_si512(p + i));
        const Mask going = L::nonzero(~Mask{0}, x);
        Mask stop = before & ~L::equal(going, x, vbmi_window(at, y));
        if (stop != 0) return stop_at(i + skip, stop);
        next += 64;
        y = Rule::prepared(_mm512_load_si512(next));
        stop = after & ~L::equal(going, x, vbmi_window(at, y));
        if (stop != 0) return stop_at(i + skip, stop);
    }
    if (i == limit) return Rule::result(a, b, limit);
    // Less than a block of the count left: the same within it, q's next
    // block only when the count goes into it.
    const Mask keep = L::below((limit - i) / Rule::kUnit);
    const __m512i x = Rule::prepared(_mm512_load_si512(p + i));
    Mask stop = keep & before & ~L::going_on(keep & before, x, vbmi_window(at, y));
    if (stop != 0) return stop_at(i + skip, stop);
    if (limit - i <= part) return Rule::result(a, b, limit);
    y = Rule::prepared(_mm512_load_si512(next + 64));
    stop = keep & after & ~L::going_on(keep & after, x, vbmi_window(at, y));
    return stop != 0 ? stop_at(i + skip, stop) : Rule::result(a, b, limit);
}

// NOLINTEND(portability-simd-intrinsics)
#endif  // MARLIT_TEXT_X86

#pragma GCC diagnostic pop

// ---- The routines that have versions ----

// Version tables: for a routine r with entry points r_Avx512, r_Avx2, r_Sse2,
// r_Neon and r_Words, those this target builds, fastest first.
#if defined(MARLIT_TEXT_X86)
#define MARLIT_VECTOR_VERSIONS(r)                                       \
    {"avx512", Isa::avx512, r##_Avx512}, {"avx2", Isa::avx2, r##_Avx2}, \
        {"sse2", Isa::sse2, r##_Sse2},
#elif defined(MARLIT_TEXT_NEON)
#define MARLIT_VECTOR_VERSIONS(r) {"neon", Isa::neon, r##_Neon},
#else
#define MARLIT_VECTOR_VERSIONS(r)
#endif
// NOLINTBEGIN(bugprone-macro-parentheses): Fn is a type
#define MARLIT_VERSIONS_OF(Fn, r) \
    std::to_array<Version<Fn>>({MARLIT_VECTOR_VERSIONS(r){"words", Isa::words, r##_Words}})
// The same with a version for VBMI first, for the routines that gain from it
// (entry point r_Avx512Vbmi).
#if defined(MARLIT_TEXT_X86)
#define MARLIT_VBMI_VERSIONS_OF(Fn, r)                                           \
    std::to_array<Version<Fn>>({{"avx512vbmi", Isa::avx512vbmi, r##_Avx512Vbmi}, \
                                MARLIT_VECTOR_VERSIONS(r){"words", Isa::words, r##_Words}})
#else
#define MARLIT_VBMI_VERSIONS_OF(Fn, r) MARLIT_VERSIONS_OF(Fn, r)
#endif
// NOLINTEND(bugprone-macro-parentheses)

// Stamps out one routine's entry points: MARLIT_ENTRY_POINTS(STAMP), where
// STAMP(V, attributes) defines the version for block kind V.
#if defined(MARLIT_TEXT_X86)
#define MARLIT_ENTRY_POINTS(stamp)                                      \
    stamp(Words, MARLIT_WORDS_VERSION) stamp(Sse2, MARLIT_SSE2_VERSION) \
        stamp(Avx2, MARLIT_AVX2_VERSION) stamp(Avx512, MARLIT_AVX512_VERSION)
#elif defined(MARLIT_TEXT_NEON)
#define MARLIT_ENTRY_POINTS(stamp) \
    stamp(Words, MARLIT_WORDS_VERSION) stamp(Neon, MARLIT_NEON_VERSION)
#else
#define MARLIT_ENTRY_POINTS(stamp) stamp(Words, MARLIT_WORDS_VERSION)
#endif

// Each takes and gives what its export does, with counts widened to size_t
// and characters narrowed to their low eight bits.
using LengthFn = size_t (*)(const char *s);
using FindFn = const char *(*)(const char *s, uchar c);
using CompareFn = int32_t (*)(const char *a, const char *b);
using BoundedCompareFn = int32_t (*)(const char *a, const char *b, size_t n);
using SearchFn = const char *(*)(const char *haystack, const char *needle);
using BlockFindFn = const void *(*)(const void *s, uchar c, size_t n);
using BlockCompareFn = int32_t (*)(const void *a, const void *b, size_t n);
using SpanFn = size_t (*)(const char *s, const char *control);
using WideLengthFn = uint32_t (*)(const uint16_t *s);  // the export's, so it calls it last
using WideBoundedLengthFn = size_t (*)(const uint16_t *s, size_t n);
using WideFindFn = const uint16_t *(*)(const uint16_t *s, uint16_t c);
using WideCompareFn = int32_t (*)(const uint16_t *a, const uint16_t *b);

extern constinit Versions<LengthFn> strlen_versions;
extern constinit Versions<FindFn> strchr_versions;
extern constinit Versions<FindFn> strrchr_versions;
extern constinit Versions<CompareFn> strcmp_versions;
extern constinit Versions<BoundedCompareFn> strncmp_versions;
extern constinit Versions<SearchFn> strstr_versions;
extern constinit Versions<BlockFindFn> memchr_versions;
extern constinit Versions<BlockCompareFn> memcmp_versions;
extern constinit Versions<SpanFn> strspn_versions;
extern constinit Versions<SpanFn> strcspn_versions;
extern constinit Versions<WideLengthFn> wcslen_versions;
extern constinit Versions<WideBoundedLengthFn> wcsnlen_versions;
extern constinit Versions<WideFindFn> wcschr_versions;
extern constinit Versions<WideCompareFn> wcscmp_versions;
extern constinit Versions<CompareFn> stricmp_versions;
extern constinit Versions<BoundedCompareFn> strnicmp_versions;

// Moves and fills: up to 256 bytes each read before any is written, longer
// ones by the host's memmove and memset, so correct whatever the overlap.
using MoveFn = void *(*)(void *dst, const void *src, size_t n);  // each gives dst
using FillFn = void *(*)(void *dst, uchar c, size_t n);
extern constinit Versions<MoveFn> short_moves;
extern constinit Versions<FillFn> short_fills;

// The block moves and fills behind memmove and memset (and the string
// copies): correct whatever the overlap.
void move_bytes(void *dst, const void *src, size_t n);
void fill_bytes(void *dst, uchar c, size_t n);

// ---- Copies: a measured string put in place ----
//
// The string copies measure their source first and then write: bytes 0 to
// len of the source go to the destination as memmove moves them (every byte
// read before any that overlaps it is written), then zeros up to n. The
// stores write exactly those n bytes.

using CopyFn = char *(*)(char *dst, const char *src);  // each gives dst
using BoundedCopyFn = char *(*)(char *dst, const char *src, size_t n);
using WideCopyFn = uint16_t *(*)(uint16_t *dst, const uint16_t *src);
using WideBoundedCopyFn = uint16_t *(*)(uint16_t *dst, const uint16_t *src, size_t n);

extern constinit Versions<CopyFn> strcpy_versions;
extern constinit Versions<CopyFn> strcat_versions;
extern constinit Versions<BoundedCopyFn> strncpy_versions;
extern constinit Versions<BoundedCopyFn> strncat_versions;
extern constinit Versions<WideCopyFn> wcscpy_versions;
extern constinit Versions<WideBoundedCopyFn> wcsncpy_versions;

#ifdef MARLIT_TEXT_X86
// NOLINTBEGIN(portability-simd-intrinsics): the AVX-512 stores
#define MARLIT_AVX512_COPY \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx2,bmi,bmi2"))) MARLIT_WHOLE_BLOCKS inline

MARLIT_AVX512_COPY void put64(uchar *d, __m512i v) { _mm512_storeu_si512(d, v); }

// Zeros in exactly the n bytes at d, n from sizeof(T) to twice that, as two
// pieces from the ends.
template <typename T>
MARLIT_AVX512_COPY void zero_ends(uchar *d, size_t n) {
    const T zero{};
    __builtin_memcpy(d, &zero, sizeof zero);
    __builtin_memcpy(d + n - sizeof zero, &zero, sizeof zero);
}

// Zeros in exactly the n bytes at d, in whole stores from both ends.
MARLIT_AVX512_COPY void zeros_masked(uchar *d, size_t n) {
    const __m512i z = _mm512_setzero_si512();
    if (n <= 64) {
        // Whole stores, as masked ones cost more here.
        if (n >= 32) return zero_ends<__m256i>(d, n);
        if (n >= 16) return zero_ends<__m128i>(d, n);
        if (n >= 8) return zero_ends<uint64_t>(d, n);
        if (n >= 4) return zero_ends<uint32_t>(d, n);
        if (n >= 2) return zero_ends<uint16_t>(d, n);
        if (n == 1) *d = 0;
    } else if (n <= 128) {
        put64(d, z);
        put64(d + n - 64, z);
    } else if (n <= 256) {
        put64(d, z);
        put64(d + 64, z);
        put64(d + n - 128, z);
        put64(d + n - 64, z);
    } else {
        fill_bytes(d, 0, n);
    }
}

// n bytes, from sizeof(T) to twice that, in two pieces from the ends, both
// read before either is written; the pieces lie within the n bytes.
template <typename T>
MARLIT_AVX512_COPY void move_ends(uchar *d, const uchar *s, size_t n) {
    T head;
    T tail;
    __builtin_memcpy(&head, s, sizeof head);
    __builtin_memcpy(&tail, s + n - sizeof tail, sizeof tail);
    __builtin_memcpy(d, &head, sizeof head);
    __builtin_memcpy(d + n - sizeof tail, &tail, sizeof tail);
}

// n bytes from s to d as memmove moves them, every load within them: up to
// 256 bytes all loaded before the first store (whole stores beat masked
// ones here), blocks apart in one forward pass with aligned stores.
MARLIT_AVX512_COPY void move_masked(uchar *d, const uchar *s, size_t n) {
    if (n <= 64) {
        if (n >= 32) return move_ends<__m256i>(d, s, n);
        if (n >= 16) return move_ends<__m128i>(d, s, n);
        if (n >= 8) return move_ends<uint64_t>(d, s, n);
        if (n >= 4) return move_ends<uint32_t>(d, s, n);
        if (n >= 2) return move_ends<uint16_t>(d, s, n);
        if (n == 1) *d = *s;
        return;
    }
    if (n <= 128) return move_ends<__m512i>(d, s, n);
    if (n <= 256) {
        const __m512i h0 = _mm512_loadu_si512(s);
        const __m512i h1 = _mm512_loadu_si512(s + 64);
        const __m512i t1 = _mm512_loadu_si512(s + n - 128);
        const __m512i t0 = _mm512_loadu_si512(s + n - 64);
        put64(d, h0);
        put64(d + 64, h1);
        put64(d + n - 128, t1);
        put64(d + n - 64, t0);
        return;
    }
    if (address(d) - address(s) >= n && address(s) - address(d) >= n) {
        const __m512i h = _mm512_loadu_si512(s);
        const __m512i t = _mm512_loadu_si512(s + n - 64);
        put64(d, h);
        size_t i = 64 - (address(d) & 63);
        for (; i + 128 < n; i += 128) {
            const __m512i a = _mm512_loadu_si512(s + i);
            const __m512i b = _mm512_loadu_si512(s + i + 64);
            _mm512_store_si512(d + i, a);
            _mm512_store_si512(d + i + 64, b);
        }
        if (i + 64 < n) _mm512_store_si512(d + i, _mm512_loadu_si512(s + i));
        put64(d + n - 64, t);
        return;
    }
    move_bytes(d, s, n);
}

// len bytes from s to d, then zeros to n. Masked loads read only bytes
// below len.
MARLIT_AVX512_COPY void put_masked(uchar *d, const uchar *s, size_t len, size_t n) {
    if (n <= 64) {
        // The masked-off bytes load as zeros: the fill comes with the copy.
        const __m512i v = _mm512_maskz_loadu_epi8(Avx512::first_bytes(len), s);
        _mm512_mask_storeu_epi8(d, Avx512::first_bytes(n), v);
        return;
    }
    if (len <= 64) {
        put64(d, _mm512_maskz_loadu_epi8(Avx512::first_bytes(len), s));
        zeros_masked(d + 64, n - 64);
        return;
    }
    move_masked(d, s, len);
    zeros_masked(d + len, n - len);
}
// NOLINTEND(portability-simd-intrinsics)
#endif  // MARLIT_TEXT_X86

// Bytes 0 to len of s to d as memmove moves them, then zeros to n.
template <class V>
MARLIT_WHOLE_BLOCKS void put_padded(uchar *d, const uchar *s, size_t len, size_t n) {
#ifdef MARLIT_TEXT_X86
    if constexpr (V::kMasked) return put_masked(d, s, len, n);
#endif
    move_bytes(d, s, len);
    fill_bytes(d + len, 0, n - len);
}

#ifdef MARLIT_TEXT_X86
// The terminators among the units of a block, one bit per unit.
template <size_t kUnit>
MARLIT_AVX512_COPY uint64_t zero_units(__m512i x) {
    if constexpr (kUnit == 1) return _mm512_testn_epi8_mask(x, x);
    return _mm512_testn_epi16_mask(x, x);
}

// The bytes before the terminator of the string at s, its units kUnit bytes
// and s a multiple of kUnit: its aligned blocks one after the other, each
// once the one before held no terminator.
template <size_t kUnit>
MARLIT_AVX512_COPY size_t measure_string(const uchar *s) {
    const uchar *block = block_of<64>(s);
    const auto skip = static_cast<size_t>(s - block);
    uint64_t z = zero_units<kUnit>(_mm512_load_si512(block)) >> (skip / kUnit);
    if (z != 0) return kUnit * static_cast<size_t>(__builtin_ctzll(z));
    for (size_t off = 64 - skip;; off += 64) {
        z = zero_units<kUnit>(_mm512_load_si512(s + off));
        if (z != 0) return off + kUnit * static_cast<size_t>(__builtin_ctzll(z));
    }
}

// The same within the first n bytes (a multiple of kUnit), n when none of
// them ends the string: a block is loaded only when it holds one of them.
template <size_t kUnit>
MARLIT_AVX512_COPY size_t measure_bounded(const uchar *s, size_t n) {
    if (n == 0) return 0;
    const uchar *block = block_of<64>(s);
    const auto skip = static_cast<size_t>(s - block);
    uint64_t z = zero_units<kUnit>(_mm512_load_si512(block)) >> (skip / kUnit);
    size_t at = 0;  // where the units of z start
    for (size_t next = 64 - skip;; next += 64) {
        if (z != 0) {
            at += kUnit * static_cast<size_t>(__builtin_ctzll(z));
            return at < n ? at : n;
        }
        if (n <= next) return n;
        at = next;
        z = zero_units<kUnit>(_mm512_load_si512(s + next));
    }
}

// The string at s, its units kUnit bytes and s a multiple of kUnit, copied
// to d with its terminator as memmove copies it; gives the bytes copied. Its
// aligned blocks are loaded one after the other, each once the one before
// held no terminator. Strings in one or two blocks are then copied whole.
// Longer ones copied downwards go in one pass, each block stored from the
// register as soon as it is loaded: a store then reaches no byte of s above
// the block just loaded. Upwards, they are measured first. With
// kFrontToBack, a destination inside the string's units (where a
// front-to-back copy would reread what it wrote) gets nothing, and 0 is
// given.
template <size_t kUnit, bool kFrontToBack>
MARLIT_AVX512_COPY size_t copy_string_masked(uchar *d, const uchar *s) {
    const uchar *block = block_of<64>(s);
    const auto skip = static_cast<size_t>(s - block);
    const auto rereads = [d, s](size_t end) {
        // d above s and below s + end, in one unsigned compare.
        return kFrontToBack && address(d) - address(s) - 1 < end - 1;
    };
    uint64_t z = zero_units<kUnit>(_mm512_load_si512(block)) >> (skip / kUnit);
    size_t end = 0;
    if (z != 0) {
        end = kUnit * (static_cast<size_t>(__builtin_ctzll(z)) + 1);
    } else {
        const __m512i x1 = _mm512_load_si512(block + 64);
        z = zero_units<kUnit>(x1);
        if (z != 0) {
            end = 64 - skip + kUnit * (static_cast<size_t>(__builtin_ctzll(z)) + 1);
        } else if (address(d) <= address(s)) {
            // The destination's byte matching the source block's first.
            // NOLINTNEXTLINE(performance-no-int-to-ptr): d moved back by skip
            auto *at = reinterpret_cast<uchar *>(address(d) - skip);
            put64(d, _mm512_loadu_si512(s));
            put64(at + 64, x1);
            for (size_t off = 128;; off += 64) {
                const __m512i x = _mm512_load_si512(block + off);
                const uint64_t ends = zero_units<kUnit>(x);
                if (ends != 0) {
                    // From the register: the stores so far may have reached
                    // these bytes of s.
                    const size_t tail = kUnit * (static_cast<size_t>(__builtin_ctzll(ends)) + 1);
                    _mm512_mask_storeu_epi8(at + off, Avx512::first_bytes(tail), x);
                    return off - skip + tail;
                }
                put64(at + off, x);
            }
        } else {
            end = 128 - skip + measure_string<kUnit>(block + 128) + kUnit;
        }
    }
    if (rereads(end)) return 0;
    move_masked(d, s, end);
    return end;
}
#endif

// A string: its len bytes before the terminator, the terminator's zeros
// ending at `end`, all copied.
template <class V>
MARLIT_WHOLE_BLOCKS void put_string(uchar *d, const uchar *s, size_t len, size_t end) {
#ifdef MARLIT_TEXT_X86
    if constexpr (V::kMasked) return move_masked(d, s, end);
#endif
    static_cast<void>(len);
    move_bytes(d, s, end);
}

}  // namespace marlit::text

#endif  // MARLIT_TEXT_TEXT_H
