// getenv over the Linux registry store against a bare stat of the registry
// file, in one run, at 10, 1,000 and 100,000 values. A lookup that is exact
// about the file cannot do with less than that one stat, so the ratio
// (getenv / stat) printed at the end is the measure; absolute times depend on
// how slow the machine's system calls are. The ratio is taken from blocks of
// stats and lookups in turn (BM_*_beside_stat), which a machine shared with
// other work disturbs far less than benchmarks timed one after the other.
//
// Lookups are spread over every name of the file: each iteration asks for
// the next name of a random permutation of them all, so that a large file is
// not answered from a few cache lines. The names are laid out in the order
// they are asked for, so that reading them costs the caller nothing. The
// first lookup after an edit, which reads and parses the file, is timed too.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Getenv = char *(*)(const char *);

// Loaded, not linked, so that the process's own getenv stays the C library's.
Getenv library_getenv() {
    static Getenv fn = [] {
        // MARLIT_BENCH_LIBRARY names another build of the library to time,
        // an earlier one to compare with.
        const char *other = std::getenv("MARLIT_BENCH_LIBRARY");
        void *handle = dlopen(other != nullptr && other[0] != '\0' ? other : MARLIT_LIBRARY_PATH,
                              RTLD_NOW | RTLD_LOCAL);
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

std::string temp_dir() {
    if (dir.empty()) {
        std::string templ = "/tmp/marlit_bench_XXXXXX";
        if (mkdtemp(templ.data()) == nullptr) std::exit(1);
        dir = templ;
    }
    return dir;
}

void write_registry(const std::string &path, int64_t values) {
    std::ofstream out(path, std::ios::binary);
    out << "Windows Registry Editor Version 5.00\r\n\r\n"
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\r\n";
    for (int64_t i = 0; i < values; ++i) out << "\"V" << i << "\"=\"value number " << i << "\"\r\n";
}

// A registry file of `values` variables, V0 to V<values-1>, written once per
// kind and size, and old enough that its timestamps have settled.
std::string registry(const char *kind, int64_t values) {
    const std::string key = std::string(kind) + std::to_string(values);
    auto found = made.find(key);
    if (found != made.end()) return found->second;
    const std::string path = temp_dir() + "/" + key + ".reg";
    write_registry(path, values);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    made[key] = path;
    return path;
}

void use(const std::string &path) { setenv("MARLIT_REGISTRY", path.c_str(), 1); }

// Names of the file's values (or, with `prefix` "W", names it lacks) in a
// random order that visits each one, repeated to at least 4096 names; each
// takes 16 bytes, in the order asked for.
class Names {
public:
    Names(int64_t values, const char *prefix) {
        std::mt19937 random(20261225);
        std::vector<int64_t> order(static_cast<size_t>(values));
        while (count_ < 4096 || count_ < static_cast<size_t>(values)) {
            for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int64_t>(i);
            std::shuffle(order.begin(), order.end(), random);
            for (const int64_t n : order) {
                text_.resize((count_ + 1) * kWidth);
                std::snprintf(&text_[count_ * kWidth], kWidth, "%s%lld", prefix,
                              static_cast<long long>(n));
                ++count_;
            }
        }
    }
    const char *next() {
        const char *name = &text_[at_ * kWidth];
        at_ = at_ + 1 == count_ ? 0 : at_ + 1;
        return name;
    }

private:
    static constexpr size_t kWidth = 16;
    std::vector<char> text_;
    size_t count_ = 0;
    size_t at_ = 0;
};

void BM_stat(benchmark::State &state) {
    const std::string path = registry("lookup", state.range(0));
    struct stat st {};
    for (auto _ : state) benchmark::DoNotOptimize(::stat(path.c_str(), &st));
}

void lookups(benchmark::State &state, bool hit) {
    const int64_t values = state.range(0);
    use(registry("lookup", values));
    const Getenv fn = library_getenv();
    Names names(values, hit ? "V" : "W");
    if ((fn(names.next()) != nullptr) != hit) state.SkipWithError("wrong answer");
    for (auto _ : state) benchmark::DoNotOptimize(fn(names.next()));
}

void BM_getenv_hit(benchmark::State &state) { lookups(state, true); }
void BM_getenv_miss(benchmark::State &state) { lookups(state, false); }

// The measure: blocks of stats and of lookups in turn, so that both meet the
// same machine, which other programs share; each block's lookups over the
// stats just before, and the median of those over the run.
void beside_stat(benchmark::State &state, bool hit) {
    constexpr int kBlock = 200;
    const int64_t values = state.range(0);
    const std::string path = registry("lookup", values);
    use(path);
    const Getenv fn = library_getenv();
    Names names(values, hit ? "V" : "W");
    if ((fn(names.next()) != nullptr) != hit) state.SkipWithError("wrong answer");
    struct stat st {};
    std::vector<double> ratios;
    double stats = 0;
    double lookups = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBlock; ++i) benchmark::DoNotOptimize(::stat(path.c_str(), &st));
        const auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBlock; ++i) benchmark::DoNotOptimize(fn(names.next()));
        const auto t2 = std::chrono::steady_clock::now();
        const double s = std::chrono::duration<double, std::nano>(t1 - t0).count();
        const double l = std::chrono::duration<double, std::nano>(t2 - t1).count();
        stats += s;
        lookups += l;
        ratios.push_back(l / s);
    }
    std::sort(ratios.begin(), ratios.end());
    const auto blocks = static_cast<double>(ratios.size()) * kBlock;
    state.counters["stat_ns"] = stats / blocks;
    state.counters["getenv_ns"] = lookups / blocks;
    state.counters["ratio"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
}

