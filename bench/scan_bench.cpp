// The character-set scans, the wide strings and the caseless compare against
// the host C library, in one run, with the time ratio (library / host)
// printed at the end; then a workload in the shape of a string-heavy
// interpreter: short compares with equal prefixes, a text search with memchr
// and memcmp, and token scanning with strspn and strcspn.
//
// Each iteration calls the routine on the next of 32 inputs, each starting at
// another offset (0 to 31) from a 64-byte boundary. Both sides are called
// through a function pointer with the library's signature. The host's wide
// routines take 32-bit units, so they are given the same bytes: half as many
// units as the library's.
#include <benchmark/benchmark.h>

#include <strings.h>
#include <wchar.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "marlit_platform.h"
#include "ratio_reporter.h"

namespace {

using marlit::bench::first_shift;
using marlit::bench::kOffsets;
using marlit::bench::second_shift;
using marlit::bench::Slots;

// Wide strings keep their units aligned.
size_t even_shift(size_t k) { return k & ~size_t{1}; }
size_t even_second_shift(size_t k) { return second_shift(k) & ~size_t{1}; }
size_t wide_shift(size_t k) { return k & ~size_t{3}; }
size_t wide_second_shift(size_t k) { return second_shift(k) & ~size_t{3}; }

uint32_t next_random(uint32_t &x) {
    x = x * 1103515245U + 12345U;
    return x >> 16;
}

// n bytes drawn from `alphabet`.
std::string drawn(size_t n, const std::string &alphabet, uint32_t seed = 12345) {
    std::string s(n, 'a');
    for (char &c : s) c = alphabet[next_random(seed) % alphabet.size()];
    return s;
}
std::string terminated(std::string s) { return s + std::string(1, '\0'); }

const std::string kIdentifier = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
const std::string kLetters = "abcdefghijklmnopqrstuvwxyz";
const char *const kDelimiters = " \t\n,;()";

template <typename Call>
void run(benchmark::State &state, size_t n, Call call) {
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(call(k));
        k = (k + 1) % kOffsets;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// ---- The two sides ----

struct Routines {
    uint32_t (*strspn)(const char *, const char *);
    uint32_t (*strcspn)(const char *, const char *);
    char *(*strpbrk)(const char *, const char *);
    int32_t (*stricmp)(const char *, const char *);
    int32_t (*strnicmp)(const char *, const char *, uint32_t);
    int32_t (*strcmp)(const char *, const char *);
    int32_t (*memcmp)(const void *, const void *, uint32_t);
    void *(*memchr)(const void *, int32_t, uint32_t);
    int32_t (*atoi)(const char *);
    int32_t (*strtol)(const char *, char **, int32_t);
};

const Routines kMarlit = {
    cstdlib_strspn, cstdlib_strcspn, cstdlib_strpbrk, QK_stricmp,   QK_strnicmp,
    cstdlib_strcmp, cstdlib_memcmp,  cstdlib_memchr,  cstdlib_atoi, cstdlib_strtol,
};

const Routines kHost = {
    [](const char *s, const char *c) { return static_cast<uint32_t>(std::strspn(s, c)); },
    [](const char *s, const char *c) { return static_cast<uint32_t>(std::strcspn(s, c)); },
    [](const char *s, const char *c) { return const_cast<char *>(std::strpbrk(s, c)); },
    [](const char *a, const char *b) { return static_cast<int32_t>(strcasecmp(a, b)); },
    [](const char *a, const char *b, uint32_t n) {
        return static_cast<int32_t>(strncasecmp(a, b, n));
    },
    [](const char *a, const char *b) { return std::strcmp(a, b); },
    [](const void *a, const void *b, uint32_t n) { return std::memcmp(a, b, n); },
    [](const void *s, int32_t c, uint32_t n) { return const_cast<void *>(std::memchr(s, c, n)); },
    [](const char *s) { return static_cast<int32_t>(std::atoi(s)); },
    [](const char *s, char **end, int32_t radix) {
        return static_cast<int32_t>(std::strtol(s, end, radix));
    },
};

struct WideRoutines {
    uint32_t (*wcslen)(const char *);
    const char *(*wcschr)(const char *, uint32_t);
    int32_t (*wcscmp)(const char *, const char *);
    char *(*wcscpy)(char *, const char *);
    char *(*wcsncpy)(char *, const char *, uint32_t);
};

const uint16_t *units16(const char *p) { return reinterpret_cast<const uint16_t *>(p); }
uint16_t *units16(char *p) { return reinterpret_cast<uint16_t *>(p); }
const wchar_t *units32(const char *p) { return reinterpret_cast<const wchar_t *>(p); }
wchar_t *units32(char *p) { return reinterpret_cast<wchar_t *>(p); }

const WideRoutines kMarlitWide = {
    [](const char *s) { return extstdlib_wcslen(units16(s)); },
    [](const char *s, uint32_t c) {
        return reinterpret_cast<const char *>(
            extstdlib_wcschr(units16(s), static_cast<int32_t>(c)));
    },
    [](const char *a, const char *b) { return extstdlib_wcscmp(units16(a), units16(b)); },
    [](char *d, const char *s) {
        return reinterpret_cast<char *>(extstdlib_wcscpy(units16(d), units16(s)));
    },
    [](char *d, const char *s, uint32_t n) {
        return reinterpret_cast<char *>(extstdlib_wcsncpy(units16(d), units16(s), n));
    },
};

const WideRoutines kHostWide = {
    [](const char *s) { return static_cast<uint32_t>(wcslen(units32(s))); },
    [](const char *s, uint32_t c) {
        return reinterpret_cast<const char *>(wcschr(units32(s), static_cast<wchar_t>(c)));
    },
    [](const char *a, const char *b) {
        return static_cast<int32_t>(wcscmp(units32(a), units32(b)));
    },
    [](char *d, const char *s) { return reinterpret_cast<char *>(wcscpy(units32(d), units32(s))); },
    [](char *d, const char *s, uint32_t n) {
        return reinterpret_cast<char *>(wcsncpy(units32(d), units32(s), n));
    },
};

// ---- One benchmark per routine; n is the bytes each call looks at ----

// Identifier characters, measured against the 63 of them.
void BM_strspn(benchmark::State &state, const Routines *r) {
    const auto n = static_cast<size_t>(state.range(0));
    Slots s(n, first_shift);
    s.fill(terminated(drawn(n, kIdentifier)));
    run(state, n, [&](size_t k) { return r->strspn(s[k], kIdentifier.c_str()); });
}

// Letters up to the first of seven delimiters, which is the terminator.
void BM_strcspn(benchmark::State &state, const Routines *r) {
    const auto n = static_cast<size_t>(state.range(0));
    Slots s(n, first_shift);
    s.fill(terminated(drawn(n, kLetters)));
    run(state, n, [&](size_t k) { return r->strcspn(s[k], kDelimiters); });
}

// The one delimiter is the last byte.
void BM_strpbrk(benchmark::State &state, const Routines *r) {
    const auto n = static_cast<size_t>(state.range(0));
    Slots s(n, first_shift);
    std::string text = drawn(n, kLetters);
    text[n - 1] = ';';
    s.fill(terminated(text));
    run(state, n, [&](size_t k) { return r->strpbrk(s[k], kDelimiters); });
}

// Equal but for the case of every other letter.
void BM_stricmp(benchmark::State &state, const Routines *r) {
    const auto n = static_cast<size_t>(state.range(0));
    Slots a(n, first_shift);
    Slots b(n, second_shift);
    std::string text = drawn(n, kIdentifier);
    a.fill(terminated(text));
    for (size_t i = 0; i < n; i += 2) {
        if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 32);
    }
    b.fill(terminated(text));
    run(state, n, [&](size_t k) { return r->stricmp(a[k], b[k]); });
}

void BM_strnicmp(benchmark::State &state, const Routines *r) {
    const auto n = static_cast<size_t>(state.range(0));
    Slots a(n, first_shift);
    Slots b(n, second_shift);
    std::string text = drawn(n, kIdentifier);
    a.fill(terminated(text));
    for (size_t i = 1; i < n; i += 2) {
        if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] + 32);
    }
    b.fill(terminated(text));
    run(state, n, [&](size_t k) { return r->strnicmp(a[k], b[k], static_cast<uint32_t>(n)); });
}

