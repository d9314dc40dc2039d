// The byte-string, character-set, memory, wide-string and caseless routines
// against plain byte-by-byte computations of the same results. Every operand
// ends flush against an inaccessible page, so a read or write one byte past
// its end crashes; destinations are exactly as large as what must be written.
//
// Each routine that has versions is run in every version this processor
// runs, each compared with the references.
//
// Input: c (1 byte), n (2 bytes), split (1 byte), then the bytes that are cut
// at `split` into the operands a and b. As strings they end at their first
// zero byte; as blocks they are used whole.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "marlit_platform.h"
#include "support/memory_fixtures.h"
#include "support/text_cases.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Units = std::vector<uint16_t>;

constexpr size_t kRoom = 1 << 16;

void check(bool ok) {
    if (!ok) std::abort();
}

// Operands and destinations each get their own region, mapped once.
marlit::test::PageEnd &region(int which) {
    static std::array<marlit::test::PageEnd, 3> regions{
        marlit::test::PageEnd(kRoom), marlit::test::PageEnd(kRoom), marlit::test::PageEnd(kRoom)};
    return regions.at(static_cast<size_t>(which));
}

template <typename T>
T *flush(int which, const std::vector<T> &v) {
    return static_cast<T *>(region(which).place(v.data(), v.size() * sizeof(T)));
}

template <typename T>
std::vector<T> at(const T *p, size_t count) {
    return std::vector<T>(p, p + count);
}

// The string held by a block: up to its first zero, with one terminator.
template <typename T>
std::vector<T> string_of(const std::vector<T> &block) {
    std::vector<T> s(block.begin(), std::find(block.begin(), block.end(), T{0}));
    s.push_back(0);
    return s;
}

int sign(int v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// ---- References ----

int ref_strcmp(const Bytes &a, const Bytes &b) {
    for (size_t i = 0;; ++i) {
        if (a[i] != b[i] || a[i] == 0) return sign(a[i] - b[i]);
    }
}

int ref_strncmp(const Bytes &a, const Bytes &b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return a[i] - b[i];
        if (a[i] == 0) return 0;
    }
    return 0;
}

// Index of the first or last byte of s (terminator included) equal to c, or -1.
long ref_find(const Bytes &s, unsigned char c, bool last) {
    long found = -1;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == c) {
            found = static_cast<long>(i);
            if (!last) break;
        }
    }
    return found;
}