void BM_hit_beside_stat(benchmark::State &state) { beside_stat(state, true); }
void BM_miss_beside_stat(benchmark::State &state) { beside_stat(state, false); }

// Every lookup follows an edit: the file is replaced by a rename (here, by
// one of two copies in turn, each a new file to the store), so each lookup
// reads the file, twice as its timestamps are fresh, and parses it.
void BM_getenv_after_edit(benchmark::State &state) {
    const int64_t values = state.range(0);
    const std::string path = temp_dir() + "/edit" + std::to_string(values) + ".reg";
    const std::string copies[2] = {path + ".a", path + ".b"};
    for (const std::string &copy : copies) write_registry(copy, values);
    const std::string next = path + ".next";
    (void)link(copies[0].c_str(), path.c_str());
    use(path);
    const Getenv fn = library_getenv();
    Names names(values, "V");
    int turn = 1;
    for (auto _ : state) {
        state.PauseTiming();
        (void)link(copies[turn].c_str(), next.c_str());
        (void)rename(next.c_str(), path.c_str());
        turn = 1 - turn;
        state.ResumeTiming();
        benchmark::DoNotOptimize(fn(names.next()));
    }
    for (const std::string &copy : copies) (void)std::remove(copy.c_str());
    (void)std::remove(path.c_str());
}

// ---- The first lookup on a large export ----

// Appends UTF-8 text to a UTF-16LE file's bytes.
void append_utf16(std::string &out, const std::string &text) {
    for (const char c : text) {
        out.push_back(c);
        out.push_back('\0');
    }
}

// The environment key with V0 to V9, for a UTF-16LE file with CR LF lines.
std::string environment_section() {
    std::string out;
    append_utf16(out, "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment]\r\n");
    for (int i = 0; i < 10; ++i) {
        append_utf16(
            out, "\"V" + std::to_string(i) + "\"=\"value number " + std::to_string(i) + "\"\r\n");
    }
    return out;
}

