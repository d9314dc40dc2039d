// The library's memory and string routines against the host C library, in
// one run, with the time ratio (library / host) printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "marlit_platform.h"
#include "ratio_reporter.h"

namespace {

// Host routines with the library's signatures, so both sides are called the
// same way: through a function pointer.
void *host_memcpy(void *d, const void *s, uint32_t n) { return std::memcpy(d, s, n); }
void *host_memmove(void *d, const void *s, uint32_t n) { return std::memmove(d, s, n); }
void *host_memset(void *d, int32_t c, uint32_t n) { return std::memset(d, c, n); }
int32_t host_memcmp(const void *a, const void *b, uint32_t n) { return std::memcmp(a, b, n); }
void *host_memchr(const void *s, int32_t c, uint32_t n) {
    return const_cast<void *>(std::memchr(s, c, n));
}
uint32_t host_strlen(const char *s) { return static_cast<uint32_t>(std::strlen(s)); }
int32_t host_strcmp(const char *a, const char *b) { return std::strcmp(a, b); }

using Copy = void *(*)(void *, const void *, uint32_t);
using Fill = void *(*)(void *, int32_t, uint32_t);
using Compare = int32_t (*)(const void *, const void *, uint32_t);
using Find = void *(*)(const void *, int32_t, uint32_t);
using Length = uint32_t (*)(const char *);
using StrCompare = int32_t (*)(const char *, const char *);

// Buffers of n bytes (plus a little room), word-aligned like most callers'.
struct Buffers {
    explicit Buffers(size_t n) : a(n + 64, 'a'), b(n + 64, 'a') {}
    std::vector<char> a;
    std::vector<char> b;
};

// Times one call per iteration over n bytes.
template <typename Call>
void measure(benchmark::State &state, size_t n, Call call) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(call());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_memcpy(benchmark::State &state, Copy fn) {
    const auto n = static_cast<uint32_t>(state.range(0));
    Buffers buf(n);
    measure(state, n, [&] { return fn(buf.a.data(), buf.b.data(), n); });
}

// An overlapping move: the destination eight bytes above the source.
void BM_memmove(benchmark::State &state, Copy fn) {
    const auto n = static_cast<uint32_t>(state.range(0));
    Buffers buf(n);
    measure(state, n, [&] { return fn(buf.a.data() + 8, buf.a.data(), n); });
}

void BM_memset(benchmark::State &state, Fill fn) {
    const auto n = static_cast<uint32_t>(state.range(0));
    Buffers buf(n);
    measure(state, n, [&] { return fn(buf.a.data(), 'x', n); });
}

// Equal blocks: the whole of both is compared.
void BM_memcmp(benchmark::State &state, Compare fn) {
    const auto n = static_cast<uint32_t>(state.range(0));
    Buffers buf(n);
    measure(state, n, [&] { return fn(buf.a.data(), buf.b.data(), n); });
}

// The byte sought is the last one of the block.
void BM_memchr(benchmark::State &state, Find fn) {
    const auto n = static_cast<uint32_t>(state.range(0));
    Buffers buf(n);
    buf.a[n - 1] = 'z';
    measure(state, n, [&] { return fn(buf.a.data(), 'z', n); });
}

// Strings of n bytes with their terminators.
void BM_strlen(benchmark::State &state, Length fn) {
    const auto n = static_cast<size_t>(state.range(0));
    Buffers buf(n);
    buf.a[n - 1] = '\0';
    measure(state, n, [&] { return fn(buf.a.data()); });
}

void BM_strcmp(benchmark::State &state, StrCompare fn) {
    const auto n = static_cast<size_t>(state.range(0));
    Buffers buf(n);
    buf.a[n - 1] = '\0';
    buf.b[n - 1] = '\0';
    measure(state, n, [&] { return fn(buf.a.data(), buf.b.data()); });
}

#define MARLIT_BENCH_PAIR(name, ours)                                                    \
    BENCHMARK_CAPTURE(BM_##name, marlit, ours)->RangeMultiplier(16)->Range(16, 1 << 20); \
    BENCHMARK_CAPTURE(BM_##name, host, host_##name)->RangeMultiplier(16)->Range(16, 1 << 20)

MARLIT_BENCH_PAIR(memcpy, cstdlib_memcpy);
MARLIT_BENCH_PAIR(memmove, cstdlib_memmove);
MARLIT_BENCH_PAIR(memset, cstdlib_memset);
MARLIT_BENCH_PAIR(memcmp, cstdlib_memcmp);
MARLIT_BENCH_PAIR(memchr, cstdlib_memchr);
MARLIT_BENCH_PAIR(strlen, cstdlib_strlen);
MARLIT_BENCH_PAIR(strcmp, cstdlib_strcmp);

}  // namespace

MARLIT_BENCH_MAIN()
