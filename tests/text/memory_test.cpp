#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marlit_platform.h"
#include "support/memory_fixtures.h"
#include "support/text_cases.h"
#include "text/text.h"

namespace {

using marlit::test::Guarded;
using marlit::test::PageEnd;
using namespace std::string_literals;

// A block of n bytes that a byte-by-byte reference can be checked against.
std::vector<unsigned char> numbered(size_t n) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 7 + 1);
    return v;
}

// The pointers are not readable or writable, so a single access would fault. The copying and
// filling routines must still return their destination.
TEST(MemoryTest, ZeroCountTouchesNothing) {
    PageEnd pe;
    void *beyond = pe.place("", 0);  // first inaccessible byte
    EXPECT_EQ(cstdlib_memcmp(beyond, beyond, 0), 0);
    EXPECT_EQ(cstdlib_memchr(beyond, 0, 0), nullptr);
    EXPECT_EQ(cstdlib_memcpy(beyond, beyond, 0), beyond);
    EXPECT_EQ(cstdlib_memmove(beyond, beyond, 0), beyond);
    EXPECT_EQ(cstdlib_memset(beyond, 'x', 0), beyond);
}

// Zero bytes are ordinary data here, so rows containing them use the s suffix to keep the full
// length. In "only_first_of_several_differences" the result is 'h' - 'H' = 32, and the later 't'
// against 'T' must not affect it.
TEST(MemcmpTest, ReturnsTheUnsignedByteDifferenceWhereItStopped) {
    const std::string long_a(64, 'q');
    std::string long_b = long_a;
    long_b[37] = 'r';
    const struct {
        const char *name;
        std::string a;
        std::string b;
        uint32_t n;
        int32_t expected;
    } cases[] = {
        {"second_byte_smaller", "ab", "ac", 2, -1},
        {"high_byte_first", "\xE9", "\x61", 1, 136},
        {"ff_against_zero", "\xFF"s, "\0"s, 1, 255},
        {"zero_against_ff", "\0"s, "\xFF"s, 1, -255},
        {"difference_at_n_is_unseen", "abcX", "abcY", 3, 0},
        {"zero_bytes_compare_like_others", "a\0b"s, "a\0c"s, 3, -1},
        {"zero_does_not_end_equal_blocks", "a\0bc"s, "a\0bc"s, 4, 0},
        {"difference_deep_in_words", long_a, long_b, 64, 'q' - 'r'},
        {"only_first_of_several_differences", "abcdefghijklmnopqrst", "abcdefgHijklmnopqrsT", 20,
         'h' - 'H'},
        {"last_byte_of_a_word", "abcdefgh", "abcdefgz", 8, 'h' - 'z'},
        {"equal_long", long_a, long_a, 64, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(cstdlib_memcmp(c.a.data(), c.b.data(), c.n), c.expected) << c.name;
    }
}

// Low-variety blocks (all one value) with one differing byte let a skip loop
// that compares the wrong stretch, or misses part of one, pass everything but
// a difference placed exactly there. So every offset of blocks around each
// stride (word, 16, 32, 64 and 128 bytes) gets its turn, in both directions,
// with the blocks ending at an inaccessible page, for every version this
// processor can run.
// Where a difference is put in n bytes: everywhere in short blocks; in long
// ones, every place in the first and last 512 bytes (the start, the
// unrolled loop's first rounds, the tail) and between them a step of 61,
// which meets every offset within a 64-byte block and every round of the loop.
std::vector<uint32_t> difference_places(uint32_t n) {
    std::vector<uint32_t> at;
    for (uint32_t i = 0; i < n; i = (n <= 1024 || i < 512 || i >= n - 512) ? i + 1 : i + 61) {
        at.push_back(i);
    }
    return at;
}

TEST(MemcmpTest, EveryVersionFindsOneDifferenceWhereverItLies) {
    std::vector<uint32_t> sizes;
    for (uint32_t stride : {4U, 8U, 16U, 32U, 64U, 128U, 256U, 4096U}) {
        for (uint32_t k = 1; k <= 3; ++k) {
            for (uint32_t n : {k * stride - 1, k * stride, k * stride + 1}) {
                if (sizes.empty() || sizes.back() < n) sizes.push_back(n);
            }
        }
    }
    struct Fill {
        unsigned char common, other;
    };
    // Zero against FF gives the extreme differences; 7F against 80 catches a
    // signed byte compare.
    const Fill fills[] = {{0x00, 0xFF}, {0x80, 0x7F}, {0x41, 0x42}};
    PageEnd pa(sizes.back());
    PageEnd pb(sizes.back());
    for (const auto &version : marlit::text::memcmp_versions.runnable()) {
        for (const uint32_t n : sizes) {
            for (const Fill &f : fills) {
                const std::vector<unsigned char> same(n, f.common);
                auto *a = static_cast<unsigned char *>(pa.place(same.data(), n));
                auto *b = static_cast<unsigned char *>(pb.place(same.data(), n));
                ASSERT_EQ(version.run(a, b, n), 0) << version.name << " n=" << n;
                const int32_t diff = int32_t{f.other} - int32_t{f.common};
                for (const uint32_t at : difference_places(n)) {
                    b[at] = f.other;
                    ASSERT_EQ(version.run(a, b, n), -diff)
                        << version.name << " n=" << n << " at=" << at;
                    ASSERT_EQ(version.run(b, a, n), diff)
                        << version.name << " n=" << n << " at=" << at;
                    ASSERT_EQ(version.run(a, b, at), 0) << version.name << " n=" << at;
                    b[at] = f.common;
                }
            }
        }
    }
}

// Of several differences the first one counts, wherever the others lie.
TEST(MemcmpTest, EveryVersionReportsTheFirstOfTwoDifferences) {
    const uint32_t n = 300;
    for (const auto &version : marlit::text::memcmp_versions.runnable()) {
        for (uint32_t first = 0; first < n; first += 7) {
            for (uint32_t second = first + 1; second < n; second += 13) {
                std::vector<unsigned char> a(n, 0);
                std::vector<unsigned char> b(n, 0);
                b[first] = 1;
                a[second] = 200;
                ASSERT_EQ(version.run(a.data(), b.data(), n), -1)
                    << version.name << " " << first << " " << second;
            }
        }
    }
}

int32_t reference_memcmp(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return int32_t{static_cast<unsigned char>(a[i])} - static_cast<unsigned char>(b[i]);
    }
    return 0;
}