// Wine's regedit export of HKEY_LOCAL_MACHINE\Software from a fresh prefix
// in the build tree, made once; empty where Wine is missing.
std::string wine_export() {
    const std::string dir = MARLIT_BENCH_WORK_DIR "/regedit-export";
    const std::string file = dir + "/software.reg";
    std::ifstream cached(file, std::ios::binary);
    if (!cached) {
        if (std::system("command -v wine >/dev/null 2>&1") != 0) return "";
        const std::string env = "WINEPREFIX='" + dir + "/prefix' WINEDEBUG=-all " +
                                "WINEDLLOVERRIDES='mscoree,mshtml=' ";
        const std::string command =
            "mkdir -p '" + dir + "' && " + env + "wine regedit /E '" + file + ".new' " +
            "'HKEY_LOCAL_MACHINE\\Software' >/dev/null 2>&1; " + env +
            "wineserver -k >/dev/null 2>&1; mv '" + file + ".new' '" + file + "'";
        (void)std::system(command.c_str());
        cached.open(file, std::ios::binary);
    }
    return {std::istreambuf_iterator<char>(cached), {}};
}

// A file of the export's shape, made here: UTF-16LE with CR LF, 15,800 keys
// whose section lines average 98 characters, and 25,000 values: 80% strings
// of some 30 characters, 6% dwords, 14% hex lists of some 50 bytes continued
// over lines, and a few hex(2) and hex(7).
std::string shaped_export() {
    std::string out = "\xFF\xFE";
    append_utf16(out, "Windows Registry Editor Version 5.00\r\n");
    std::mt19937 random(5800);
    const auto hex_list = [&](const char *type, int bytes) {
        std::string line = std::string("=") + type + ":";
        int column = static_cast<int>(line.size()) + 12;
        for (int b = 0; b < bytes; ++b) {
            char pair[4];
            std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(random() % 256));
            line += pair;
            column += 3;
            if (b + 1 < bytes) line += column >= 76 ? ",\\\r\n  " : ",";
            if (column >= 76) column = 2;
        }
        return line;
    };
    int values = 0;
    for (int k = 0; k < 15800; ++k) {
        std::string path = "HKEY_LOCAL_MACHINE\\Software\\Classes";
        const int depth = 2 + static_cast<int>(random() % 5);
        for (int d = 0; d < depth; ++d) {
            path += "\\Component" + std::to_string(random() % 100) + "-" +
                    std::to_string(k % (d + 7)) + "{3A5C2F0E-" + std::to_string(d) + "}";
        }
        append_utf16(out, "\r\n[" + path.substr(0, 96) + std::to_string(k) + "]\r\n");
        for (int v = 0; v < 2 && values < 25000; ++v, ++values) {
            const uint32_t kind = random() % 100;
            std::string line = "\"Value" + std::to_string(values) + "\"";
            if (kind < 80) {
                line += "=\"" +
                        std::string(20 + random() % 20, static_cast<char>('a' + kind % 26)) + "\"";
            } else if (kind < 86) {
                line += "=dword:0000" + std::to_string(1000 + random() % 9000);
            } else if (kind < 99) {
                line += hex_list("hex", 30 + static_cast<int>(random() % 40));
            } else {
                line += hex_list(kind % 2 == 0 ? "hex(2)" : "hex(7)", 40);
            }
            append_utf16(out, line + "\r\n");
        }
    }
    return out;
}

long status_kb(const char *field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
    }
    return -1;
}

// The first lookup in a process on `bytes`, in a child: how much its resident
// memory grew by, after the lookup and at its peak, in KiB.
void first_lookup_memory(const std::string &path, double *after_kb, double *peak_kb) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
        use(temp_dir() + "/nothing-here.reg");
        (void)library_getenv()("V1");                   // lets go of what the parent had read
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again here
        const long before = status_kb("VmRSS:");
        use(path);
        const bool found = library_getenv()("V1") != nullptr;
        const long result[2] = {found ? status_kb("VmRSS:") - before : -1,
                                status_kb("VmHWM:") - before};
        (void)!write(pipe_fds[1], result, sizeof result);
        _exit(0);
    }
    long result[2] = {-1, -1};
    (void)!read(pipe_fds[0], result, sizeof result);
    (void)waitpid(pid, nullptr, 0);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    *after_kb = static_cast<double>(result[0]);
    *peak_kb = static_cast<double>(result[1]);
}