// n bytes of text before the terminator, as 16-bit units for the library and
// 32-bit ones for the host.
std::string wide_text(size_t n, size_t unit) {
    std::string bytes(n + unit, '\0');
    uint32_t seed = 777;
    for (size_t i = 0; i < n; i += unit) bytes[i] = static_cast<char>('a' + next_random(seed) % 26);
    return bytes;
}

size_t unit_of(const WideRoutines *r) { return r == &kMarlitWide ? 2 : 4; }

void BM_wcslen(benchmark::State &state, const WideRoutines *r) {
    const auto n = static_cast<size_t>(state.range(0));
    const size_t unit = unit_of(r);
    Slots s(n, unit == 2 ? even_shift : wide_shift);
    s.fill(wide_text(n, unit));
    run(state, n, [&](size_t k) { return r->wcslen(s[k]); });
}

// The unit sought is the last.
void BM_wcschr(benchmark::State &state, const WideRoutines *r) {
    const auto n = static_cast<size_t>(state.range(0));
    const size_t unit = unit_of(r);
    Slots s(n, unit == 2 ? even_shift : wide_shift);
    std::string text = wide_text(n, unit);
    text[n - unit] = '!';
    s.fill(text);
    run(state, n, [&](size_t k) { return r->wcschr(s[k], '!'); });
}