// Random blocks that share a prefix of random length, at every offset of
// each from a 64-byte boundary, through the export forced to each version.
TEST(MemcmpTest, EveryVersionAgreesWithTheByteWalkOnRandomBlocks) {
    marlit::test::each_version(marlit::text::memcmp_versions, [](const auto &version) {
        marlit::test::Random random(24);
        marlit::test::Placed first;
        marlit::test::Placed second;
        marlit::test::each_placement([&](size_t offset, size_t length) {
            const unsigned letters = marlit::test::kLetterCounts[length % 5];
            const std::string a = random.text(length, letters);
            std::string b = a;
            if (length != 0 && random.below(4) != 0) {
                b[random.below(length)] = static_cast<char>(random.letter(letters));
            }
            const char *pa = first.place(a, offset);
            const char *pb = second.place(b, (offset * 7 + length) % marlit::test::kAlignments);
            const auto n = static_cast<uint32_t>(length);
            ASSERT_EQ(cstdlib_memcmp(pa, pb, n), reference_memcmp(pa, pb, length))
                << version.name << " offset " << offset << " length " << length;
        });
    });
}

TEST(MemcmpTest, TheFastestVersionIsTheOneInUse) {
    // All versions agree, so only the choice itself can tell them apart: the
    // first listed is what the dispatcher settles on.
    const auto versions = marlit::text::memcmp_versions.runnable();
    ASSERT_FALSE(versions.empty());
    EXPECT_STREQ(versions.back().name, "words");
    EXPECT_EQ(marlit::text::memcmp_versions.use(), versions.front().run);
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    const char *fastest = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")
                              ? "avx512"
                              : (__builtin_cpu_supports("avx2") ? "avx2" : "sse2");
    EXPECT_STREQ(versions.front().name, fastest);
#endif
}

TEST(MemcpyTest, CopiesExactlyNBytes) {
    for (uint32_t n : {1U, 3U, 8U, 17U, 64U, 1000U}) {
        const std::vector<unsigned char> src = numbered(n);
        // The one byte beyond n keeps 0xEE if the copy ends where it should.
        Guarded<unsigned char> dst(n + 1);
        dst.fill(0xEE);
        EXPECT_EQ(cstdlib_memcpy(dst.data(), src.data(), n), dst.data());
        EXPECT_EQ(std::vector<unsigned char>(dst.data(), dst.data() + n), src) << n;
        EXPECT_EQ(dst.data()[n], 0xEE);
        EXPECT_TRUE(dst.guards_intact());
    }
}

// A block copied lowest address first, one byte at a time: the reference for
// every overlap.
std::string forward_bytes(std::string buffer, size_t dst, size_t src, size_t n) {
    for (size_t i = 0; i < n; ++i) buffer[dst + i] = buffer[src + i];
    return buffer;
}

