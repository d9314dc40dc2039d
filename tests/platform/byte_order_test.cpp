/*
 * Checks the byte order probes and the in-place reversal done by Platform_Swap. The parameterised
 * test copies each case's input, adds guard bytes, swaps, and compares the whole buffer with the
 * expected bytes plus the same guards. A separate test starts the elements one byte into an array,
 * with a guard byte at either end.
 */
#include <gtest/gtest.h>

#include <vector>

#include "marlit_platform.h"

namespace {

TEST(ByteOrderTest, ProbesDescribeTheNativeOrder) {
    EXPECT_EQ(Platform_GetByteOrder(), 0);
    EXPECT_EQ(Platform_GetStringFormat(), 0);
    struct Case {
        int32_t order;
        int32_t need;
    };
    // Only order 0, the native one, needs no swap. Any other value tested gives 1, including 2 and
    // negative ones that name no order.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 1}, Case{-1, 1}, Case{INT32_MIN, 1}}) {
        EXPECT_EQ(Platform_NeedByteSwap(c.order), c.need) << "order " << c.order;
    }
}

struct SwapCase {
    const char *name;
    std::vector<uint8_t> input;
    uint32_t count;
    uint32_t size;
    std::vector<uint8_t> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// contents.
void PrintTo(const SwapCase &c, std::ostream *os) { *os << c.name; }

class SwapTest : public ::testing::TestWithParam<SwapCase> {};

// The input is followed by guard bytes that must survive every call.
TEST_P(SwapTest, ReversesEachElementAndNothingElse) {
    const SwapCase &c = GetParam();
    std::vector<uint8_t> buffer = c.input;
    buffer.insert(buffer.end(), {0xEE, 0xEE, 0xEE, 0xEE});
    Platform_Swap(buffer.data(), c.count, c.size);
    std::vector<uint8_t> expected = c.expected;
    expected.insert(expected.end(), {0xEE, 0xEE, 0xEE, 0xEE});
    EXPECT_EQ(buffer, expected);
}

const std::vector<uint8_t> k8 = {1, 2, 3, 4, 5, 6, 7, 8};

// Covers even and odd element sizes; an odd size keeps its middle byte, so 1 2 3 turns into 3 2 1.
// A count of 0 or a size of 0 or 1 must change nothing. The names become part of the test names,
// so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Patterns, SwapTest,
    ::testing::Values(
        SwapCase{"two_of_4", k8, 2, 4, {4, 3, 2, 1, 8, 7, 6, 5}},
        SwapCase{"four_of_2", k8, 4, 2, {2, 1, 4, 3, 6, 5, 8, 7}},
        SwapCase{"one_of_8", k8, 1, 8, {8, 7, 6, 5, 4, 3, 2, 1}},
        SwapCase{"two_of_3_middle_stays", {1, 2, 3, 4, 5, 6}, 2, 3, {3, 2, 1, 6, 5, 4}},
        SwapCase{"one_of_5", {1, 2, 3, 4, 5}, 1, 5, {5, 4, 3, 2, 1}},
        SwapCase{"one_of_6", {1, 2, 3, 4, 5, 6}, 1, 6, {6, 5, 4, 3, 2, 1}},
        SwapCase{"one_of_16",
                 {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                 1,
                 16,
                 {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        SwapCase{"size_1_unchanged", k8, 8, 1, k8}, SwapCase{"count_0_unchanged", k8, 0, 4, k8},
        SwapCase{"size_0_unchanged", k8, 4, 0, k8},
        SwapCase{"nine_of_1", {9, 1, 2, 3, 4, 5, 6, 7, 8}, 9, 1, {9, 1, 2, 3, 4, 5, 6, 7, 8}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ByteOrderTest, SwapOfUnalignedElements) {
    // Elements need not be aligned to their size.
    uint8_t buffer[11] = {0xEE, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE};
    Platform_Swap(buffer + 1, 3, 3);
    const uint8_t expected[11] = {0xEE, 3, 2, 1, 6, 5, 4, 9, 8, 7, 0xEE};
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 11),
              std::vector<uint8_t>(expected, expected + 11));
    // The elements start at offsets 1 and 5, so an implementation that swaps whole words must not
    // rely on 4-byte alignment.
    uint8_t words[10] = {0xEE, 1, 2, 3, 4, 5, 6, 7, 8, 0xEE};
    Platform_Swap(words + 1, 2, 4);
    const uint8_t expected_words[10] = {0xEE, 4, 3, 2, 1, 8, 7, 6, 5, 0xEE};
    EXPECT_EQ(std::vector<uint8_t>(words, words + 10),
              std::vector<uint8_t>(expected_words, expected_words + 10));
}

}  // namespace
