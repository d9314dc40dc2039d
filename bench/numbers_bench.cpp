// Radix formatting and parsing against the C++ library's to_chars and
// from_chars, in one run, with the time ratio printed at the end. The texts
// parsed are those the formatters write: no white space, no prefix.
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

// The C++ library's conversions behind the library's signatures, so that both
// sides are called the same way: through a function pointer, not inlined.
__attribute__((noinline)) char *host_itoa(int32_t value, char *buf, int32_t radix) {
    *std::to_chars(buf, buf + 33, value, radix).ptr = '\0';
    return buf;
}
__attribute__((noinline)) char *host_utoa(uint32_t value, char *buf, uint32_t radix) {
    *std::to_chars(buf, buf + 33, value, static_cast<int>(radix)).ptr = '\0';
    return buf;
}
__attribute__((noinline)) int32_t host_strtol(const char *s, char **end, int32_t radix) {
    int32_t value = 0;
    const auto r = std::from_chars(s, s + std::strlen(s), value, radix);
    *end = const_cast<char *>(r.ptr);
    return value;
}
__attribute__((noinline)) uint32_t host_strtoul(const char *s, char **end, int32_t radix) {
    uint32_t value = 0;
    const auto r = std::from_chars(s, s + std::strlen(s), value, radix);
    *end = const_cast<char *>(r.ptr);
    return value;
}

using Itoa = char *(*)(int32_t, char *, int32_t);
using Utoa = char *(*)(uint32_t, char *, uint32_t);
using Strtol = int32_t (*)(const char *, char **, int32_t);
using Strtoul = uint32_t (*)(const char *, char **, int32_t);

// Every other value negative, as signed output often is.
int32_t signed_value(uint32_t v, size_t i) {
    return static_cast<int32_t>((i & 1U) != 0 ? 0U - v : v);
}

void BM_itoa10(benchmark::State &state, Itoa fn) {
    const std::vector<uint32_t> v = values();
    std::vector<int32_t> s(kValues);
    for (size_t i = 0; i < kValues; ++i) s[i] = signed_value(v[i], i);
    std::array<char, 40> buf{};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(s[i], buf.data(), 10));
        benchmark::ClobberMemory();
        i = (i + 1) % kValues;
    }
}

void BM_utoa(benchmark::State &state, Utoa fn) {
    const auto radix = static_cast<uint32_t>(state.range(0));
    std::vector<uint32_t> v = values();
    // Spread the values over all 32 bits for the radixes above 10.
    if (radix > 10) {
        for (uint32_t &x : v) x = x * 2654435761U >> (x % 29U);
    }
    std::array<char, 40> buf{};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(v[i], buf.data(), radix));
        benchmark::ClobberMemory();
        i = (i + 1) % kValues;
    }
}

// Decimal texts of the same values, every other one with a '-' for the
// signed conversion.
template <typename Parse>
void parse_all(benchmark::State &state, Parse parse, bool with_signs) {
    const std::vector<uint32_t> v = values();
    std::vector<std::array<char, 16>> texts(kValues);
    for (size_t i = 0; i < kValues; ++i) {
        char *first = texts[i].data();
        *(with_signs ? std::to_chars(first, first + 15, signed_value(v[i], i))
                     : std::to_chars(first, first + 15, v[i]))
             .ptr = '\0';
    }
    size_t i = 0;
    for (auto _ : state) {
        char *end = nullptr;
        benchmark::DoNotOptimize(parse(texts[i].data(), &end));
        benchmark::DoNotOptimize(end);
        i = (i + 1) % kValues;
    }
}

void BM_strtol10(benchmark::State &state, Strtol fn) {
    parse_all(
        state, [fn](const char *s, char **end) { return fn(s, end, 10); }, true);
}

void BM_strtoul10(benchmark::State &state, Strtoul fn) {
    parse_all(
        state, [fn](const char *s, char **end) { return fn(s, end, 10); }, false);
}

