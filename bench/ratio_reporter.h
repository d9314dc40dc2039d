// What every benchmark program here prints: the console report, then one
// line per routine and size with the library's time over its peer's (below 1
// is faster than the peer). A pair is told apart by "/marlit/" and "/host/"
// in the benchmark names.
#ifndef MARLIT_BENCH_RATIO_REPORTER_H
#define MARLIT_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace marlit::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // With repetitions, the median (reported after the runs) wins.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((run.run_type != Run::RT_Iteration && !median) || run.error_occurred) continue;
            // The closing '/' lets a side's name end the benchmark name.
            std::string name = run.run_name.str() + "/";
            const bool ours = replace(name, "/marlit/", "/");
            if (!ours && !replace(name, "/host/", "/")) continue;
            name.pop_back();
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

}  // namespace marlit::bench

#define MARLIT_BENCH_MAIN()                                               \
    int main(int argc, char **argv) {                                     \
        benchmark::Initialize(&argc, argv);                               \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
        marlit::bench::RatioReporter reporter;                            \
        benchmark::RunSpecifiedBenchmarks(&reporter);                     \
        benchmark::Shutdown();                                            \
        return 0;                                                         \
    }

#endif  // MARLIT_BENCH_RATIO_REPORTER_H
