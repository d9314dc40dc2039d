// Every version of the character-set scans, the wide-string scans and
// compare, and the caseless compares against one-at-a-time computations of
// the same results. Each operand ends flush against an inaccessible page, so
// its length sets where it starts in its blocks, and a version that loads a
// block past a terminator or a count crashes.
//
// Input: n (1 byte), split (1 byte), then the bytes that are
// cut at `split` into the operands a and b. As byte strings they end at their
// first zero byte; as wide strings at their first zero unit; strnicmp's
// count is n.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "marlit_platform.h"
#include "support/memory_fixtures.h"
#include "text/text.h"

namespace {

namespace text = marlit::text;
using Bytes = std::vector<unsigned char>;
using Units = std::vector<uint16_t>;

constexpr size_t kRoom = 1 << 16;

void check(bool ok) {
    if (!ok) std::abort();
}

marlit::test::PageEnd &region(int which) {
    static std::array<marlit::test::PageEnd, 2> regions{marlit::test::PageEnd(kRoom),
                                                        marlit::test::PageEnd(kRoom)};
    return regions.at(static_cast<size_t>(which));
}

template <typename T>
const T *flush(int which, const std::vector<T> &v) {
    return static_cast<const T *>(region(which).place(v.data(), v.size() * sizeof(T)));
}

// The string held by a block: up to its first zero, with one terminator.
template <typename T>
std::vector<T> string_of(const std::vector<T> &block) {
    std::vector<T> s(block.begin(), std::find(block.begin(), block.end(), T{0}));
    s.push_back(0);
    return s;
}

// ---- References ----

size_t ref_span(const char *s, const char *control, bool complement) {
    size_t n = 0;
    for (; s[n] != '\0'; ++n) {
        const bool member = std::strchr(control, s[n]) != nullptr;
        if (member == complement) break;
    }
    return n;
}

int32_t ref_folded(char c) { return cstdlib_tolower(static_cast<signed char>(c)); }

int32_t ref_strnicmp(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const int32_t fa = ref_folded(a[i]);
        const int32_t fb = ref_folded(b[i]);
        if (fa != fb) return fa - fb;
        if (fa == 0) return 0;
    }
    return 0;
}

size_t ref_wcsnlen(const uint16_t *s, size_t n) {
    size_t k = 0;
    while (k < n && s[k] != 0) ++k;
    return k;
}

const uint16_t *ref_wcschr(const uint16_t *s, uint16_t c) {
    for (;; ++s) {
        if (*s == c) return s;
        if (*s == 0) return nullptr;
    }
}

int32_t ref_wcscmp(const uint16_t *a, const uint16_t *b) {
    size_t i = 0;
    while (a[i] == b[i] && a[i] != 0) ++i;
    return a[i] < b[i] ? -1 : (a[i] > b[i] ? 1 : 0);
}

void byte_routines(const Bytes &a, const Bytes &b, size_t n) {
    const auto *s = reinterpret_cast<const char *>(flush(0, string_of(a)));
    const auto *control = reinterpret_cast<const char *>(flush(1, string_of(b)));
    for (const auto &v : text::strspn_versions.runnable()) {
        check(v.run(s, control) == ref_span(s, control, false));
    }
    for (const auto &v : text::strcspn_versions.runnable()) {
        check(v.run(s, control) == ref_span(s, control, true));
    }
    const size_t stop = ref_span(s, control, true);
    check(cstdlib_strpbrk(s, control) == (s[stop] == '\0' ? nullptr : s + stop));
    for (const auto &v : text::stricmp_versions.runnable()) {
        check(v.run(s, control) == ref_strnicmp(s, control, SIZE_MAX));
    }
    for (const auto &v : text::strnicmp_versions.runnable()) {
        check(v.run(s, control, n) == ref_strnicmp(s, control, n));
    }
    // Unterminated blocks of n bytes or fewer, in place of the strings.
    const size_t count = std::min({n, a.size(), b.size()});
    const auto *x = reinterpret_cast<const char *>(flush(0, Bytes(a.begin(), a.begin() + count)));
    const auto *y = reinterpret_cast<const char *>(flush(1, Bytes(b.begin(), b.begin() + count)));
    for (const auto &v : text::strnicmp_versions.runnable()) {
        check(v.run(x, y, count) == ref_strnicmp(x, y, count));
    }
}

Units units_of(const Bytes &bytes) {
    Units u(bytes.size() / 2);
    if (!u.empty()) std::memcpy(u.data(), bytes.data(), 2 * u.size());
    return u;
}

void wide_routines(const Bytes &a, const Bytes &b, size_t n) {
    const Units ua = units_of(a);
    const Units ub = units_of(b);
    const uint16_t *s = flush(0, string_of(ua));
    const uint16_t *t = flush(1, string_of(ub));
    const uint16_t c = ub.empty() ? 0 : ub[0];
    for (const auto &v : text::wcslen_versions.runnable())
        check(v.run(s) == ref_wcsnlen(s, SIZE_MAX));
    for (const auto &v : text::wcschr_versions.runnable()) {
        check(v.run(s, c) == ref_wcschr(s, c));
        check(v.run(s, 0) == ref_wcschr(s, 0));
    }
    for (const auto &v : text::wcscmp_versions.runnable()) {
        check(v.run(s, t) == ref_wcscmp(s, t));
        check(v.run(t, s) == ref_wcscmp(t, s));
    }
    // A count that may run past the page when the terminator comes first,
    // then one that ends on the last unit of unterminated units.
    for (const auto &v : text::wcsnlen_versions.runnable()) check(v.run(s, n) == ref_wcsnlen(s, n));
    const uint16_t *bare = flush(0, ua);
    const size_t count = std::min(n, ua.size());
    for (const auto &v : text::wcsnlen_versions.runnable()) {
        check(v.run(bare, count) == ref_wcsnlen(bare, count));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const size_t n = data[0];
    const size_t split = data[1];
    const Bytes rest(data + 2, data + size);
    if (rest.size() > kRoom / 4) return 0;
    const size_t cut = std::min(split, rest.size());
    Bytes a(rest.begin(), rest.begin() + static_cast<long>(cut));
    Bytes b(rest.begin() + static_cast<long>(cut), rest.end());
    byte_routines(a, b, n);
    wide_routines(a, b, n);
    return 0;
}
