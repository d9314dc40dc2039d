// Radix formatting and parsing against the C++ library's to_chars and
// from_chars, in one run, with the time ratio printed at the end.
#include <benchmark/benchmark.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#include "marlit_platform.h"
#include "ratio_reporter.h"

namespace {

constexpr size_t kValues = 1024;

// Values of every length from 1 to 10 digits, in a fixed pseudo-random order,
// so that neither side profits from one branch pattern.
std::vector<uint32_t> values() {
    std::vector<uint32_t> v(kValues);
    uint32_t state = 12345;
    for (size_t i = 0; i < kValues; ++i) {
        state = state * 1664525U + 1013904223U;
        const uint32_t digits = state % 10 + 1;
        uint32_t limit = 1;
        for (uint32_t d = 0; d < digits && limit < 429496729U; ++d) limit *= 10;
        v[i] = (state >> 3U) % limit;
    }
    return v;
}

template <typename Format>
void format_all(benchmark::State &state, Format format) {
    const std::vector<uint32_t> v = values();
    std::array<char, 40> buf{};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(format(v[i], buf.data()));
        benchmark::ClobberMemory();
        i = (i + 1) % kValues;
    }
}

void BM_itoa10(benchmark::State &state, bool ours) {
    format_all(state, [ours](uint32_t value, char *buf) {
        // Every other value negative, as signed output often is.
        const auto s = static_cast<int32_t>((value & 1U) != 0 ? 0U - value : value);
        if (ours) return QK_itoa(s, buf, 10);
        *std::to_chars(buf, buf + 40, s, 10).ptr = '\0';
        return buf;
    });
}

void BM_utoa(benchmark::State &state, bool ours) {
    const auto radix = static_cast<uint32_t>(state.range(0));
    format_all(state, [ours, radix](uint32_t value, char *buf) {
        // Spread the values over all 32 bits for the radixes above 10.
        const uint32_t v = radix > 10 ? value * 2654435761U >> (value % 29U) : value;
        if (ours) return QK_utoa(v, buf, radix);
        *std::to_chars(buf, buf + 40, v, static_cast<int>(radix)).ptr = '\0';
        return buf;
    });
}

// Decimal texts of the same values, signed every other one.
void BM_strtol10(benchmark::State &state, bool ours) {
    const std::vector<uint32_t> v = values();
    std::vector<std::array<char, 16>> texts(kValues);
    for (size_t i = 0; i < kValues; ++i) {
        const auto s = static_cast<int32_t>((i & 1U) != 0 ? 0U - v[i] : v[i]);
        *std::to_chars(texts[i].data(), texts[i].data() + 15, s).ptr = '\0';
    }
    size_t i = 0;
    for (auto _ : state) {
        const char *text = texts[i].data();
        int32_t result = 0;
        if (ours) {
            char *end = nullptr;
            result = cstdlib_strtol(text, &end, 10);
            benchmark::DoNotOptimize(end);
        } else {
            const auto r = std::from_chars(text, text + std::strlen(text), result);
            benchmark::DoNotOptimize(r.ptr);
        }
        benchmark::DoNotOptimize(result);
        i = (i + 1) % kValues;
    }
}

void BM_strtoul10(benchmark::State &state, bool ours) {
    const std::vector<uint32_t> v = values();
    std::vector<std::array<char, 16>> texts(kValues);
    for (size_t i = 0; i < kValues; ++i) {
        *std::to_chars(texts[i].data(), texts[i].data() + 15, v[i]).ptr = '\0';
    }
    size_t i = 0;
    for (auto _ : state) {
        const char *text = texts[i].data();
        uint32_t result = 0;
        if (ours) {
            char *end = nullptr;
            result = cstdlib_strtoul(text, &end, 10);
            benchmark::DoNotOptimize(end);
        } else {
            const auto r = std::from_chars(text, text + std::strlen(text), result);
            benchmark::DoNotOptimize(r.ptr);
        }
        benchmark::DoNotOptimize(result);
        i = (i + 1) % kValues;
    }
}

BENCHMARK_CAPTURE(BM_itoa10, marlit, true);
BENCHMARK_CAPTURE(BM_itoa10, host, false);
BENCHMARK_CAPTURE(BM_utoa, marlit, true)->Arg(2)->Arg(8)->Arg(10)->Arg(16)->Arg(36);
BENCHMARK_CAPTURE(BM_utoa, host, false)->Arg(2)->Arg(8)->Arg(10)->Arg(16)->Arg(36);
BENCHMARK_CAPTURE(BM_strtol10, marlit, true);
BENCHMARK_CAPTURE(BM_strtol10, host, false);
BENCHMARK_CAPTURE(BM_strtoul10, marlit, true);
BENCHMARK_CAPTURE(BM_strtoul10, host, false);

}  // namespace

MARLIT_BENCH_MAIN()