void BM_wcscmp(benchmark::State &state, const WideRoutines *r) {
    const auto n = static_cast<size_t>(state.range(0));
    const size_t unit = unit_of(r);
    Slots a(n, unit == 2 ? even_shift : wide_shift);
    Slots b(n, unit == 2 ? even_second_shift : wide_second_shift);
    a.fill(wide_text(n, unit));
    b.fill(wide_text(n, unit));
    run(state, n, [&](size_t k) { return r->wcscmp(a[k], b[k]); });
}

void BM_wcscpy(benchmark::State &state, const WideRoutines *r) {
    const auto n = static_cast<size_t>(state.range(0));
    const size_t unit = unit_of(r);
    Slots src(n, unit == 2 ? even_shift : wide_shift);
    Slots dst(n, unit == 2 ? even_second_shift : wide_second_shift);
    src.fill(wide_text(n, unit));
    run(state, n, [&](size_t k) { return r->wcscpy(dst[k], src[k]); });
}

void BM_wcsncpy(benchmark::State &state, const WideRoutines *r) {
    const auto n = static_cast<size_t>(state.range(0));
    const size_t unit = unit_of(r);
    Slots src(n, unit == 2 ? even_shift : wide_shift);
    Slots dst(n, unit == 2 ? even_second_shift : wide_second_shift);
    src.fill(wide_text(n / 2, unit));  // half the count is zero fill
    const auto count = static_cast<uint32_t>(n / unit);
    run(state, n, [&](size_t k) { return r->wcsncpy(dst[k], src[k], count); });
}

// Decimal numbers of 1 to 10 digits, some signed, after a little white space.
void BM_atoi(benchmark::State &state, const Routines *r) {
    std::vector<std::string> texts;
    uint32_t seed = 99;
    for (size_t k = 0; k < kOffsets; ++k) {
        std::string t(k % 3, ' ');
        if (k % 4 == 1) t += '-';
        t += std::to_string(next_random(seed) * 65537U % 1000000000U >> (k % 20));
        texts.push_back(t);
    }
    run(state, 1, [&](size_t k) { return r->atoi(texts[k].c_str()); });
}

void BM_strtol_hex(benchmark::State &state, const Routines *r) {
    std::vector<std::string> texts;
    uint32_t seed = 7;
    for (size_t k = 0; k < kOffsets; ++k) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%x", next_random(seed) * 40503U >> (k % 24));
        texts.emplace_back(buf);
    }
    char *end = nullptr;
    run(state, 1, [&](size_t k) { return r->strtol(texts[k].c_str(), &end, 0); });
}

// ---- The workload ----

// Interned names: many short strings that share long prefixes, looked up by
// comparing with memcmp (equal length) and strcmp.
struct Names {
    Names() {
        uint32_t seed = 4242;
        const char *stems[] = {"self.", "table.insert", "string.format", "__index", "local_"};
        for (size_t i = 0; i < 256; ++i) {
            std::string s = stems[i % 5];
            const size_t extra = next_random(seed) % 12;
            for (size_t k = 0; k < extra; ++k) s += kIdentifier[next_random(seed) % 63];
            words.push_back(s);
        }
    }
    std::vector<std::string> words;
};