// Both routines start from the same buffer, and dst and src are offsets into it. Their results
// differ only when dst lies above src by less than n, because only then does a forward copy
// overwrite source bytes it has yet to read.
struct OverlapCase {
    const char *name;
    std::string buffer;
    size_t dst;
    size_t src;
    uint32_t n;
    std::string after_memcpy;
    std::string after_memmove;
};

const OverlapCase kOverlapCases[] = {
    {"dst_one_above_src", "abcdef", 1, 0, 4, "aaaaaf", "aabcdf"},
    {"dst_two_above_src", "abcdefgh", 2, 0, 6, "abababab", "ababcdef"},
    {"dst_one_below_src", "xabcdf", 0, 1, 4, "abcddf", "abcddf"},
    {"dst_equals_src", "abcdef", 2, 2, 3, "abcdef", "abcdef"},
    {"dst_at_last_byte_of_src", "abcdef", 3, 0, 3, "abcabc", "abcabc"},
    {"adjacent_above", "abcdef", 3, 0, 3, "abcabc", "abcabc"},
};

// Overlap is undefined for standard memcpy, but this one has to repeat the leading bytes as a
// forward copy does. A version that loads wide blocks before storing them would lose the
// repetition.
TEST(MemcpyTest, DestinationInsideSourceRepeatsLikeAForwardCopy) {
    for (const OverlapCase &c : kOverlapCases) {
        std::string b = c.buffer;
        EXPECT_EQ(cstdlib_memcpy(&b[c.dst], &b[c.src], c.n), &b[c.dst]) << c.name;
        EXPECT_EQ(b, c.after_memcpy) << c.name;
        // Also checks the handwritten column against the reference, as b has to equal both.
        EXPECT_EQ(b, forward_bytes(c.buffer, c.dst, c.src, c.n)) << c.name;
    }
}

TEST(MemcpyTest, LongSelfOverlapMatchesAForwardCopyForEveryPeriod) {
    std::string base;
    for (int i = 0; i < 300; ++i) base += static_cast<char>('A' + i % 53);
    for (size_t period = 1; period <= 70; ++period) {
        // The counts all exceed the period, so every copy reads back some of its own output. The
        // furthest write ends at 5 + 70 + 143 = 218, inside the 300 bytes.
        for (uint32_t n : {period + 1, 2 * period + 3, 200 - period}) {
            std::string b = base;
            cstdlib_memcpy(&b[5 + period], &b[5], n);
            EXPECT_EQ(b, forward_bytes(base, 5 + period, 5, n)) << period << " " << n;
        }
    }
}

TEST(MemmoveTest, DestinationHoldsTheOldSourceWhateverTheOverlap) {
    for (const OverlapCase &c : kOverlapCases) {
        std::string b = c.buffer;
        EXPECT_EQ(cstdlib_memmove(&b[c.dst], &b[c.src], c.n), &b[c.dst]) << c.name;
        EXPECT_EQ(b, c.after_memmove) << c.name;
    }
    const std::vector<unsigned char> base = numbered(600);
    // The offsets give destinations below, above and equal to the source. The largest, 300, plus n
    // fills the 600 bytes exactly, so none of them may grow without a longer base.
    for (size_t dst : {0U, 1U, 7U, 100U, 299U}) {
        for (size_t src : {0U, 1U, 8U, 100U, 300U}) {
            std::vector<unsigned char> b = base;
            const uint32_t n = 300;
            cstdlib_memmove(&b[dst], &b[src], n);
            std::vector<unsigned char> expected = base;
            // Copies out of the untouched base into a separate vector, so the reference itself has
            // no overlap to deal with.
            std::copy(base.begin() + static_cast<long>(src),
                      base.begin() + static_cast<long>(src + n),
                      expected.begin() + static_cast<long>(dst));
            EXPECT_EQ(b, expected) << dst << " " << src;
        }
    }
}

// Only the low byte of the value is stored: 0x141 becomes 0x41 and -23 becomes 0xE9.
TEST(MemsetTest, StoresTheLowEightBits) {
    const struct {
        int32_t c;
        unsigned char stored;
    } cases[] = {{0x141, 0x41}, {-1, 0xFF}, {0, 0}, {0xE9, 0xE9}, {-23, 0xE9}};
    for (const auto &c : cases) {
        for (uint32_t n : {1U, 7U, 33U}) {
            Guarded<unsigned char> dst(n + 1);
            dst.fill(0x11);
            EXPECT_EQ(cstdlib_memset(dst.data(), c.c, n), dst.data());
            EXPECT_EQ(std::vector<unsigned char>(dst.data(), dst.data() + n),
                      std::vector<unsigned char>(n, c.stored));
            EXPECT_EQ(dst.data()[n], 0x11);
            EXPECT_TRUE(dst.guards_intact());
        }
    }
}

