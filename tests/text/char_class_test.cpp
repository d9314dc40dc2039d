/*
 * Checks the cstdlib_is... predicates and the two case mappers over all 256 byte codes, each
 * combined with several high parts. A predicate is expected to return its mask ANDed with the
 * table entry for the low byte, so the tests compare flag bits rather than truth values. The
 * expected entries are expanded from kRuns, and small tables of named values repeat the notable
 * cases in readable form.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "marlit_platform.h"

namespace {

using Predicate = int32_t (*)(int32_t);

struct PredicateCase {
    const char *name;
    Predicate fn;
    uint16_t mask;
};

// The wider masks are unions of the narrower ones: isalpha is 0x01 | 0x02, isalnum adds the digit
// bit 0x04, isgraph adds the punctuation bit 0x10, and isprint adds 0x40, which in the runs below
// only the space carries.
constexpr PredicateCase kPredicates[] = {
    {"isalpha", cstdlib_isalpha, 0x03},   {"isdigit", cstdlib_isdigit, 0x04},
    {"isxdigit", cstdlib_isxdigit, 0x80}, {"isspace", cstdlib_isspace, 0x08},
    {"ispunct", cstdlib_ispunct, 0x10},   {"isalnum", cstdlib_isalnum, 0x07},
    {"isprint", cstdlib_isprint, 0x57},   {"isgraph", cstdlib_isgraph, 0x17},
    {"iscntrl", cstdlib_iscntrl, 0x20},   {"isupper", cstdlib_isupper, 0x01},
    {"islower", cstdlib_islower, 0x02},
};

// The table written as runs of equal entries, independently of how the
// library derives it from the class rules.
struct Run {
    int first;
    int last;
    uint16_t entry;
};

// Entries may combine several bits: 48 to 57 hold 0x84, digit and hexadecimal digit, and 9 to 13
// hold 0x28, space and control. Together the runs must cover 0 to 255 without a gap.
constexpr Run kRuns[] = {
    {0, 8, 0x20},    {9, 13, 0x28},    {14, 31, 0x20},   {32, 32, 0x48},   {33, 47, 0x10},
    {48, 57, 0x84},  {58, 64, 0x10},   {65, 70, 0x81},   {71, 90, 0x01},   {91, 96, 0x10},
    {97, 102, 0x82}, {103, 122, 0x02}, {123, 126, 0x10}, {127, 127, 0x20}, {128, 255, 0x00},
};

std::array<uint16_t, 256> expected_table() {
    std::array<uint16_t, 256> t{};
    // Tracks coverage separately, because an entry left out by mistake would be zero, just like
    // the valid entries from 128 up.
    std::array<bool, 256> seen{};
    for (const Run &r : kRuns) {
        for (int c = r.first; c <= r.last; ++c) {
            t[static_cast<size_t>(c)] = r.entry;
            seen[static_cast<size_t>(c)] = true;
        }
    }
    // EXPECT is needed here: ASSERT returns without a value, which a function with a result does
    // not allow.
    for (bool s : seen) EXPECT_TRUE(s) << "the runs must cover every code";
    return t;
}

// High parts combined with each low byte: only the low eight bits may count.
constexpr uint32_t kHighParts[] = {0x0, 0x100, 0x1200, 0x7FFFFF00, 0x80000000, 0xFFFFFF00};

// Works by OR, so it relies on the low eight bits of high being clear. It combines as unsigned,
// which lets the top bit be set; 0xFFFFFF00 with 0x41 gives -191.
int32_t with_high(uint32_t high, int code) {
    return static_cast<int32_t>(high | static_cast<uint32_t>(code));
}

TEST(CharClassTest, EveryPredicateReturnsTheMaskedEntryForAllCodes) {
    const auto table = expected_table();
    for (const PredicateCase &p : kPredicates) {
        for (int code = 0; code < 256; ++code) {
            const int32_t want = table[static_cast<size_t>(code)] & p.mask;
            for (uint32_t high : kHighParts) {
                ASSERT_EQ(p.fn(with_high(high, code)), want)
                    << p.name << " of 0x" << std::hex << with_high(high, code);
            }
        }
    }
}

// Callers get the matching flag, not 1. The last rows also show the reduction to a byte: 0x137
// counts as 0x37, '7', and -191 as 0x41, 'A'.
TEST(CharClassTest, ResultsAreFlagBitsNotOne) {
    struct Case {
        Predicate fn;
        int32_t c;
        int32_t want;
    };
    const Case cases[] = {
        {cstdlib_isdigit, '7', 0x04},   {cstdlib_isalpha, 'a', 0x02},
        {cstdlib_isalpha, 'A', 0x01},   {cstdlib_isxdigit, 'a', 0x80},
        {cstdlib_isprint, ' ', 0x40},   {cstdlib_isprint, '!', 0x10},
        {cstdlib_isalnum, '5', 0x04},   {cstdlib_isgraph, 'q', 0x02},
        {cstdlib_iscntrl, 127, 0x20},   {cstdlib_isdigit, 0x137, 0x04},
        {cstdlib_isalpha, 0x141, 0x01}, {cstdlib_isspace, 11, 0x08},
        {cstdlib_isupper, -191, 0x01},  {cstdlib_islower, -159, 0x02},
    };
    for (const Case &c : cases) EXPECT_EQ(c.fn(c.c), c.want) << "argument " << c.c;
}

TEST(CharClassTest, NonAsciiAndEndOfFileBelongToNoClass) {
    for (const PredicateCase &p : kPredicates) {
        // The low byte of -1 is 0xFF, whose entry is zero, so the usual EOF value needs no special
        // treatment.
        EXPECT_EQ(p.fn(-1), 0) << p.name;
        for (int32_t c = 128; c < 256; ++c) EXPECT_EQ(p.fn(c), 0) << p.name << " of " << c;
        for (int32_t c = -128; c < 0; ++c) EXPECT_EQ(p.fn(c), 0) << p.name << " of " << c;
    }
}

// The tab's entry is 0x28, which shares no bit with isprint's mask 0x57. The space has 0x48, which
// leaves 0x40 under that mask but nothing under isgraph's 0x17.
TEST(CharClassTest, TabIsASpaceButNotBlankOrPrinting) {
    EXPECT_EQ(cstdlib_isspace('\t'), 0x08);
    EXPECT_EQ(cstdlib_iscntrl('\t'), 0x20);
    EXPECT_EQ(cstdlib_isprint('\t'), 0);
    EXPECT_EQ(cstdlib_isprint(' '), 0x40);
    EXPECT_EQ(cstdlib_isgraph(' '), 0);
    EXPECT_EQ(cstdlib_ispunct(' '), 0);
}

TEST(CharClassTest, NeighboursOfTheLetterRangesArePunctuationAndKeepTheirCase) {
    // These codes sit directly outside 'A' to 'Z' and 'a' to 'z', where a range check that is off
    // by one would show.
    for (int32_t c : {64, 91, 96, 123}) {
        EXPECT_EQ(cstdlib_ispunct(c), 0x10) << c;
        EXPECT_EQ(cstdlib_isalpha(c), 0) << c;
        EXPECT_EQ(cstdlib_tolower(c), c) << c;
        EXPECT_EQ(cstdlib_toupper(c), c) << c;
    }
}

// Only the low byte decides whether a value is a letter, yet the high part is kept in the result:
// 0x141 becomes 0x161, not 0x61.
TEST(CharClassTest, CaseMappersMoveOnlyAsciiLettersForAllCodes) {
    for (int code = 0; code < 256; ++code) {
        const int32_t lower = (code >= 'A' && code <= 'Z') ? 32 : 0;
        const int32_t upper = (code >= 'a' && code <= 'z') ? -32 : 0;
        for (uint32_t high : kHighParts) {
            const int32_t c = with_high(high, code);
            // The whole value moves by 32, computed without signed overflow.
            const auto moved = [c](int32_t d) {
                return static_cast<int32_t>(static_cast<uint32_t>(c) + static_cast<uint32_t>(d));
            };
            ASSERT_EQ(cstdlib_tolower(c), moved(lower)) << std::hex << c;
            ASSERT_EQ(cstdlib_toupper(c), moved(upper)) << std::hex << c;
        }
    }
}

TEST(CharClassTest, CaseMappersOnNamedValues) {
    struct Case {
        int32_t c;
        int32_t lower;
        int32_t upper;
    };
    // Values close to the limits of int32_t show that the shift by 32 stays within range: the low
    // byte is a letter there, so changing its case never carries into the higher bytes. For
    // example, INT32_MIN + 0x7A goes up to INT32_MIN + 0x5A.
    const Case cases[] = {
        {'A', 'a', 'A'},
        {'a', 'a', 'A'},
        {'z', 'z', 'Z'},
        {0xC0, 0xC0, 0xC0},
        {0xE0, 0xE0, 0xE0},
        {-1, -1, -1},
        {0x141, 0x161, 0x141},
        {-191, -159, -191},
        {-159, -159, -191},
        {INT32_MAX, INT32_MAX, INT32_MAX},
        {INT32_MIN, INT32_MIN, INT32_MIN},
        {INT32_MIN + 0x41, INT32_MIN + 0x61, INT32_MIN + 0x41},
        {INT32_MIN + 0x7A, INT32_MIN + 0x7A, INT32_MIN + 0x5A},
        {INT32_MAX - 0xBE, INT32_MAX - 0x9E, INT32_MAX - 0xBE},  // 0x7FFFFF41
        {INT32_MAX - 0x85, INT32_MAX - 0x85, INT32_MAX - 0xA5},  // 0x7FFFFF7A
    };
    for (const Case &c : cases) {
        EXPECT_EQ(cstdlib_tolower(c.c), c.lower) << std::hex << c.c;
        EXPECT_EQ(cstdlib_toupper(c.c), c.upper) << std::hex << c.c;
    }
}

}  // namespace
