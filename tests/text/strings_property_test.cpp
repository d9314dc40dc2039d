// Random blocks and strings at random alignments, checked against plain
// byte-at-a-time references written here. Every buffer is a heap block of
// exactly the size in use, so an over-read shows under AddressSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "marlit_platform.h"

namespace {

using uchar = unsigned char;

// A heap block whose data starts `offset` bytes in and ends at its last byte.
class Exact {
public:
    // Members are built in declaration order, so block_ exists when data_ takes its pointer. The
    // bytes start uninitialised, and with size 0 data() is the block's end, where nothing may be
    // read.
    Exact(size_t offset, size_t size)
        : block_(new uchar[offset + size]), data_(block_.get() + offset) {}
    uchar *data() { return data_; }
    char *chars() { return reinterpret_cast<char *>(data_); }

private:
    std::unique_ptr<uchar[]> block_;
    uchar *data_;
};

class Random {
public:
    // n must be at least 1, because n - 1 wraps for 0; callers check for an empty range first or
    // add to the length.
    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(gen_); }
    // Few distinct values, so matches and long equal runs are common.
    uchar byte() {
        // The values lie on both sides of 0x80, so a comparison on signed chars would order them
        // differently. Zero is absent, so a random string ends only where a test writes its
        // terminator.
        static const uchar kAlphabet[] = {'a', 'b', 0x7F, 0x80, 0xE9, 0xFF};
        return kAlphabet[below(sizeof kAlphabet)];
    }
    size_t length() { return below(4) == 0 ? below(300) : below(40); }

private:
    std::mt19937 gen_{20240611};
};

int sign(int v) { return (v > 0) - (v < 0); }

// ---- References ----

int ref_memcmp(const uchar *a, const uchar *b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // Both bytes promote to int, so the difference keeps its sign: 'a' (97) against 0xE9 (233)
        // gives -136.
        if (a[i] != b[i]) return a[i] - b[i];
    }
    return 0;
}
const uchar *ref_memchr(const uchar *s, uchar c, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == c) return s + i;
    }
    return nullptr;
}
size_t ref_strlen(const uchar *s) {
    size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}
int ref_strncmp(const uchar *a, const uchar *b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // A zero in just one string already counts as a difference; the second condition stops at
        // a zero both share and returns 0.
        if (a[i] != b[i] || a[i] == 0) return a[i] - b[i];
    }
    return 0;
}
const uchar *ref_strrchr(const uchar *s, uchar c) {
    const uchar *found = nullptr;
    for (;; ++s) {
        // The match is tested before the end, so a search for 0 returns the terminator, not null.
        if (*s == c) found = s;
        if (*s == 0) return found;
    }
}
const uchar *ref_strstr(const uchar *h, const uchar *needle) {
    const size_t hn = ref_strlen(h);
    const size_t nn = ref_strlen(needle);
    // Writing i + nn avoids hn - nn, which would wrap for a needle longer than the haystack. An
    // empty needle matches at i = 0.
    for (size_t i = 0; i + nn <= hn; ++i) {
        if (std::memcmp(h + i, needle, nn) == 0) return h + i;
    }
    return nullptr;
}

constexpr int kRounds = 3000;

TEST(StringsPropertyTest, MemoryRoutinesMatchTheReference) {
    Random rnd;
    for (int round = 0; round < kRounds; ++round) {
        const size_t n = rnd.length();
        Exact a(rnd.below(16), n);
        Exact b(rnd.below(16), n);
        for (size_t i = 0; i < n; ++i) a.data()[i] = b.data()[i] = rnd.byte();
        if (n > 0 && rnd.below(2) == 0) b.data()[rnd.below(n)] = rnd.byte();
        const auto count = static_cast<uint32_t>(n);

        // The exact byte difference is compared here, not just its sign.
        ASSERT_EQ(cstdlib_memcmp(a.data(), b.data(), count), ref_memcmp(a.data(), b.data(), n));
        const uchar c = rnd.byte();
        ASSERT_EQ(cstdlib_memchr(a.data(), c, count), ref_memchr(a.data(), c, n));

        std::vector<uchar> before(b.data(), b.data() + n);
        cstdlib_memcpy(b.data(), a.data(), count);
        ASSERT_EQ(std::memcmp(b.data(), a.data(), n), 0);
        cstdlib_memset(b.data(), c, count);
        ASSERT_EQ(ref_memchr(b.data(), 0, n) == nullptr || c == 0, true);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(b.data()[i], c);

        // An overlapping move inside a, in a random direction.
        if (n > 1) {
            const size_t from = rnd.below(n);
            const size_t to = rnd.below(n);
            // The larger start plus len stays below n, so both ranges fit. With n = 10, from = 3
            // and to = 6, len is drawn from 0 to 3.
            const size_t len = rnd.below(n - (from > to ? from : to));
            std::vector<uchar> expected(a.data(), a.data() + n);
            std::memmove(expected.data() + to, expected.data() + from, len);
            cstdlib_memmove(a.data() + to, a.data() + from, static_cast<uint32_t>(len));
            ASSERT_EQ(std::vector<uchar>(a.data(), a.data() + n), expected);
        }
    }
}