long ref_strstr(const Bytes &h, const Bytes &needle) {
    const size_t hl = h.size() - 1;
    const size_t nl = needle.size() - 1;
    if (nl == 0) return 0;
    for (size_t i = 0; i + nl <= hl; ++i) {
        if (std::equal(needle.begin(), needle.end() - 1, h.begin() + static_cast<long>(i))) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

// Length of the leading run of s whose bytes are (or, with `outside`, are not)
// among the bytes of control before its terminator.
size_t ref_span(const Bytes &s, const Bytes &control, bool outside) {
    size_t i = 0;
    for (; s[i] != 0; ++i) {
        const bool member =
            std::find(control.begin(), control.end() - 1, s[i]) != control.end() - 1;
        if (member == outside) break;
    }
    return i;
}

int fold(unsigned char byte) {
    // The byte read as a signed 8-bit value.
    const int c = byte < 128 ? byte : byte - 256;
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

int ref_strnicmp(const Bytes &a, const Bytes &b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const int x = fold(a[i]);
        const int y = fold(b[i]);
        if (x != y) return x - y;
        if (a[i] == 0) return 0;
    }
    return 0;
}

// ---- The families ----

void byte_strings(const Bytes &a, const Bytes &b, unsigned char c, uint32_t n) {
    const char *sa = reinterpret_cast<const char *>(flush(0, a));
    const char *sb = reinterpret_cast<const char *>(flush(1, b));
    const size_t la = a.size() - 1;

    check(cstdlib_strlen(sa) == la);
    check(cstdlib_strcmp(sa, sb) == ref_strcmp(a, b));
    check(cstdlib_strncmp(sa, sb, n) == ref_strncmp(a, b, n));
    for (const int32_t ch : {int32_t{c}, int32_t{c} | 0x100, static_cast<int32_t>(c) - 256, 0}) {
        const auto low = static_cast<unsigned char>(ch);
        const long first = ref_find(a, low, false);
        const long last = ref_find(a, low, true);
        check(cstdlib_strchr(sa, ch) == (first < 0 ? nullptr : sa + first));
        check(cstdlib_strrchr(sa, ch) == (last < 0 ? nullptr : sa + last));
    }
    const long found = ref_strstr(a, b);
    check(cstdlib_strstr(sa, sb) == (found < 0 ? nullptr : sa + found));

    check(cstdlib_strspn(sa, sb) == ref_span(a, b, false));
    check(cstdlib_strcspn(sa, sb) == ref_span(a, b, true));
    const size_t broken = ref_span(a, b, true);
    check(cstdlib_strpbrk(sa, sb) == (sa[broken] == 0 ? nullptr : sa + broken));

    check(QK_stricmp(sa, sb) == ref_strnicmp(a, b, SIZE_MAX));
    check(QK_strnicmp(sa, sb, n) == ref_strnicmp(a, b, n));

    // Copies into destinations of exactly the size written.
    char *dst = reinterpret_cast<char *>(flush(2, Bytes(la + 1, 0xEE)));
    check(cstdlib_strcpy(dst, sa) == dst && at(dst, la + 1) == std::vector<char>(sa, sa + la + 1));

    Bytes joined(b.begin(), b.end() - 1);
    joined.insert(joined.end(), a.begin(), a.end());
    Bytes room = b;
    room.resize(joined.size(), 0xEE);
    dst = reinterpret_cast<char *>(flush(2, room));
    check(cstdlib_strcat(dst, sa) == dst &&
          at(reinterpret_cast<unsigned char *>(dst), joined.size()) == joined);

    const uint32_t cut = n % 4096;
    Bytes padded(a.begin(), a.begin() + static_cast<long>(std::min<size_t>(la, cut)));
    padded.resize(cut, 0);
    dst = reinterpret_cast<char *>(flush(2, Bytes(cut, 0xEE)));
    check(cstdlib_strncpy(dst, sa, cut) == dst &&
          at(reinterpret_cast<unsigned char *>(dst), cut) == padded);

    Bytes appended(b.begin(), b.end() - 1);
    appended.insert(appended.end(), a.begin(),
                    a.begin() + static_cast<long>(std::min<size_t>(la, cut)));
    appended.push_back(0);
    room = b;
    room.resize(appended.size(), 0xEE);
    dst = reinterpret_cast<char *>(flush(2, room));
    check(cstdlib_strncat(dst, sa, cut) == dst &&
          at(reinterpret_cast<unsigned char *>(dst), appended.size()) == appended);
}

void memory_blocks(const Bytes &a, const Bytes &b, unsigned char c, uint32_t n) {
    const auto *ba = flush(0, a);
    const auto *bb = flush(1, b);
    const size_t common = std::min(a.size(), b.size());

    int expected = 0;
    for (size_t i = 0; i < common; ++i) {
        if (a[i] != b[i]) {
            expected = a[i] - b[i];
            break;
        }
    }
    check(cstdlib_memcmp(ba, bb, static_cast<uint32_t>(common)) == expected);
    check(cstdlib_memcmp(bb, ba, static_cast<uint32_t>(common)) == -expected);

    const auto hit = std::find(a.begin(), a.end(), c);
    check(cstdlib_memchr(ba, c | 0x300, static_cast<uint32_t>(a.size())) ==
          (hit == a.end() ? nullptr : ba + (hit - a.begin())));

    auto *dst = flush(2, Bytes(a.size(), 0xEE));
    check(cstdlib_memcpy(dst, ba, static_cast<uint32_t>(a.size())) == dst &&
          at(dst, a.size()) == a);
    const uint32_t fill = n % 4096;
    dst = flush(2, Bytes(fill, 0xEE));
    check(cstdlib_memset(dst, c - 256, fill) == dst && at(dst, fill) == Bytes(fill, c));

    // A move of a stretch of a within a itself, in whichever direction the
    // control bytes choose; the block ends at the page.
    if (!a.empty()) {
        const size_t from = n % a.size();
        const size_t to = c % a.size();
        const size_t count = a.size() - std::max(from, to);
        Bytes moved = a;
        std::copy(a.begin() + static_cast<long>(from), a.begin() + static_cast<long>(from + count),
                  moved.begin() + static_cast<long>(to));
        auto *block = flush(2, a);
        check(cstdlib_memmove(block + to, block + from, static_cast<uint32_t>(count)) ==
              block + to);
        check(at(block, a.size()) == moved);
    }
}

int ref_wcscmp(const Units &a, const Units &b) {
    for (size_t i = 0;; ++i) {
        if (a[i] != b[i] || a[i] == 0) return sign(int{a[i]} - int{b[i]});
    }
}

Units units_of(const Bytes &block) {
    Units u(block.size() / 2);
    if (!u.empty()) std::memcpy(u.data(), block.data(), u.size() * 2);
    return u;
}

void wide_strings(const Bytes &block_a, const Bytes &block_b, unsigned char c, uint32_t n) {
    const Units a = string_of(units_of(block_a));
    const Units b = string_of(units_of(block_b));
    const uint16_t *wa = flush(0, a);
    const uint16_t *wb = flush(1, b);
    const size_t la = a.size() - 1;

    check(extstdlib_wcslen(wa) == la);
    check(extstdlib_wcscmp(wa, wb) == ref_wcscmp(a, b));
    // A unit that occurs in a (or not), the terminator, and values that no
    // unit can equal.
    const uint16_t sought = a[c % a.size()] ^ static_cast<uint16_t>(n & 1U);
    for (const int32_t ch : {int32_t{sought}, 0, int32_t{sought} + 0x10000, -1}) {
        const auto hit = ch < 0 || ch > 0xFFFF ? a.end() : std::find(a.begin(), a.end(), ch);
        check(extstdlib_wcschr(wa, ch) == (hit == a.end() ? nullptr : wa + (hit - a.begin())));
    }

    uint16_t *dst = flush(2, Units(la + 1, 0xEEEE));
    check(extstdlib_wcscpy(dst, wa) == dst && at(dst, la + 1) == a);

    Units joined(b.begin(), b.end() - 1);
    joined.insert(joined.end(), a.begin(), a.end());
    Units room = b;
    room.resize(joined.size(), 0xEEEE);
    dst = flush(2, room);
    check(extstdlib_wcscat(dst, wa) == dst && at(dst, joined.size()) == joined);

    // Exactly `cut` units: the string, then zeros; or its first `cut` units.
    const uint32_t cut = n % 2048;
    Units padded(a.begin(), a.begin() + static_cast<long>(std::min<size_t>(la, cut)));
    padded.resize(cut, 0);
    dst = flush(2, Units(cut, 0xEEEE));
    check(extstdlib_wcsncpy(dst, wa, cut) == dst && at(dst, cut) == padded);

    Units appended(b.begin(), b.end() - 1);
    appended.insert(appended.end(), padded.begin(), padded.end());
    // Room for b with its terminator, and for the `cut` units written from it.
    room = b;
    room.resize(std::max(b.size(), appended.size()), 0xEEEE);
    dst = flush(2, room);
    check(extstdlib_wcsncat(dst, wa, cut) == dst);
    Units expected = b;
    expected.resize(std::max(b.size(), appended.size()));
    std::copy(appended.begin(), appended.end(), expected.begin());
    check(at(dst, expected.size()) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4 || size > kRoom / 2) return 0;
    const unsigned char c = data[0];
    const uint32_t n = data[1] | uint32_t{data[2]} << 8U;
    const Bytes rest(data + 4, data + size);
    const size_t split = data[3] % (rest.size() + 1);
    const Bytes block_a(rest.begin(), rest.begin() + static_cast<long>(split));
    const Bytes block_b(rest.begin() + static_cast<long>(split), rest.end());

    for (size_t k = 0; marlit::test::force_each_kth(k); ++k) {
        byte_strings(string_of(block_a), string_of(block_b), c, n);
        memory_blocks(block_a, block_b, c, n);
        wide_strings(block_a, block_b, c, n);
    }
    return 0;
}
