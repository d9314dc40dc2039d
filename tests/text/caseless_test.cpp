/*
 * Pins down the exact return values of QK_stricmp and QK_strnicmp. The tables expect the
 * difference of the first two bytes that still differ after ASCII letters are lowered, taken as
 * signed bytes, and run each row in both argument orders. Further tests use null pointers and
 * PageEnd placement to show that the terminator, or n if it comes sooner, ends all reading.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "marlit_platform.h"
#include "support/memory_fixtures.h"

namespace {

using marlit::test::PageEnd;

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

}  // namespace
