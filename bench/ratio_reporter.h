// What every benchmark program here shares: the console report, then one
// line per routine and size with the library's time over its peer's (below 1
// is faster than the peer), a pair told apart by "/marlit/" and "/host/" in
// the benchmark names; and the text benchmarks' operands at 32 offsets.
#ifndef MARLIT_BENCH_RATIO_REPORTER_H
#define MARLIT_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <cstdint>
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

// Operands of the text benchmarks, each at another offset from a 64-byte
// boundary, so that calls are spread over alignments rather than repeating one.
inline constexpr size_t kOffsets = 32;

// Room for 32 operands of n bytes, the k-th at offset `shift(k)` from a
// 64-byte boundary, each in a slot of its own; from 1 MiB on, all in one
// slot (each then overlaps the others), so that both sides work in the same
// caches rather than on 32 MiB of memory that the machine's other work also
// uses.
class Slots {
public:
    Slots(size_t n, size_t (*shift)(size_t))
        : slot_(n >= (1U << 20) ? 0 : (n + 64 + 63) / 64 * 64 + 64) {
        storage_.assign(slot_ == 0 ? n + 128 : slot_ * kOffsets + 64, 0);
        const auto base = reinterpret_cast<uintptr_t>(storage_.data());
        char *aligned = storage_.data() + (64 - base % 64) % 64;
        for (size_t k = 0; k < kOffsets; ++k) at_[k] = aligned + k * slot_ + shift(k);
    }
    char *operator[](size_t k) const { return at_[k]; }
    // The same bytes (a terminator added for a string) in every slot.
    void fill(const std::string &bytes) const {
        for (char *p : at_) std::memcpy(p, bytes.data(), bytes.size());
    }

private:
    size_t slot_;
    std::vector<char> storage_;
    char *at_[kOffsets]{};
};

inline size_t first_shift(size_t k) { return k; }
inline size_t second_shift(size_t k) { return (k * 7 + 3) % kOffsets; }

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
