#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "marlit_platform.h"
#include "support/memory_fixtures.h"

namespace {

using marlit::test::PageEnd;

// INT32_MIN has no positive counterpart in 32 bits, as 2147483648 is one above INT32_MAX, so it
// must come back unchanged.
TEST(AbsTest, BothEntriesNegateAllButTheMostNegativeValue) {
    struct Case {
        int32_t v;
        int32_t expected;
    };
    for (const Case c : {Case{0, 0}, Case{5, 5}, Case{-5, 5}, Case{INT32_MAX, INT32_MAX},
                         Case{-INT32_MAX, INT32_MAX}, Case{INT32_MIN, INT32_MIN}}) {
        EXPECT_EQ(cstdlib_abs(c.v), c.expected) << c.v;
        EXPECT_EQ(cstdlib_labs(c.v), c.expected) << c.v;
    }
}

struct AtolCase {
    const char *name;
    std::string text;
    int32_t expected;
};

// The grammar is white space, at most one sign, then digits; anything else ends the number, and no
// digits gives 0. Overflow keeps the low 32 bits: 99999999999 minus 23 times 4294967296 is
// 1215752191. Some literals are split because a hex escape would take the following digit as its
// own.
const AtolCase kAtolCases[] = {
    {"spaces_sign_stop_at_letter", "  -42x", -42},
    {"every_white_space", "\t\n\v\f\r 9", 9},
    {"plus", "+7", 7},
    {"leading_zeros", "007", 7},
    {"stops_at_letter", "12a", 12},
    {"wraps_into_negative", "2147483648", INT32_MIN},
    {"wraps_to_zero", "4294967296", 0},
    {"wraps_eleven_digits", "99999999999", 1215752191},
    {"most_negative", "-2147483648", INT32_MIN},
    {"empty", "", 0},
    {"lone_minus", "-", 0},
    {"two_signs", "+-3", 0},
    {"space_only", " ", 0},
    {"space_between_sign_and_digit", " + 3", 0},
    {"no_hex_prefix", "0x10", 0},
    {"nbsp_is_not_white_space",
     "\xA0"
     "9",
     0},
    {"high_byte_ends_digits",
     "4\xB7"
     "5",
     4},
};

TEST(AtolTest, DecimalTextWrapsModulo2To32) {
    PageEnd page;
    for (const AtolCase &c : kAtolCases) {
        // At the end of a page: no read past the terminator.
        const char *text = page.string(c.text.c_str());
        EXPECT_EQ(cstdlib_atol(text), c.expected) << c.name;
        EXPECT_EQ(cstdlib_atoi(text), c.expected) << c.name;
    }
}

// One row of the radix conversions: `end` is the offset the end slot must
// receive.
struct StrtoCase {
    const char *name;
    std::string text;
    // Radix 0 lets the text decide: 0x means 16, another leading 0 means 8, anything else 10.
    // Otherwise 2 to 36 are accepted, and a refused radix gives 0 with the end at the start of the
    // text.
    int32_t radix;
    // 64 bits wide so that one row type can hold both INT32_MIN and the unsigned 4294967295.
    int64_t expected;
    // Counted from the start of the text, white space and sign included. It is 0 when no number
    // was found, even if white space or a sign came first.
    size_t end;
};

// Too large even for 64 bits, so a wider accumulator cannot hide the overflow. It stands before
// the tables because they copy it during initialisation, which follows the order of definition.
const std::string kTwentyNines(20, '9');

// A 0x prefix counts only when a hex digit follows; otherwise nothing is converted, not even its
// 0, and the end stays at 0. In radix 36 the x is a plain digit: "0x1" is 33 * 36 + 1 = 1189.
// Octal 0755 is 7 * 64 + 5 * 8 + 5 = 493. Values out of range clamp to INT32_MAX or INT32_MIN, but
// the end still passes the whole digit run.
const StrtoCase kStrtolCases[] = {
    {"hex_prefix_radix_16", "0x1A", 16, 26, 4},
    {"hex_prefix_radix_0", "0x1A", 0, 26, 4},
    {"upper_prefix_mixed_digits", "0X1a", 16, 26, 4},
    {"hex_without_prefix", "1A", 16, 26, 2},
    {"negative_hex_radix_0", "-0x10", 0, -16, 5},
    {"prefix_then_no_hex_digit", "0xg", 16, 0, 0},
    {"prefix_then_no_hex_digit_radix_0", "0xg", 0, 0, 0},
    {"bare_upper_prefix_radix_0", "0X", 0, 0, 0},
    {"bare_prefix_radix_16", "0x", 16, 0, 0},
    {"prefix_not_taken_in_radix_10", "0x", 10, 0, 1},
    {"only_one_prefix", "0x0x1", 16, 0, 3},
    {"prefix_not_taken_in_radix_36", "0x1", 36, 1189, 3},
    {"zero_radix_0", "0", 0, 0, 1},
    {"octal_radix_0", "0755", 0, 493, 4},
    {"octal_radix_8", "0755", 8, 493, 4},
    {"leading_zero_radix_10", "0755", 10, 755, 4},
    {"octal_stops_at_8", "089", 0, 0, 1},
    {"lower_z", "z", 36, 35, 1},
    {"upper_z", "Z", 36, 35, 1},
    {"radix_36_digits", "123", 36, 1371, 3},
    {"binary_stops_at_2", "12", 2, 1, 1},
    {"white_space_and_plus", " \t+15", 10, 15, 5},
    {"empty", "", 10, 0, 0},
    {"white_space_only", "   ", 10, 0, 0},
    {"white_space_then_letters", "  abc", 10, 0, 0},
    {"white_space_sign_no_digit", "  -x", 10, 0, 0},
    {"two_signs", "+-1", 10, 0, 0},
    {"refused_radix_1", "123", 1, 0, 0},
    // '0' would be a digit of radix 1, so only a refusal leaves the end here.
    {"refused_radix_1_with_its_digit", "  -00", 1, 0, 0},
    {"refused_radix_minus_1", "123", -1, 0, 0},
    {"refused_radix_37", "123", 37, 0, 0},
    {"refused_radix_after_white_space", "  -5", 37, 0, 0},
    {"refused_most_negative_radix", "5", INT32_MIN, 0, 0},
    {"max", "2147483647", 10, INT32_MAX, 10},
    {"one_past_max", "2147483648", 10, INT32_MAX, 10},
    {"unsigned_max", "4294967295", 10, INT32_MAX, 10},
    {"twenty_nines_end_behind_run", kTwentyNines + "z", 10, INT32_MAX, 20},
    {"min", "-2147483648", 10, INT32_MIN, 11},
    {"one_below_min", "-2147483649", 10, INT32_MIN, 11},
    {"hex_all_ones", "ffffffff", 16, INT32_MAX, 8},
    {"hex_top_bit", "80000000", 16, INT32_MAX, 8},
    {"hex_min", "-80000000", 16, INT32_MIN, 9},
    {"hex_below_min", "-80000001", 16, INT32_MIN, 9},
    {"high_byte_is_no_letter", "1\xC1", 36, 1, 1},
    {"high_byte_is_no_space",
     "\xA0"
     "1",
     10, 0, 0},
};

// The magnitude is clamped to 4294967295 first, and a minus then negates it modulo 2 to the 32. So
// "-2147483649" gives 2147483647, while "-4294967296" is clamped to 4294967295 and negated to 1.
// Clamping after the negation would give other results.
const StrtoCase kStrtoulCases[] = {
    {"max", "4294967295", 10, 4294967295, 10},
    {"one_past_max", "4294967296", 10, 4294967295, 10},
    {"minus_one", "-1", 10, 4294967295, 2},
    {"minus_fits_wraps", "-2147483649", 10, 2147483647, 11},
    {"minus_max", "-4294967295", 10, 1, 11},
    {"minus_overflow_gives_one", "-4294967296", 10, 1, 11},
    {"white_space_minus", "  -123", 10, 4294967173, 6},
    {"negative_hex_radix_0", "-0x10", 0, 0xFFFFFFF0, 5},
    {"hex_all_ones", "ffffffff", 16, 0xFFFFFFFF, 8},
    {"hex_overflow", "100000000", 16, 0xFFFFFFFF, 9},
    {"hex_minus_below_signed_min", "-80000001", 16, 0x7FFFFFFF, 9},
    {"radix_36_max", "1z141z3", 36, 0xFFFFFFFF, 7},
    {"radix_36_one_past_max", "1z141z4", 36, 0xFFFFFFFF, 7},
    {"twenty_nines_end_behind_run", kTwentyNines + " 1", 10, 0xFFFFFFFF, 20},
    {"prefix_then_no_hex_digit", "0xg", 16, 0, 0},
    {"only_one_prefix", "0x0x1", 16, 0, 3},
    {"octal_radix_0", "0755", 0, 493, 4},
    {"no_digits", "  -", 10, 0, 0},
    {"refused_radix_1", "123", 1, 0, 0},
    {"refused_radix_1_with_its_digit", "  -00", 1, 0, 0},
    {"refused_radix_minus_1", "123", -1, 0, 0},
    {"refused_radix_37", "123", 37, 0, 0},
    {"high_byte_is_no_letter", "1\xC1", 36, 1, 1},
};

// A marker that no call may leave in the end slot.
char kUntouched[] = "untouched";

TEST(StrtolTest, ClampsAndStoresTheEndOfTheDigitRun) {
    PageEnd page;
    for (const StrtoCase &c : kStrtolCases) {
        const char *text = page.string(c.text.c_str());
        // Reset for each row, so a call that skips the slot is caught even where the expected end
        // is the start of the text.
        char *end = kUntouched;
        EXPECT_EQ(cstdlib_strtol(text, &end, c.radix), c.expected) << c.name;
        EXPECT_EQ(end, text + c.end) << c.name;
        // A null end pointer is allowed and must not change the result.
        EXPECT_EQ(cstdlib_strtol(text, nullptr, c.radix), c.expected) << c.name << " (null end)";
    }
}

TEST(StrtoulTest, ClampsThenNegatesAfterAMinus) {
    PageEnd page;
    for (const StrtoCase &c : kStrtoulCases) {
        const char *text = page.string(c.text.c_str());
        char *end = kUntouched;
        EXPECT_EQ(cstdlib_strtoul(text, &end, c.radix), static_cast<uint32_t>(c.expected))
            << c.name;
        EXPECT_EQ(end, text + c.end) << c.name;
        EXPECT_EQ(cstdlib_strtoul(text, nullptr, c.radix), static_cast<uint32_t>(c.expected))
            << c.name << " (null end)";
    }
}

TEST(StrtoulTest, TextWithoutDigitsGivesZeroAndTheStartOfTheText) {
    for (const char *text : {"", "   ", "+", "-", "+-1", "  -x", "\t-+1"}) {
        // The radices stay at 16 or below because x is a digit worth 33 from radix 34 on, and "
        // -x" would then be a number.
        for (const int32_t radix : {0, 2, 10, 16}) {
            char *end = kUntouched;
            EXPECT_EQ(cstdlib_strtoul(text, &end, radix), 0U) << text << " radix " << radix;
            EXPECT_EQ(end, text) << text << " radix " << radix;
            // The call before has overwritten the marker; without a reset, a strtol that stored
            // nothing would still pass.
            end = kUntouched;
            EXPECT_EQ(cstdlib_strtol(text, &end, radix), 0) << text << " radix " << radix;
            EXPECT_EQ(end, text) << text << " radix " << radix;
        }
    }
}

// No byte of 128-255 is a digit in any radix, whichever way char is signed.
TEST(StrtoulTest, HighBytesAreNeverDigits) {
    // Counted in an int because a signed char cannot hold 128 to 255; the cast below makes those
    // bytes negative on such hosts.
    for (int b = 128; b < 256; ++b) {
        const char text[] = {static_cast<char>(b), '\0'};
        char *end = kUntouched;
        // Radix 36 accepts every letter, so a byte refused here is not a digit in a smaller radix
        // either.
        EXPECT_EQ(cstdlib_strtoul(text, &end, 36), 0U) << b;
        EXPECT_EQ(end, text) << b;
        EXPECT_EQ(cstdlib_atol(text), 0) << b;
    }
}

// The conversions tell white space, digits and letters by their codes; this
// pins that to the character-class functions for every byte, in front of a
// digit.
TEST(StrtolTest, EveryByteIsClassifiedAsTheClassTableSays) {
    for (int32_t b = 1; b < 256; ++b) {
        for (const int32_t radix : {10, 36}) {
            const char text[] = {static_cast<char>(b), '7', '\0'};
            int32_t expected = 0;
            ptrdiff_t stop = 0;
            const int32_t upper = cstdlib_toupper(b);
            if (cstdlib_isspace(b) != 0 || b == '+') {
                expected = 7;
                stop = 2;
            } else if (b == '-') {
                expected = -7;
                stop = 2;
            } else if (cstdlib_isdigit(b) != 0) {
                expected = (b - '0') * radix + 7;
                stop = 2;
            } else if (radix == 36 && cstdlib_isalpha(b) != 0) {
                expected = (upper - 55) * 36 + 7;
                stop = 2;
            }
            char *end = nullptr;
            EXPECT_EQ(cstdlib_strtol(text, &end, radix), expected) << b << " radix " << radix;
            EXPECT_EQ(end - text, stop) << b << " radix " << radix;
            if (radix == 10) {
                EXPECT_EQ(cstdlib_atol(text), expected) << b;
            }
        }
    }
}

}  // namespace