void BM_work_compare(benchmark::State &state, const Routines *r) {
    const Names names;
    std::vector<std::pair<const char *, const char *>> pairs;
    std::vector<std::string> copies = names.words;  // other addresses, same text
    for (size_t i = 0; i < names.words.size(); ++i) {
        pairs.emplace_back(names.words[i].c_str(), copies[(i * 37) % copies.size()].c_str());
        pairs.emplace_back(names.words[i].c_str(), copies[i].c_str());
    }
    for (auto _ : state) {
        int32_t sum = 0;
        for (const auto &[a, b] : pairs) {
            const size_t la = std::strlen(a);
            if (la == std::strlen(b)) sum += r->memcmp(a, b, static_cast<uint32_t>(la)) == 0;
            sum += r->strcmp(a, b) < 0;
        }
        benchmark::DoNotOptimize(sum);
    }
}

// A plain find: the needle's first byte by memchr, the rest by memcmp.
void BM_work_find(benchmark::State &state, const Routines *r) {
    std::string text;
    const Names names;
    for (size_t i = 0; text.size() < 4096; ++i) text += names.words[i % 256] + " ";
    const std::string needles[] = {"string.formatZ", "local_q", "__index_", "table.insertx"};
    for (auto _ : state) {
        size_t found = 0;
        for (const std::string &needle : needles) {
            const char *p = text.data();
            const char *end = text.data() + text.size();
            while (p + needle.size() <= end) {
                const auto *hit = static_cast<const char *>(
                    r->memchr(p, needle[0], static_cast<uint32_t>(end - p - needle.size() + 1)));
                if (hit == nullptr) break;
                if (r->memcmp(hit + 1, needle.data() + 1,
                              static_cast<uint32_t>(needle.size() - 1)) == 0)
                    ++found;
                p = hit + 1;
            }
        }
        benchmark::DoNotOptimize(found);
    }
}

// Splitting a program's text into tokens: white space skipped with strspn,
// each word taken with strcspn up to the next delimiter.
void BM_work_tokens(benchmark::State &state, const Routines *r) {
    std::string text;
    const Names names;
    uint32_t seed = 5;
    for (size_t i = 0; text.size() < 4096; ++i) {
        text += names.words[i % 256];
        text += " \t\n,;()"[next_random(seed) % 7];
        if (next_random(seed) % 3 == 0) text += "  ";
    }
    for (auto _ : state) {
        size_t tokens = 0;
        for (const char *p = text.c_str(); *p != '\0';) {
            p += r->strspn(p, " \t\n");
            const uint32_t length = r->strcspn(p, kDelimiters);
            tokens += length != 0;
            p += length == 0 && *p != '\0' ? 1 : length;
        }
        benchmark::DoNotOptimize(tokens);
    }
}

void sized(benchmark::internal::Benchmark *b) {
    for (const int n : {16, 64, 256, 4096}) b->Arg(n);
}

#define MARLIT_PAIR(name, ours, theirs)                        \
    BENCHMARK_CAPTURE(BM_##name, marlit, &ours)->Apply(sized); \
    BENCHMARK_CAPTURE(BM_##name, host, &theirs)->Apply(sized)

MARLIT_PAIR(strspn, kMarlit, kHost);
MARLIT_PAIR(strcspn, kMarlit, kHost);
MARLIT_PAIR(strpbrk, kMarlit, kHost);
MARLIT_PAIR(stricmp, kMarlit, kHost);
MARLIT_PAIR(strnicmp, kMarlit, kHost);
MARLIT_PAIR(wcslen, kMarlitWide, kHostWide);
MARLIT_PAIR(wcschr, kMarlitWide, kHostWide);
MARLIT_PAIR(wcscmp, kMarlitWide, kHostWide);
MARLIT_PAIR(wcscpy, kMarlitWide, kHostWide);
MARLIT_PAIR(wcsncpy, kMarlitWide, kHostWide);
BENCHMARK_CAPTURE(BM_atoi, marlit, &kMarlit);
BENCHMARK_CAPTURE(BM_atoi, host, &kHost);
BENCHMARK_CAPTURE(BM_strtol_hex, marlit, &kMarlit);
BENCHMARK_CAPTURE(BM_strtol_hex, host, &kHost);
BENCHMARK_CAPTURE(BM_work_compare, marlit, &kMarlit);
BENCHMARK_CAPTURE(BM_work_compare, host, &kHost);
BENCHMARK_CAPTURE(BM_work_find, marlit, &kMarlit);
BENCHMARK_CAPTURE(BM_work_find, host, &kHost);
BENCHMARK_CAPTURE(BM_work_tokens, marlit, &kMarlit);
BENCHMARK_CAPTURE(BM_work_tokens, host, &kHost);

}  // namespace

MARLIT_BENCH_MAIN()
