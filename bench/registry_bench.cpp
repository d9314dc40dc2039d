// getenv over the Linux registry store against a bare stat of the registry
// file, in one run, at 10, 1,000 and 100,000 values. A lookup that is exact
// about the file cannot do with less than that one stat, so the ratio
// (getenv / stat) printed at the end is the measure; absolute times depend on
// how slow the machine's system calls are. The first lookup after an edit,
// which parses the file again, is timed too.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Getenv = char *(*)(const char *);

// Loaded, not linked, so that the process's own getenv stays the C library's.
Getenv library_getenv() {
    static Getenv fn = [] {
        void *handle = dlopen(MARLIT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "%s\n", dlerror());
            std::exit(1);
        }
        return reinterpret_cast<Getenv>(dlvsym(handle, "getenv", MARLIT_VERSION_NODE));
    }();
    return fn;
}

std::map<std::string, std::string> made;  // kind and size -> path
std::string dir;

// A registry file of `values` variables, V0 to V<values-1>, written once per
// kind and size, and old enough that its timestamps have settled.
std::string registry(const char *kind, int64_t values) {
    const std::string key = std::string(kind) + std::to_string(values);
    auto found = made.find(key);
    if (found != made.end()) return found->second;
    if (dir.empty()) {
        std::string templ = "/tmp/marlit_bench_XXXXXX";
        if (mkdtemp(templ.data()) == nullptr) std::exit(1);
        dir = templ;
    }
    const std::string path = dir + "/" + key + ".reg";
    std::ofstream out(path, std::ios::binary);
    out << "Windows Registry Editor Version 5.00\r\n\r\n"
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\r\n";
    for (int64_t i = 0; i < values; ++i) out << "\"V" << i << "\"=\"value number " << i << "\"\r\n";
    out.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    made[key] = path;
    return path;
}

void use(const std::string &path) { setenv("MARLIT_REGISTRY", path.c_str(), 1); }

void BM_stat(benchmark::State &state) {
    const std::string path = registry("lookup", state.range(0));
    struct stat st {};
    for (auto _ : state) benchmark::DoNotOptimize(::stat(path.c_str(), &st));
}

void lookups(benchmark::State &state, bool hit) {
    const int64_t values = state.range(0);
    use(registry("lookup", values));
    const Getenv fn = library_getenv();
    const std::string name = hit ? "V" + std::to_string(values / 2) : "Absent";
    if ((fn(name.c_str()) != nullptr) != hit) state.SkipWithError("wrong answer");
    for (auto _ : state) benchmark::DoNotOptimize(fn(name.c_str()));
}

void BM_getenv_hit(benchmark::State &state) { lookups(state, true); }
void BM_getenv_miss(benchmark::State &state) { lookups(state, false); }

// Every lookup follows an edit (new timestamps), so each one parses the file.
void BM_getenv_after_edit(benchmark::State &state) {
    const int64_t values = state.range(0);
    const std::string path = registry("edit", values);
    use(path);
    const Getenv fn = library_getenv();
    const std::string name = "V" + std::to_string(values / 2);
    for (auto _ : state) {
        state.PauseTiming();
        (void)utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
        state.ResumeTiming();
        benchmark::DoNotOptimize(fn(name.c_str()));
    }
}

BENCHMARK(BM_stat)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_getenv_hit)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_getenv_miss)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_getenv_after_edit)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The console output, then each lookup's time over the stat's at its size.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            // With repetitions, the median of each; else the one run.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                times_[run.run_name.str()] = run.GetAdjustedRealTime();
            } else if (run.run_type == Run::RT_Iteration && run.repetitions <= 1) {
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-22s %10s %10s\n", "values", "hit/stat", "miss/stat");
        for (const char *size : {"10", "1000", "100000"}) {
            const double stat = times_["BM_stat/" + std::string(size)];
            if (stat <= 0) continue;
            std::printf("%-22s %10.2f %10.2f\n", size,
                        times_["BM_getenv_hit/" + std::string(size)] / stat,
                        times_["BM_getenv_miss/" + std::string(size)] / stat);
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const auto &[key, path] : made) (void)std::remove(path.c_str());
    if (!dir.empty()) (void)rmdir(dir.c_str());
    return 0;
}