TEST(MemchrTest, FindsTheFirstOfTheNBytes) {
    // Sixty bytes with the only 0xE9 at offset 50, so a match has to be found well past the first
    // words.
    const std::string long_block = std::string(50, 'q') + "\xE9" + std::string(9, 'q');
    const struct {
        const char *name;
        std::string block;
        int32_t c;
        uint32_t n;
        long at;
    } cases[] = {
        {"zero_finds_first_zero", "ab\0c\0"s, 0, 5, 2},
        {"zero_does_not_end_scan", "a\0\0b"s, 'b', 4, 3},
        {"high_bits_ignored", "xyzb", 0x162, 4, 3},
        {"unsigned_e9", "ab\xE9", 0xE9, 3, 2},
        {"negative_e9", "ab\xE9", -23, 3, 2},
        {"match_at_n_unseen", "abcd", 'd', 3, -1},
        {"match_beyond_n_unseen", "abcdefghijklmnopq", 'q', 16, -1},
        {"first_of_two", "abab", 'b', 4, 1},
        {"deep_in_words", long_block, -23, 60, 50},
        {"absent", long_block, 'z', 60, -1},
    };
    for (const auto &c : cases) {
        const void *s = c.block.data();
        const void *expected = c.at < 0 ? nullptr : c.block.data() + c.at;
        EXPECT_EQ(cstdlib_memchr(s, c.c, c.n), expected) << c.name;
    }
}

// Blocks of exactly n readable bytes at the page end, at every alignment.
TEST(MemoryPageEndTest, CountedRoutinesStayInsideTheirBlocks) {
    for (uint32_t n = 1; n <= 40; ++n) {
        const std::vector<unsigned char> data = numbered(n);
        PageEnd pa;
        PageEnd pb;
        void *a = pa.place(data.data(), n);
        void *b = pb.place(data.data(), n);
        EXPECT_EQ(cstdlib_memcmp(a, b, n), 0) << n;
        // 0xFF does not occur among the first 40 numbered values, so the search has to look at all
        // n bytes.
        EXPECT_EQ(cstdlib_memchr(a, 0xFF, n), nullptr) << n;

        cstdlib_memset(b, 0x5A, n);
        // The first byte of the data is 1, so the blocks differ at once and the result is 1 - 0x5A
        // = -89 for every n.
        EXPECT_EQ(cstdlib_memcmp(a, b, n), data[0] - 0x5A) << n;
        cstdlib_memcpy(b, a, n);
        EXPECT_EQ(std::vector<unsigned char>(static_cast<unsigned char *>(b),
                                             static_cast<unsigned char *>(b) + n),
                  data);
        cstdlib_memmove(b, a, n);
        // The overlapping moves need two bytes; with n = 1 the index n - 2 would wrap around.
        if (n > 1) {
            // Both directions of an overlapping move reach the page end.
            auto *bytes = static_cast<unsigned char *>(b);
            // Shifts up by one, so the last byte takes the former value of its neighbour, data[n -
            // 2]. This move has to preserve source bytes that its destination covers.
            cstdlib_memmove(bytes + 1, bytes, n - 1);
            EXPECT_EQ(bytes[n - 1], data[n - 2]) << n;
            cstdlib_memmove(bytes, bytes + 1, n - 1);
            EXPECT_EQ(bytes[n - 2], data[n - 2]) << n;
            // The same overlap through memcpy spreads the first byte over the whole block, which
            // is why the last byte must now equal it.
            cstdlib_memcpy(bytes + 1, bytes, n - 1);
            EXPECT_EQ(bytes[n - 1], bytes[0]) << n;
        }
    }
}

// The scan stops at the match: with the match as the last readable byte, a
// count reaching far into the inaccessible page is harmless.
TEST(MemoryPageEndTest, MemchrReadsNothingPastTheMatch) {
    for (size_t len = 1; len <= 40; ++len) {
        std::vector<unsigned char> data(len, 'a');
        data.back() = 'm';
        PageEnd pe;
        const auto *s = static_cast<const unsigned char *>(pe.place(data.data(), len));
        // The count goes 4096 bytes beyond the data, so a routine that touches memory on the
        // strength of n alone, before looking for the match, would fault.
        EXPECT_EQ(cstdlib_memchr(s, 'm', static_cast<uint32_t>(len + 4096)), s + len - 1) << len;
    }
}

}  // namespace