// The same with the peer expanded into the timing loop, as the C++ library's
// templates are in a caller's own code; the library is still called.
template <typename Format>
void format_all_inline(benchmark::State &state, Format format) {
    const std::vector<uint32_t> v = values();
    std::array<char, 40> buf{};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(format(v[i], buf.data()));
        benchmark::ClobberMemory();
        i = (i + 1) % kValues;
    }
}

void BM_itoa10_inline(benchmark::State &state, bool ours) {
    format_all_inline(state, [ours](uint32_t value, char *buf) {
        // Every other value negative, as signed output often is.
        const auto s = static_cast<int32_t>((value & 1U) != 0 ? 0U - value : value);
        if (ours) return QK_itoa(s, buf, 10);
        *std::to_chars(buf, buf + 40, s, 10).ptr = '\0';
        return buf;
    });
}

void BM_utoa_inline(benchmark::State &state, bool ours) {
    const auto radix = static_cast<uint32_t>(state.range(0));
    format_all_inline(state, [ours, radix](uint32_t value, char *buf) {
        // Spread the values over all 32 bits for the radixes above 10.
        const uint32_t v = radix > 10 ? value * 2654435761U >> (value % 29U) : value;
        if (ours) return QK_utoa(v, buf, radix);
        *std::to_chars(buf, buf + 40, v, static_cast<int>(radix)).ptr = '\0';
        return buf;
    });
}

// The peer's parse as a caller's own code has it, expanded in place.
template <typename T>
T from_chars_inline(const char *s, char **end) {
    T value = 0;
    const auto r = std::from_chars(s, s + std::strlen(s), value);
    *end = const_cast<char *>(r.ptr);
    return value;
}

void BM_strtol10_inline(benchmark::State &state, bool ours) {
    parse_all(
        state,
        [ours](const char *s, char **end) {
            return ours ? cstdlib_strtol(s, end, 10) : from_chars_inline<int32_t>(s, end);
        },
        true);
}

void BM_strtoul10_inline(benchmark::State &state, bool ours) {
    parse_all(
        state,
        [ours](const char *s, char **end) {
            return ours ? cstdlib_strtoul(s, end, 10) : from_chars_inline<uint32_t>(s, end);
        },
        false);
}

BENCHMARK_CAPTURE(BM_itoa10, marlit, QK_itoa);
BENCHMARK_CAPTURE(BM_itoa10, host, host_itoa);
BENCHMARK_CAPTURE(BM_utoa, marlit, QK_utoa)->Arg(2)->Arg(8)->Arg(10)->Arg(16)->Arg(36);
BENCHMARK_CAPTURE(BM_utoa, host, host_utoa)->Arg(2)->Arg(8)->Arg(10)->Arg(16)->Arg(36);
BENCHMARK_CAPTURE(BM_strtol10, marlit, cstdlib_strtol);
BENCHMARK_CAPTURE(BM_strtol10, host, host_strtol);
BENCHMARK_CAPTURE(BM_strtoul10, marlit, cstdlib_strtoul);
BENCHMARK_CAPTURE(BM_strtoul10, host, host_strtoul);
BENCHMARK_CAPTURE(BM_itoa10_inline, marlit, true);
BENCHMARK_CAPTURE(BM_itoa10_inline, host, false);
BENCHMARK_CAPTURE(BM_utoa_inline, marlit, true)->Arg(2)->Arg(8)->Arg(10)->Arg(16)->Arg(36);
BENCHMARK_CAPTURE(BM_utoa_inline, host, false)->Arg(2)->Arg(8)->Arg(10)->Arg(16)->Arg(36);
BENCHMARK_CAPTURE(BM_strtol10_inline, marlit, true);
BENCHMARK_CAPTURE(BM_strtol10_inline, host, false);
BENCHMARK_CAPTURE(BM_strtoul10_inline, marlit, true);
BENCHMARK_CAPTURE(BM_strtoul10_inline, host, false);

}  // namespace

MARLIT_BENCH_MAIN()
