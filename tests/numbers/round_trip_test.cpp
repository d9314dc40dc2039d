/*
 * Writes numbers with QK_itoa and QK_utoa and reads them back with cstdlib_strtol, cstdlib_strtoul
 * and QK_atoi, expecting the starting value. The tests draw on sample_values, which mixes fixed
 * edge values with random ones of varied width. A last test compares the two writers with each
 * other outside radix 10.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "marlit_platform.h"

namespace {

// Random values plus the ones where digit counts and clamps change.
std::vector<uint32_t> sample_values() {
    std::vector<uint32_t> values = {0,          1,          2,           9,          10,
                                    35,         36,         0x7FFFFFFF,  0x80000000, 0x80000001,
                                    0xFFFFFFFE, 0xFFFFFFFF, 1000000000U, 0x10000,    0xFFFF};
    // The fixed seed repeats the same values on each run with a given library, so a failure can be
    // reproduced.
    std::mt19937 rng(20240611U);
    std::uniform_int_distribution<uint32_t> any;
    std::uniform_int_distribution<int> bits(1, 32);
    for (int i = 0; i < 2000; ++i) {
        // Short values as often as long ones.
        const int width = bits(rng);
        // Width 3 gives the mask 7. Width 32 skips the mask because 1U << 32 is undefined.
        values.push_back(width == 32 ? any(rng) : any(rng) & ((1U << width) - 1U));
    }
    return values;
}

TEST(RoundTripTest, UtoaThenStrtoulGivesTheValueBackInEveryRadix) {
    const std::vector<uint32_t> values = sample_values();
    for (uint32_t radix = 2; radix <= 36; ++radix) {
        for (const uint32_t v : values) {
            // Room for 32 binary digits and the terminator.
            char buf[33];
            QK_utoa(v, buf, radix);
            char *end = nullptr;
            ASSERT_EQ(cstdlib_strtoul(buf, &end, static_cast<int32_t>(radix)), v)
                << buf << " radix " << radix;
            // The reader must have used the whole text, not just a prefix that happens to give the
            // value.
            ASSERT_EQ(*end, '\0') << buf << " radix " << radix;
        }
    }
}

TEST(RoundTripTest, ItoaThenStrtolGivesTheValueBackInRadix10) {
    for (const uint32_t bits : sample_values()) {
        const auto v = static_cast<int32_t>(bits);
        // "-2147483648" takes 11 characters, plus the terminator.
        char buf[12];
        QK_itoa(v, buf, 10);
        char *end = nullptr;
        ASSERT_EQ(cstdlib_strtol(buf, &end, 10), v) << buf;
        ASSERT_EQ(*end, '\0') << buf;
        ASSERT_EQ(QK_atoi(buf), v) << buf;
        // An independent reference: a mistake shared by writer and reader would survive the round
        // trip.
        EXPECT_EQ(std::to_string(v), buf);
    }
}

// Outside radix 10 a negative value is written as its bit pattern.
TEST(RoundTripTest, ItoaOutsideRadix10MatchesUtoa) {
    for (const uint32_t bits : sample_values()) {
        for (int32_t radix = 2; radix <= 36; ++radix) {
            if (radix == 10) continue;
            char signed_buf[33];
            char unsigned_buf[33];
            QK_itoa(static_cast<int32_t>(bits), signed_buf, radix);
            QK_utoa(bits, unsigned_buf, static_cast<uint32_t>(radix));
            ASSERT_STREQ(signed_buf, unsigned_buf) << bits << " radix " << radix;
        }
    }
}

}  // namespace
