/*
 * Checks the exact characters that QK_itoa and QK_utoa write and the numbers that QK_atoi and
 * QK_atou read. Formatter tests hand a lambda to expect_written, which runs it on a guarded buffer
 * and checks the returned pointer, the text and the guards. Expected texts come from fixed tables,
 * or from std::to_chars where lengths are swept across the radices. The reader tests drive both
 * readers from one table with separate signed and unsigned answers.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "marlit_platform.h"
#include "support/memory_fixtures.h"

namespace {

using marlit::test::Guarded;
using marlit::test::PageEnd;

// The buffer is exactly as long as the expected text and its terminator: the
// guards show that nothing else is written.
template <typename Format>
void expect_written(Format format, const std::string &expected, const std::string &what) {
    Guarded<char> buf(expected.size() + 1);
    // '#' is no digit in any radix, so a position the formatter skipped cannot pass for a written
    // one.
    buf.fill('#');
    EXPECT_EQ(format(buf.data()), buf.data()) << what;
    EXPECT_EQ(std::string(buf.data()), expected) << what;
    EXPECT_TRUE(buf.guards_intact()) << what;
}

struct ItoaCase {
    int32_t value;
    int32_t radix;
    std::string expected;
};

// Defined ahead of both tables because they copy it while they are initialised, and that runs in
// order of definition within a file.
const std::string kOnes32(32, '1');

// Only radix 10 shows a sign. Elsewhere a negative value is written as its 32-bit pattern: -7 is
// 4294967289, which is 37777777771 in octal.
const ItoaCase kItoaCases[] = {
    {0, 2, "0"},
    {0, 8, "0"},
    {0, 10, "0"},
    {0, 16, "0"},
    {0, 36, "0"},
    {123, 10, "123"},
    {-123, 10, "-123"},
    {INT32_MAX, 10, "2147483647"},
    {INT32_MIN, 10, "-2147483648"},
    {-1, 10, "-1"},
    {255, 16, "ff"},
    {35, 36, "z"},
    {36, 36, "10"},
    {5, 2, "101"},
    {-1, 16, "ffffffff"},
    {-255, 16, "ffffff01"},
    {-16, 16, "fffffff0"},
    {-7, 8, "37777777771"},
    {-1, 2, kOnes32},
    {INT32_MIN, 2, "1" + std::string(31, '0')},
    {INT32_MIN, 16, "80000000"},
    {INT32_MIN, 36, "zik0zk"},
    {INT32_MAX, 36, "zik0zj"},
    {INT32_MAX, 8, "17777777777"},
    {-1, 36, "1z141z3"},
};

// The formatters pick a way of writing by radix and find the text's length
// before writing it, so every length in every radix is checked, at the
// values where the length changes, against the C++ library's formatting.
TEST(FormatterTest, EveryLengthInEveryRadixMatchesToChars) {
    for (uint32_t radix = 2; radix <= 36; ++radix) {
        std::vector<uint32_t> values = {0, 0xFFFFFFFFU, 0x80000000U, 0x7FFFFFFFU};
        // The power is 64 bits wide so that the loop can end: in 32 bits, radix 2 would step from
        // 2^31 to 0 and stay there.
        for (uint64_t power = radix; power <= 0xFFFFFFFFULL; power *= radix) {
            // In radix 10 a power of 100 gives 99, the last two-digit value, then 100, 101 and
            // 199, the last value that still starts with 1.
            for (const uint64_t v : {power - 1, power, power + 1, power * 2 - 1}) {
                // Doubling can leave the 32-bit range: 3^20 is 3486784401 and fits, but twice that
                // does not and is dropped.
                if (v <= 0xFFFFFFFFULL) values.push_back(static_cast<uint32_t>(v));
            }
        }
        // Runs of one bits, the largest value of each bit width. k stops at 31 because a shift by
        // 32 is undefined; the full 32-bit run is in the starting list.
        for (uint32_t k = 1; k < 32; ++k) values.push_back((1U << k) - 1);
        for (const uint32_t v : values) {
            // The longest text is 32 binary digits. to_chars adds no terminator, so one is stored
            // where its result pointer ends.
            char text[40];
            // The end leaves room for the terminator: to_chars never writes past it.
            *std::to_chars(text, text + sizeof text - 1, v, static_cast<int>(radix)).ptr = '\0';
            const std::string what = std::to_string(v) + " radix " + std::to_string(radix);
            expect_written([&](char *b) { return QK_utoa(v, b, radix); }, text, "utoa " + what);
            const auto s = static_cast<int32_t>(v);
            // Signed and unsigned texts differ only here: 4294967295 becomes "-1". In other
            // radices the unsigned text stays the expected one, since to_chars would put a minus
            // before a negative value.
            if (radix == 10) {
                *std::to_chars(text, text + sizeof text - 1, s).ptr = '\0';
            }
            expect_written([&](char *b) { return QK_itoa(s, b, static_cast<int32_t>(radix)); },
                           text, "itoa " + what);
        }
    }
}

TEST(ItoaTest, SignOnlyInRadix10AndLowerCaseDigits) {
    for (const ItoaCase &c : kItoaCases) {
        expect_written([&](char *b) { return QK_itoa(c.value, b, c.radix); }, c.expected,
                       std::to_string(c.value) + " radix " + std::to_string(c.radix));
    }
}

struct UtoaCase {
    uint32_t value;
    uint32_t radix;
    std::string expected;
};

// 12 in radix 3 is 9 + 3 + 0, hence "110"; 10 in radix 11 is the single digit "a".
const UtoaCase kUtoaCases[] = {
    {0, 2, "0"},
    {0, 8, "0"},
    {0, 10, "0"},
    {0, 16, "0"},
    {0, 36, "0"},
    {UINT32_MAX, 10, "4294967295"},
    {UINT32_MAX, 16, "ffffffff"},
    {UINT32_MAX, 8, "37777777777"},
    {UINT32_MAX, 2, kOnes32},
    {UINT32_MAX, 36, "1z141z3"},
    {2147483648U, 10, "2147483648"},
    {0xABCDEF, 16, "abcdef"},
    {10, 11, "a"},
    {12, 3, "110"},
    {1, 2, "1"},
};

TEST(UtoaTest, WritesDigitsMostSignificantFirst) {
    for (const UtoaCase &c : kUtoaCases) {
        expect_written([&](char *b) { return QK_utoa(c.value, b, c.radix); }, c.expected,
                       std::to_string(c.value) + " radix " + std::to_string(c.radix));
    }
}

// Radix 0 and 1 cannot be served and past 36 there are no digit letters: the
// result is the empty string, whatever the value.
TEST(FormatterTest, UnsupportedRadixWritesTheEmptyString) {
    for (const int32_t radix : {INT32_MIN, -10, -1, 0, 1, 37, 64, INT32_MAX}) {
        for (const int32_t value : {0, 1, -1, INT32_MIN, INT32_MAX}) {
            const std::string what = std::to_string(value) + " radix " + std::to_string(radix);
            expect_written([&](char *b) { return QK_itoa(value, b, radix); }, "", what);
            expect_written(
                [&](char *b) {
                    // The cast turns a negative radix into a huge one, -1 into 4294967295, so
                    // QK_utoa meets it as a radix above 36.
                    return QK_utoa(static_cast<uint32_t>(value), b, static_cast<uint32_t>(radix));
                },
                "", what);
        }
    }
}

struct ReaderCase {
    const char *name;
    std::string text;
    int32_t signed_result;
    uint32_t unsigned_result;
};

// Leading spaces and tabs are skipped, then one sign may precede the digits, and reading stops at
// the first other character. QK_atou takes a plus but gives 0 after a minus. Overflow keeps the
// low 32 bits: 99999999999 - 23 * 4294967296 is 1215752191. The nbsp text is split in two literals
// because the hex escape would otherwise take in the 5.
const ReaderCase kReaderCases[] = {
    {"plain", "123", 123, 123},
    {"blanks_then_minus", "  \t-42", -42, 0},
    {"minus", "-5", -5, 0},
    {"plus", "+5", 5, 5},
    {"blank_plus_blank", " +5 ", 5, 5},
    {"trailing_minus", "5-", 5, 5},
    {"stops_at_blank", "12 34", 12, 12},
    {"stops_at_letter", "12x", 12, 12},
    {"empty", "", 0, 0},
    {"blanks_only", " \t ", 0, 0},
    {"lone_minus", "-", 0, 0},
    {"lone_plus", "+", 0, 0},
    {"double_minus", "--5", 0, 0},
    {"plus_minus", "+-5", 0, 0},
    {"letter_first", "x12", 0, 0},
    {"minus_zero", "-0", 0, 0},
    {"line_feed_not_blank", "\n5", 0, 0},
    {"carriage_return_not_blank", "\r5", 0, 0},
    {"nbsp_not_blank",
     "\xA0"
     "5",
     0, 0},
    {"sign_then_blank", "- 5", 0, 0},
    {"wraps_to_zero", "4294967296", 0, 0},
    {"wraps_eleven_digits", "99999999999", 1215752191, 1215752191},
    {"signed_wrap", "2147483648", INT32_MIN, 2147483648U},
    {"most_negative", "-2147483648", INT32_MIN, 0},
    {"unsigned_max", "4294967295", -1, UINT32_MAX},
    {"leading_zeros", "007", 7, 7},
    {"many_leading_zeros", std::string(40, '0') + "42", 42, 42},
};

TEST(ReaderTest, LenientDecimalWrapsModulo2To32) {
    PageEnd page;
    for (const ReaderCase &c : kReaderCases) {
        const char *text = page.string(c.text.c_str());
        EXPECT_EQ(QK_atoi(text), c.signed_result) << c.name;
        EXPECT_EQ(QK_atou(text), c.unsigned_result) << c.name;
    }
}

// Null, text without digits and "0" share the result 0, so a caller cannot tell them apart by it.
TEST(ReaderTest, NullTextGivesZero) {
    EXPECT_EQ(QK_atoi(nullptr), 0);
    EXPECT_EQ(QK_atou(nullptr), 0U);
}

}  // namespace
