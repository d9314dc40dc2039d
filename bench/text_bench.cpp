// The library's memory and string routines against the host C library, in
// one run, with the time ratio (library / host) printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "marlit_platform.h"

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

#define MARLIT_BENCH_PAIR(name, ours)                                                  \
    BENCHMARK_CAPTURE(BM_##name, marlit, ours)->RangeMultiplier(16)->Range(16, 65536); \
    BENCHMARK_CAPTURE(BM_##name, host, host_##name)->RangeMultiplier(16)->Range(16, 65536)

MARLIT_BENCH_PAIR(memcpy, cstdlib_memcpy);
MARLIT_BENCH_PAIR(memmove, cstdlib_memmove);
MARLIT_BENCH_PAIR(memset, cstdlib_memset);
MARLIT_BENCH_PAIR(memcmp, cstdlib_memcmp);
MARLIT_BENCH_PAIR(memchr, cstdlib_memchr);
MARLIT_BENCH_PAIR(strlen, cstdlib_strlen);
MARLIT_BENCH_PAIR(strcmp, cstdlib_strcmp);

// The console report, then one line per routine and size: library time over
// host time (below 1 is faster than the host).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            std::string name = run.benchmark_name();
            const bool ours = replace(name, "/marlit/", "/");
            if (!ours) replace(name, "/host/", "/");
            (ours ? marlit_ : host_)[name] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-24s %12s\n", "routine/size", "marlit/host");
        for (const auto &[name, time] : marlit_) {
            const auto host = host_.find(name);
            if (host == host_.end() || host->second <= 0) continue;
            std::printf("%-24s %12.2f\n", name.c_str(), time / host->second);
        }
    }

private:
    static bool replace(std::string &s, const char *from, const char *to) {
        const size_t at = s.find(from);
        if (at == std::string::npos) return false;
        s.replace(at, std::strlen(from), to);
        return true;
    }
    std::map<std::string, double> marlit_;
    std::map<std::string, double> host_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
