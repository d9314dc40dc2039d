// The library's string and memory routines against the host C library, in
// one run, with the time ratio (library / host) printed at the end.
//
// Each iteration calls the routine on the next of 32 inputs, each starting at
// another offset (0 to 31) from a 64-byte boundary; a second operand starts at
// yet another offset, so the two are seldom aligned alike. Both sides are
// called through a function pointer with the library's signature.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "marlit_platform.h"
#include "ratio_reporter.h"

namespace {

using marlit::bench::first_shift;
using marlit::bench::kOffsets;
using marlit::bench::second_shift;
using marlit::bench::Slots;

// Text of n letters without a zero byte, varied so that a search meets its
// first byte now and then.
std::string letters(size_t n) {
    std::string s(n, 'a');
    uint32_t x = 12345;
    for (char &c : s) {
        x = x * 1103515245U + 12345U;
        c = static_cast<char>('a' + (x >> 16) % 26);
    }
    return s;
}
std::string terminated(std::string s) { return s + std::string(1, '\0'); }

template <typename Call>
void run(benchmark::State &state, size_t n, Call call) {
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(call(k));
        k = (k + 1) % kOffsets;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// ---- The two sides ----

struct Routines {
    uint32_t (*strlen)(const char *);
    char *(*strchr)(const char *, int32_t);
    char *(*strrchr)(const char *, int32_t);
    int32_t (*strcmp)(const char *, const char *);
    int32_t (*strncmp)(const char *, const char *, uint32_t);
    char *(*strstr)(const char *, const char *);
    char *(*strcpy)(char *, const char *);
    char *(*strcat)(char *, const char *);
    char *(*strncpy)(char *, const char *, uint32_t);
    char *(*strncat)(char *, const char *, uint32_t);
    void *(*memchr)(const void *, int32_t, uint32_t);
    int32_t (*memcmp)(const void *, const void *, uint32_t);
    void *(*memcpy)(void *, const void *, uint32_t);
    void *(*memmove)(void *, const void *, uint32_t);
    void *(*memset)(void *, int32_t, uint32_t);
};

const Routines kMarlit = {
    cstdlib_strlen, cstdlib_strchr, cstdlib_strrchr, cstdlib_strcmp,  cstdlib_strncmp,
    cstdlib_strstr, cstdlib_strcpy, cstdlib_strcat,  cstdlib_strncpy, cstdlib_strncat,
    cstdlib_memchr, cstdlib_memcmp, cstdlib_memcpy,  cstdlib_memmove, cstdlib_memset,
};

// Host routines with the library's signatures.
const Routines kHost = {
    [](const char *s) { return static_cast<uint32_t>(std::strlen(s)); },
    [](const char *s, int32_t c) { return const_cast<char *>(std::strchr(s, c)); },
    [](const char *s, int32_t c) { return const_cast<char *>(std::strrchr(s, c)); },
    [](const char *a, const char *b) { return std::strcmp(a, b); },
    [](const char *a, const char *b, uint32_t n) { return std::strncmp(a, b, n); },
    [](const char *h, const char *n) { return const_cast<char *>(std::strstr(h, n)); },
    [](char *d, const char *s) { return std::strcpy(d, s); },
    [](char *d, const char *s) { return std::strcat(d, s); },
    [](char *d, const char *s, uint32_t n) { return std::strncpy(d, s, n); },
    [](char *d, const char *s, uint32_t n) { return std::strncat(d, s, n); },
    [](const void *s, int32_t c, uint32_t n) { return const_cast<void *>(std::memchr(s, c, n)); },
    [](const void *a, const void *b, uint32_t n) { return std::memcmp(a, b, n); },
    [](void *d, const void *s, uint32_t n) { return std::memcpy(d, s, n); },
    [](void *d, const void *s, uint32_t n) { return std::memmove(d, s, n); },
    [](void *d, int32_t c, uint32_t n) { return std::memset(d, c, n); },
};

// ---- One benchmark per routine; n is the bytes each call looks at ----

void BM_strlen(benchmark::State &state, const Routines *r) {
    const auto n = static_cast<size_t>(state.range(0));
    Slots s(n, first_shift);
    s.fill(terminated(letters(n)));
    run(state, n, [&](size_t k) { return r->strlen(s[k]); });
}

// The byte sought is the last before the terminator.
void BM_strchr(benchmark::State &state, const Routines *r) {
    const auto n = static_cast<size_t>(state.range(0));
    Slots s(n, first_shift);
    std::string text(n, 'a');
    text[n - 1] = 'z';
    s.fill(terminated(text));
    run(state, n, [&](size_t k) { return r->strchr(s[k], 'z'); });
}

// The byte sought is in the middle, once.
void BM_strrchr(benchmark::State &state, const Routines *r) {
    const auto n = static_cast<size_t>(state.range(0));
    Slots s(n, first_shift);
    std::string text(n, 'a');
    text[n / 2] = 'z';
    s.fill(terminated(text));
    run(state, n, [&](size_t k) { return r->strrchr(s[k], 'z'); });
}

// Equal strings: the whole of both is compared.
void BM_strcmp(benchmark::State &state, const Routines *r) {
    const auto n = static_cast<size_t>(state.range(0));
    Slots a(n, first_shift);
    Slots b(n, second_shift);
    a.fill(terminated(letters(n)));
    b.fill(terminated(letters(n)));
    run(state, n, [&](size_t k) { return r->strcmp(a[k], b[k]); });
}

void BM_strncmp(benchmark::State &state, const Routines *r) {
    const auto n = static_cast<size_t>(state.range(0));
    Slots a(n, first_shift);
    Slots b(n, second_shift);
    a.fill(terminated(letters(n)));
    b.fill(terminated(letters(n)));
    run(state, n, [&](size_t k) { return r->strncmp(a[k], b[k], static_cast<uint32_t>(n)); });
}

// Letters in which the needle's first byte comes about once in 26, the
// needle itself at the end.
void BM_strstr(benchmark::State &state, const Routines *r) {
    const auto n = static_cast<size_t>(state.range(0));
    Slots s(n, first_shift);
    std::string text = letters(n);
    const std::string needle = "kqz!";
    text.replace(n - needle.size(), needle.size(), needle);
    s.fill(terminated(text));
    run(state, n, [&](size_t k) { return r->strstr(s[k], needle.c_str()); });
}

void BM_strcpy(benchmark::State &state, const Routines *r) {
    const auto n = static_cast<size_t>(state.range(0));
    Slots src(n, first_shift);
    Slots dst(n, second_shift);
    src.fill(terminated(letters(n - 1)));
    run(state, n, [&](size_t k) { return r->strcpy(dst[k], src[k]); });
}

// Half onto half: the destination's terminator is found, then the source
// copied; each call first cuts the destination back.
void BM_strcat(benchmark::State &state, const Routines *r) {
    const auto n = static_cast<size_t>(state.range(0));
    Slots src(n, first_shift);
    Slots dst(n, second_shift);
    src.fill(terminated(letters(n / 2 - 1)));
    dst.fill(terminated(letters(n / 2)));
    run(state, n, [&](size_t k) {
        dst[k][n / 2] = '\0';
        return r->strcat(dst[k], src[k]);
    });
}

// Half the count is the source, the rest zeros.
void BM_strncpy(benchmark::State &state, const Routines *r) {
    const auto n = static_cast<size_t>(state.range(0));
    Slots src(n, first_shift);
    Slots dst(n, second_shift);
    src.fill(terminated(letters(n / 2)));
    run(state, n, [&](size_t k) { return r->strncpy(dst[k], src[k], static_cast<uint32_t>(n)); });
}

// Half onto half, the count ending the copy.
void BM_strncat(benchmark::State &state, const Routines *r) {
    const auto n = static_cast<size_t>(state.range(0));
    Slots src(n, first_shift);
    Slots dst(n, second_shift);
    src.fill(terminated(letters(n)));
    dst.fill(terminated(letters(n / 2)));
    run(state, n, [&](size_t k) {
        dst[k][n / 2] = '\0';
        return r->strncat(dst[k], src[k], static_cast<uint32_t>(n / 2 - 1));
    });
}

// The byte sought is the last one of the block.
void BM_memchr(benchmark::State &state, const Routines *r) {
    const auto n = static_cast<size_t>(state.range(0));
    Slots s(n, first_shift);
    std::string block(n, 'a');
    block[n - 1] = 'z';
    s.fill(block);
    run(state, n, [&](size_t k) { return r->memchr(s[k], 'z', static_cast<uint32_t>(n)); });
}

// Equal blocks: the whole of both is compared.
void BM_memcmp(benchmark::State &state, const Routines *r) {
    const auto n = static_cast<size_t>(state.range(0));
    Slots a(n, first_shift);
    Slots b(n, second_shift);
    a.fill(std::string(n, 'q'));
    b.fill(std::string(n, 'q'));
    run(state, n, [&](size_t k) { return r->memcmp(a[k], b[k], static_cast<uint32_t>(n)); });
}

void BM_memcpy(benchmark::State &state, const Routines *r) {
    const auto n = static_cast<size_t>(state.range(0));
    Slots src(n, first_shift);
    Slots dst(n, second_shift);
    run(state, n, [&](size_t k) { return r->memcpy(dst[k], src[k], static_cast<uint32_t>(n)); });
}

// An overlapping move: the destination eight bytes above the source.
void BM_memmove(benchmark::State &state, const Routines *r) {
    const auto n = static_cast<size_t>(state.range(0));
    Slots s(n + 8, first_shift);
    run(state, n, [&](size_t k) { return r->memmove(s[k] + 8, s[k], static_cast<uint32_t>(n)); });
}

void BM_memset(benchmark::State &state, const Routines *r) {
    const auto n = static_cast<size_t>(state.range(0));
    Slots s(n, first_shift);
    run(state, n, [&](size_t k) { return r->memset(s[k], 'x', static_cast<uint32_t>(n)); });
}

using Bench = void (*)(benchmark::State &, const Routines *);

// Strings at 16 B to 4 KiB; memory blocks at 1 MiB as well. The two sides
// of each size run one right after the other, so that the machine's other
// work weighs on both alike.
void add(const char *name, Bench bench, bool block) {
    std::vector<int64_t> sizes = {16, 64, 256, 4096};
    if (block) sizes.push_back(1 << 20);
    for (const int64_t n : sizes) {
        for (const auto &[side, routines] :
             {std::pair{"marlit", &kMarlit}, std::pair{"host", &kHost}}) {
            benchmark::RegisterBenchmark((std::string(name) + "/" + side).c_str(), bench, routines)
                ->Arg(n);
        }
    }
}

const bool registered = [] {
    add("strlen", BM_strlen, false);
    add("strchr", BM_strchr, false);
    add("strrchr", BM_strrchr, false);
    add("strcmp", BM_strcmp, false);
    add("strncmp", BM_strncmp, false);
    add("strstr", BM_strstr, false);
    add("strcpy", BM_strcpy, false);
    add("strcat", BM_strcat, false);
    add("strncpy", BM_strncpy, false);
    add("strncat", BM_strncat, false);
    add("memchr", BM_memchr, true);
    add("memcmp", BM_memcmp, true);
    add("memcpy", BM_memcpy, true);
    add("memmove", BM_memmove, true);
    add("memset", BM_memset, true);
    return true;
}();

}  // namespace

MARLIT_BENCH_MAIN()
