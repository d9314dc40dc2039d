// What marlit trace costs a program: the same calls timed in a plain run and
// in a run under the trace (bench/README.md gives both commands). Each
// benchmark pairs a call into the library with the host C library's
// counterpart, which no trace touches; the ratio printed at the end moves by
// the trace's cost per call, and the host side shows that calls outside the
// library keep their speed.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "marlit_platform.h"
#include "ratio_reporter.h"

namespace {

// 64 texts of 1 to 32 bytes in a fixed random order: the lengths spread, as
// a caller's do.
const std::vector<std::string> &texts() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> t;
        std::mt19937 random(42);
        for (int i = 0; i < 64; ++i) t.emplace_back(1 + random() % 32, 'a' + i % 26);
        return t;
    }();
    return all;
}

template <typename Length>
void lengths(benchmark::State &state, Length length) {
    const std::vector<std::string> &t = texts();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(length(t[i].c_str()));
        i = (i + 1) % t.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_strlen_marlit(benchmark::State &state) {
    lengths(state, [](const char *s) { return cstdlib_strlen(s); });
}
void BM_strlen_host(benchmark::State &state) {
    lengths(state, [](const char *s) { return std::strlen(s); });
}

// Eight keys in 64 orders: under the trace each comparison is a call of its own.
int32_t compare_ints(const void *a, const void *b) {
    const int32_t x = *static_cast<const int32_t *>(a);
    const int32_t y = *static_cast<const int32_t *>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}
int host_compare(const void *a, const void *b) { return compare_ints(a, b); }

template <typename Sort>
void sorts(benchmark::State &state, Sort sort) {
    std::vector<std::array<int32_t, 8>> orders(64);
    std::mt19937 random(7);
    for (auto &o : orders) {
        for (size_t k = 0; k < o.size(); ++k) o[k] = static_cast<int32_t>(k);
        std::shuffle(o.begin(), o.end(), random);
    }
    size_t i = 0;
    for (auto _ : state) {
        std::array<int32_t, 8> keys = orders[i];
        sort(keys.data(), keys.size());
        benchmark::DoNotOptimize(keys);
        i = (i + 1) % orders.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_qsort8_marlit(benchmark::State &state) {
    sorts(state, [](int32_t *k, size_t n) {
        zent_qsort(k, static_cast<uint32_t>(n), sizeof *k, compare_ints);
    });
}
void BM_qsort8_host(benchmark::State &state) {
    sorts(state, [](int32_t *k, size_t n) { std::qsort(k, n, sizeof *k, host_compare); });
}

}  // namespace

BENCHMARK(BM_strlen_marlit)->Name("BM_call/marlit/strlen");
BENCHMARK(BM_strlen_host)->Name("BM_call/host/strlen");
BENCHMARK(BM_qsort8_marlit)->Name("BM_call/marlit/qsort8");
BENCHMARK(BM_qsort8_host)->Name("BM_call/host/qsort8");

MARLIT_BENCH_MAIN();
