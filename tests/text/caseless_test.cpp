#include <gtest/gtest.h>

#include <cstdint>

#include <string>

#include "marlit_platform.h"
#include "support/memory_fixtures.h"
#include "support/text_cases.h"
#include "text/text.h"

namespace {

using marlit::test::each_placement;
using marlit::test::each_version;
using marlit::test::kMaxLength;
using marlit::test::PageEdge;
using marlit::test::PageEnd;
using marlit::test::Placed;
using marlit::test::Random;
namespace text = marlit::text;

struct StricmpCase {
    const char *name;
    const char *a;
    const char *b;
    int32_t want;
};

// Folding goes to lower case, which decides where the characters between 'Z' and 'a' sort: '_'
// against 'A' is 95 - 97 = -2. Bytes from 0x80 up count as negative, so 0xE9 is -23: it sorts
// below even the terminator, and against 'a' gives -23 - 97 = -120.
const StricmpCase kStricmp[] = {
    {"mixed_case_equal", "Hello", "hELLO", 0},
    {"both_empty", "", "", 0},
    {"last_letter_differs", "abc", "ABD", -1},
    {"a_longer", "abc", "ab", 99},
    {"b_longer", "ab", "abc", -99},
    {"underscore_below_letters", "_", "A", -2},
    {"bracket_below_letters", "[", "a", -6},
    {"high_byte_is_negative", "\xE9", "a", -120},
    {"high_byte_below_terminator", "\xE9", "", -23},
    {"terminator_above_high_byte", "ab", "ab\xE9", 23},
    {"high_bytes_have_no_case", "\xC0", "\xE0", -32},
    {"high_bytes_equal", "x\xC0y", "X\xC0Y", 0},
    {"digits_exact", "a1", "A2", -1},
    {"at_sign_is_not_backquote", "@", "`", -32},
};

TEST(CaselessTest, StricmpTable) {
    for (const StricmpCase &c : kStricmp) {
        EXPECT_EQ(QK_stricmp(c.a, c.b), c.want) << c.name;
        // Swapping the arguments must negate the result exactly, as it is a plain difference.
        EXPECT_EQ(QK_stricmp(c.b, c.a), -c.want) << c.name << " swapped";
    }
}

struct StrnicmpCase {
    const char *name;
    const char *a;
    const char *b;
    uint32_t n;
    int32_t want;
};

// The count includes the deciding character: "abcdef" and "ABCxyz" are equal for n = 3, while n =
// 4 reaches 'd' against 'x', 100 - 120 = -20.
const StrnicmpCase kStrnicmp[] = {
    {"equal_within_n", "abcdef", "ABCxyz", 3, 0}, {"differs_at_n", "abcdef", "ABCxyz", 4, -20},
    {"both_end_before_n", "ab", "AB", 10, 0},     {"b_longer", "ab", "abc", 10, -99},
    {"b_longer_cut_by_n", "ab", "abc", 2, 0},     {"one", "a", "B", 1, -1},
    {"huge_n", "Same", "sAME", UINT32_MAX, 0},    {"high_byte", "\xE9", "a", 5, -120},
};

TEST(CaselessTest, StrnicmpTable) {
    for (const StrnicmpCase &c : kStrnicmp) {
        EXPECT_EQ(QK_strnicmp(c.a, c.b, c.n), c.want) << c.name;
        EXPECT_EQ(QK_strnicmp(c.b, c.a, c.n), -c.want) << c.name << " swapped";
    }
}

// The count must be checked before either pointer is used, as null is allowed when n is 0.
TEST(CaselessTest, StrnicmpWithZeroCountReadsNothing) {
    EXPECT_EQ(QK_strnicmp(nullptr, nullptr, 0), 0);
    EXPECT_EQ(QK_strnicmp("a", nullptr, 0), 0);
    EXPECT_EQ(QK_strnicmp(nullptr, "b", 0), 0);
}

// Each string ends at the last byte before an inaccessible page.
TEST(CaselessTest, NeitherStringIsReadPastItsTerminator) {
    PageEnd pa;
    PageEnd pb;
    EXPECT_EQ(QK_stricmp(pa.string("Hello"), pb.string("hELLO")), 0);
    EXPECT_EQ(QK_stricmp(pa.string("ab"), pb.string("abc")), -99);
    EXPECT_EQ(QK_stricmp(pa.string("abc"), pb.string("ab")), 99);
    EXPECT_EQ(QK_stricmp(pa.string(""), pb.string("")), 0);
    EXPECT_EQ(QK_strnicmp(pa.string("ab"), pb.string("AB"), 100), 0);
    EXPECT_EQ(QK_strnicmp(pa.string("ab"), pb.string("abc"), 100), -99);
}

// Unterminated bytes right before the page: n alone must stop the scan.
TEST(CaselessTest, StrnicmpReadsNoMoreThanNCharacters) {
    PageEnd pa;
    PageEnd pb;
    const char *a = static_cast<const char *>(pa.place("abcd", 4));
    const char *b = static_cast<const char *>(pb.place("ABCD", 4));
    for (uint32_t n = 0; n <= 4; ++n) EXPECT_EQ(QK_strnicmp(a, b, n), 0) << n;
    EXPECT_EQ(QK_strnicmp(a + 4, b + 4, 0), 0);  // just past the data: nothing is read
    // Refills pb's page, so b is not used after this. The fourth characters give 'd' - 'e' = -1,
    // proving that the last allowed one is still compared.
    const char *c = static_cast<const char *>(pb.place("ABCE", 4));
    EXPECT_EQ(QK_strnicmp(a, c, 4), -1);
}

// ---- Every version against the byte walk through cstdlib_tolower ----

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
int32_t ref_stricmp(const char *a, const char *b) { return ref_strnicmp(a, b, SIZE_MAX); }

// Letters of both cases, the bytes next to them ('@', '[', '`', '{'), high
// bytes whose low seven bits are letters, and now and then anything.
char caseless_byte(Random &random) {
    static const char kBytes[] = "aAzZbBmM@[`{\xC1\xE1\xDA\xFA";
    if (random.below(16) == 0) return static_cast<char>(random.letter(0));
    return kBytes[random.below(sizeof kBytes - 1)];
}

// b from a: each letter in either case, then perhaps one byte changed, the
// text cut short or made longer.
std::string caseless_variant(const std::string &a, Random &random) {
    std::string b = a;
    for (char &c : b) {
        if (random.below(2) == 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c ^= 0x20;
    }
    switch (random.below(4)) {
        case 0:
            if (!b.empty()) b[random.below(b.size())] = caseless_byte(random);
            break;
        case 1:
            b.resize(random.below(b.size() + 1));
            break;
        case 2:
            b += caseless_byte(random);
            break;
        default:
            break;
    }
    return b;
}

TEST(CaselessVersionsTest, EveryVersionAgreesWithTheByteWalk) {
    each_version(text::stricmp_versions, [](const auto &version) {
        Placed first;
        Placed second;
        Random random(11);
        each_placement([&](size_t offset, size_t length) {
            std::string t(length, 'a');
            for (char &c : t) c = caseless_byte(random);
            const char *a = first.string(t, offset);
            const char *b = second.string(caseless_variant(t, random), random.below(64));
            ASSERT_EQ(QK_stricmp(a, b), ref_stricmp(a, b))
                << version.name << " offset " << offset << " length " << length;
            ASSERT_EQ(QK_stricmp(b, a), ref_stricmp(b, a))
                << version.name << " offset " << offset << " length " << length;
        });
    });
    each_version(text::strnicmp_versions, [](const auto &version) {
        Placed first;
        Placed second;
        Random random(12);
        each_placement([&](size_t offset, size_t length) {
            std::string t(length, 'a');
            for (char &c : t) c = caseless_byte(random);
            const char *a = first.string(t, offset);
            const char *b = second.string(caseless_variant(t, random), random.below(64));
            const size_t n = random.below(length + 20);
            ASSERT_EQ(QK_strnicmp(a, b, static_cast<uint32_t>(n)), ref_strnicmp(a, b, n))
                << version.name << " offset " << offset << " length " << length << " n " << n;
        });
    });
}

// Strings that end on the last readable byte, counts that end there on
// unterminated bytes, and a difference on the last byte before a page that
// the other string runs on into (the byte walk never reads that page).
TEST(CaselessVersionsTest, NoVersionReadsPastTheTerminatorTheCountOrTheDifference) {
    PageEdge edge;
    Random random(13);
    each_version(text::stricmp_versions, [&](const auto &version) {
        for (size_t length = 0; length <= kMaxLength; ++length) {
            std::string t(length, 'a');
            for (char &c : t) c = caseless_byte(random);
            std::string u = t;
            for (char &c : u) {
                if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c ^= 0x20;
            }
            const char *a = edge.string(t, 0);
            ASSERT_EQ(QK_stricmp(a, edge.string(u, 1)), 0) << version.name << " " << length;
            ASSERT_EQ(QK_stricmp(a, edge.string(u + "q", 1)), -'q') << version.name;
            if (length == 0) continue;
            const char *run_on = edge.block(std::string(length, 'M'), 0);
            std::string other(length, 'm');
            other.back() = 'n';
            const char *b = edge.string(other, 1);
            ASSERT_EQ(QK_stricmp(run_on, b), -1) << version.name << " " << length;
            ASSERT_EQ(QK_stricmp(b, run_on), 1) << version.name << " " << length;
        }
    });
    each_version(text::strnicmp_versions, [&](const auto &version) {
        for (size_t length = 1; length <= kMaxLength; ++length) {
            const std::string t(length, 'k');
            const char *a = edge.block(t, 0);
            const char *b = edge.block(std::string(length, 'K'), 1);
            const auto n = static_cast<uint32_t>(length);
            ASSERT_EQ(QK_strnicmp(a, b, n), 0) << version.name << " " << length;
            ASSERT_EQ(QK_strnicmp(a, b, n - 1), 0) << version.name << " " << length;
        }
    });
}

// The inline fold is cstdlib_tolower's, for every byte read signed.
TEST(CaselessVersionsTest, EveryByteFoldsAsTolowerFoldsIt) {
    each_version(text::stricmp_versions, [](const auto &version) {
        for (int x = 1; x < 256; ++x) {
            for (int y = 1; y < 256; y += 7) {
                const char a[] = {static_cast<char>(x), 'q', '\0'};
                const char b[] = {static_cast<char>(y), 'q', '\0'};
                ASSERT_EQ(QK_stricmp(a, b), ref_stricmp(a, b))
                    << version.name << " " << x << " " << y;
            }
        }
    });
}

}  // namespace
