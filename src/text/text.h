// Helpers shared by the string and memory routines.
//
// The scans read as if one byte at a time. An aligned load (8, 16, 32 or 64
// bytes) never crosses a page, so reading the rest of the aligned block that
// holds a byte the one-byte walk reads cannot fault or change a result; an
// aligned block lying wholly past the terminator, the match or the count is
// never loaded. Each routine's version is chosen once, from the processor.
#ifndef MARLIT_TEXT_TEXT_H
#define MARLIT_TEXT_TEXT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#if defined(__x86_64__) || defined(__i386__)
#define MARLIT_TEXT_X86 1
#endif
#if defined(__aarch64__)
#define MARLIT_TEXT_NEON 1
#endif

// Code that reads whole aligned blocks around the bytes it was given: the
// sanitizers would take the rest of such a block for a stray read.
#if defined(__clang__) || __GNUC__ >= 8
#define MARLIT_WHOLE_BLOCKS __attribute__((no_sanitize("address", "thread")))
#else
#define MARLIT_WHOLE_BLOCKS
#endif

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

// The aligned word that holds p.
inline word aligned_word(const uchar *p) {
    return *reinterpret_cast<const word *>(address(p) & ~(kWordBytes - 1));
}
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
enum class Isa : uint8_t { words, sse2, avx2, avx512, neon };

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
    constexpr explicit Versions(const Version<Fn> (&all)[N]) : all_(all, N) {}

    Fn use() const {
        Fn run = chosen_.load(std::memory_order_relaxed);
        if (run == nullptr) {
            run = runnable().front().run;
            chosen_.store(run, std::memory_order_relaxed);
        }
        return run;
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
    std::span<const Version<Fn>> all_;
    mutable std::atomic<Fn> chosen_{nullptr};
};

// ---- The routines that have versions ----

// Each takes and gives what its export does, with counts widened to size_t.
using BlockCompareFn = int32_t (*)(const void *a, const void *b, size_t n);

extern constinit Versions<BlockCompareFn> memcmp_versions;

}  // namespace marlit::text

#endif  // MARLIT_TEXT_TEXT_H