// Each lookup follows a replacement of the file by one of two copies in
// turn (a new file each time, read twice as its timestamps are fresh).
void first_lookup(benchmark::State &state, const std::string &bytes) {
    if (bytes.empty()) {
        state.SkipWithError("no Wine to make the export with");
        return;
    }
    const std::string path = temp_dir() + "/export" + std::to_string(bytes.size()) + ".reg";
    const std::string copies[2] = {path + ".a", path + ".b"};
    for (const std::string &copy : copies) {
        std::ofstream(copy, std::ios::binary) << bytes << environment_section();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const std::string next = path + ".next";
    (void)link(copies[0].c_str(), path.c_str());
    double after_kb = 0;
    double peak_kb = 0;
    first_lookup_memory(copies[1], &after_kb, &peak_kb);
    use(path);
    const Getenv fn = library_getenv();
    if (fn("V1") == nullptr) state.SkipWithError("wrong answer");
    int turn = 1;
    for (auto _ : state) {
        state.PauseTiming();
        (void)link(copies[turn].c_str(), next.c_str());
        (void)rename(next.c_str(), path.c_str());
        turn = 1 - turn;
        state.ResumeTiming();
        benchmark::DoNotOptimize(fn("V1"));
    }
    state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["rss_after_MB"] = after_kb * 1024 / 1e6;
    state.counters["rss_peak_MB"] = peak_kb * 1024 / 1e6;
    for (const std::string &copy : copies) (void)std::remove(copy.c_str());
    (void)std::remove(path.c_str());
}

void BM_first_lookup_wine_export(benchmark::State &state) {
    static const std::string bytes = wine_export();
    first_lookup(state, bytes);
}
void BM_first_lookup_shaped_export(benchmark::State &state) {
    static const std::string bytes = shaped_export();
    first_lookup(state, bytes);
}

BENCHMARK(BM_first_lookup_wine_export)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_first_lookup_shaped_export)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_stat)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_getenv_hit)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_getenv_miss)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_getenv_after_edit)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_hit_beside_stat)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_miss_beside_stat)->Arg(10)->Arg(1000)->Arg(100000);

// The console output, then for each size the lookups' time over the stat's
// in blocks side by side (the measure), the same from the benchmarks timed
// one after another, and the hits' time over that at 10 values.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            // With repetitions, the median of each; else the one run.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single) continue;
            const std::string name = median ? run.run_name.str() : run.benchmark_name();
            times_[name] = run.GetAdjustedRealTime();
            for (const char *counter : {"ratio", "stat_ns", "getenv_ns"}) {
                const auto found = run.counters.find(counter);
                if (found != run.counters.end()) counters_[name + ":" + counter] = found->second;
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-8s %14s %15s %12s %12s %14s\n", "values", "hit/stat", "miss/stat",
                    "hit/stat", "miss/stat", "hit/hit at 10");
        std::printf("%-8s %14s %15s %12s %12s %14s\n", "", "side by side", "side by side",
                    "one by one", "one by one", "side by side");
        // Each size's stat takes the same time, so the hits' times compare as
        // their ratios do, which the machine's load moves less.
        const double hit10 = counters_["BM_hit_beside_stat/10:ratio"];
        for (const char *size : {"10", "1000", "100000"}) {
            const std::string n(size);
            const double stat = times_["BM_stat/" + n];
            const double hit = counters_["BM_hit_beside_stat/" + n + ":ratio"];
            std::printf("%-8s %14.2f %15.2f %12.2f %12.2f %14.2f\n", size,
                        counters_["BM_hit_beside_stat/" + n + ":ratio"],
                        counters_["BM_miss_beside_stat/" + n + ":ratio"],
                        stat > 0 ? times_["BM_getenv_hit/" + n] / stat : 0.0,
                        stat > 0 ? times_["BM_getenv_miss/" + n] / stat : 0.0,
                        hit10 > 0 ? hit / hit10 : 0.0);
        }
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, double> counters_;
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
