// One timer reading against one reading of the real-time clock it rests on.
#include <benchmark/benchmark.h>

#include <ctime>

#include "marlit_platform.h"
#include "ratio_reporter.h"

namespace {

void BM_clock(benchmark::State &state, bool ours) {
    for (auto _ : state) {
        if (ours) {
            benchmark::DoNotOptimize(_QKTimer_ImplGetTime());
        } else {
            timespec now{};
            (void)::clock_gettime(CLOCK_REALTIME, &now);
            benchmark::DoNotOptimize(now);
        }
    }
}

BENCHMARK_CAPTURE(BM_clock, marlit, true);
BENCHMARK_CAPTURE(BM_clock, host, false);

}  // namespace

MARLIT_BENCH_MAIN()