TEST(StringsPropertyTest, StringRoutinesMatchTheReference) {
    Random rnd;
    for (int round = 0; round < kRounds; ++round) {
        const size_t la = rnd.length();
        // b is mostly a copy of a, so comparisons run through long equal prefixes.
        const size_t lb = rnd.below(3) == 0 ? rnd.length() : la;
        Exact a(rnd.below(16), la + 1);
        Exact b(rnd.below(16), lb + 1);
        for (size_t i = 0; i < la; ++i) a.data()[i] = rnd.byte();
        for (size_t i = 0; i < lb; ++i) b.data()[i] = i < la ? a.data()[i] : rnd.byte();
        if (lb > 0 && rnd.below(2) == 0) b.data()[rnd.below(lb)] = rnd.byte();
        a.data()[la] = 0;
        b.data()[lb] = 0;
        const uchar *ra = a.data();
        const uchar *rb = b.data();

        ASSERT_EQ(cstdlib_strlen(a.chars()), la);
        // With SIZE_MAX the reference is bounded by the terminators alone. Its difference is
        // reduced to a sign because cstdlib_strcmp must return exactly -1, 0 or 1, unlike
        // cstdlib_strncmp below.
        ASSERT_EQ(cstdlib_strcmp(a.chars(), b.chars()), sign(ref_strncmp(ra, rb, SIZE_MAX)));
        const auto n = static_cast<uint32_t>(rnd.below(la + 3));
        ASSERT_EQ(cstdlib_strncmp(a.chars(), b.chars(), n), ref_strncmp(ra, rb, n)) << n;

        // About one search in eight is for 0, which must find the terminator; the reference
        // therefore scans la + 1 bytes.
        const uchar c = rnd.below(8) == 0 ? 0 : rnd.byte();
        const uchar *first = ref_memchr(ra, c, la + 1);
        ASSERT_EQ(reinterpret_cast<uchar *>(cstdlib_strchr(a.chars(), c)), first);
        ASSERT_EQ(reinterpret_cast<uchar *>(cstdlib_strrchr(a.chars(), c)), ref_strrchr(ra, c));

        // Needles: a piece of the haystack (found), or b's start (often close).
        const size_t at = rnd.below(la + 1);
        // A needle has at most 5 bytes and stays inside the haystack. With la = 10 and at = 8 the
        // length is 0 to 2; at = la leaves only the empty needle.
        const size_t nl = rnd.below(la - at + 1 < 6 ? la - at + 1 : 6);
        Exact needle(rnd.below(16), nl + 1);
        std::memcpy(needle.data(), ra + at, nl);
        needle.data()[nl] = 0;
        ASSERT_EQ(reinterpret_cast<uchar *>(cstdlib_strstr(a.chars(), needle.chars())),
                  ref_strstr(ra, needle.data()));
        ASSERT_EQ(reinterpret_cast<uchar *>(cstdlib_strstr(a.chars(), b.chars())),
                  ref_strstr(ra, rb));

        // Copies into destinations of exactly the size written.
        Exact copy(rnd.below(16), la + 1);
        cstdlib_strcpy(copy.chars(), a.chars());
        ASSERT_EQ(std::memcmp(copy.data(), ra, la + 1), 0);
        // The bound runs from 0 to la + 3. Up to la the copy gets no terminator; beyond it the
        // remaining bytes must be zero, as the loop below checks.
        const auto bound = static_cast<uint32_t>(rnd.below(la + 4));
        Exact padded(rnd.below(16), bound);
        cstdlib_strncpy(padded.chars(), a.chars(), bound);
        for (size_t i = 0; i < bound; ++i) ASSERT_EQ(padded.data()[i], i < la ? ra[i] : 0);
    }
}

}  // namespace
