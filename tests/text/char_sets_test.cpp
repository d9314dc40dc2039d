/*
 * Tests strspn, strcspn and strpbrk side by side, as all three scan a string against a set of
 * bytes. One table of cases is used twice, first on the literals and then on copies that end at an
 * inaccessible page, and an exhaustive loop over byte pairs checks membership in between.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "marlit_platform.h"
#include "support/memory_fixtures.h"

namespace {

using marlit::test::PageEnd;

// The three results are tied together: spn is the length of the leading run inside the set, cspn
// that of the leading run outside it, and pbrk equals cspn unless the scan reaches the terminator,
// when it is -1.
struct ScanCase {
    const char *name;
    const char *s;
    const char *control;
    uint32_t spn;
    uint32_t cspn;
    int pbrk;  // index found by strpbrk, or -1 for null
};

// Repeated members of the control string change nothing: "xxyz" against "xxxx" still spans 2. An
// empty set spans nothing and lets strcspn run to the end, 3 for "abc".
constexpr ScanCase kCases[] = {
    {"empty_control", "abc", "", 0, 3, -1},
    {"empty_s", "", "abc", 0, 0, -1},
    {"both_empty", "", "", 0, 0, -1},
    {"run_of_repeats", "aab", "a", 2, 0, 0},
    {"whole_string_in_set", "abc", "cba", 3, 0, 0},
    {"last_is_member", "abc", "c", 0, 2, 2},
    {"no_member", "abc", "x", 0, 3, -1},
    {"first_member_found", "abc", "cb", 0, 1, 1},
    {"repeats_in_control", "xxyz", "xxxx", 2, 0, 0},
    {"high_byte_member", "\xE9\xE9z", "\xE9", 2, 0, 0},
    {"high_byte_found", "ab\xE9", "\xE9", 0, 2, 2},
    {"high_byte_not_its_neighbour", "\xE8\xEA\xE9", "\xE9", 0, 2, 2},
    {"all_bits_of_a_byte", "\x80\x81\x82\x83\x84\x85\x86\x87\x88",
     "\x87\x86\x85\x84\x83\x82\x81\x80", 8, 0, 0},
    {"byte_255", "\xFF\x01", "\xFF", 1, 0, 0},
    {"byte_1", "\x01\xFF", "\x01", 1, 0, 0},
};

TEST(CharSetsTest, TableOfScans) {
    for (const ScanCase &c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cstdlib_strspn(c.s, c.control), c.spn);
        EXPECT_EQ(cstdlib_strcspn(c.s, c.control), c.cspn);
        const char *want = c.pbrk < 0 ? nullptr : c.s + c.pbrk;
        EXPECT_EQ(cstdlib_strpbrk(c.s, c.control), want);
    }
}

// Every byte value, 1 to 255, can be a member and only its own bit is set.
TEST(CharSetsTest, EachByteValueIsItsOwnMember) {
    // Starts at 1 because a zero byte would be the terminator and leave the string empty.
    for (int v = 1; v < 256; ++v) {
        const char control[] = {static_cast<char>(v), '\0'};
        for (int w = 1; w < 256; ++w) {
            const char s[] = {static_cast<char>(w), '\0'};
            // With one character in each string the two spans are complementary: equal bytes give
            // 1 and 0, different ones 0 and 1.
            const uint32_t in = v == w ? 1U : 0U;
            ASSERT_EQ(cstdlib_strspn(s, control), in) << v << " " << w;
            ASSERT_EQ(cstdlib_strcspn(s, control), 1U - in) << v << " " << w;
        }
    }
}

// Both strings end at the last byte before an inaccessible page: a scan that
// reads one byte past either terminator crashes.
TEST(CharSetsTest, NeitherStringIsReadPastItsTerminator) {
    PageEnd s_page;
    PageEnd control_page;
    for (const ScanCase &c : kCases) {
        SCOPED_TRACE(c.name);
        const char *s = s_page.string(c.s);
        const char *control = control_page.string(c.control);
        EXPECT_EQ(cstdlib_strspn(s, control), c.spn);
        EXPECT_EQ(cstdlib_strcspn(s, control), c.cspn);
        // Has to be based on the copy in the page, since strpbrk returns a pointer into the string
        // it was given.
        const char *want = c.pbrk < 0 ? nullptr : s + c.pbrk;
        EXPECT_EQ(cstdlib_strpbrk(s, control), want);
    }
}

}  // namespace
