/*
 * Checks that velk_BorrowGlobalVarPtr lends the same shared memory on each call, along with a
 * count of 10, and that cstdlib_assert_ returns. The tests share that memory within the process,
 * so a test that writes to it must put the zeros back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "marlit_platform.h"

namespace {

TEST(GlobalAreaTest, LendsOneZeroFilledAlignedAreaWithCountTen) {
    void *area = nullptr;
    int32_t count = 0;
    velk_BorrowGlobalVarPtr(&area, &count);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(area) % 8, 0U);
    const unsigned char zeros[80] = {};
    EXPECT_EQ(std::memcmp(area, zeros, sizeof zeros), 0);

    void *again = nullptr;
    velk_BorrowGlobalVarPtr(&again, nullptr);
    EXPECT_EQ(again, area);
}

TEST(GlobalAreaTest, NullPointersAreSkippedIndependently) {
    velk_BorrowGlobalVarPtr(nullptr, nullptr);

    int32_t count = -1;
    velk_BorrowGlobalVarPtr(nullptr, &count);
    EXPECT_EQ(count, 10);

    void *area = nullptr;
    velk_BorrowGlobalVarPtr(&area, nullptr);
    EXPECT_NE(area, nullptr);
}

TEST(GlobalAreaTest, BorrowersShareWhatTheyWrite) {
    void *first = nullptr;
    velk_BorrowGlobalVarPtr(&first, nullptr);
    static_cast<unsigned char *>(first)[79] = 0x5A;
    void *second = nullptr;
    velk_BorrowGlobalVarPtr(&second, nullptr);
    EXPECT_EQ(static_cast<unsigned char *>(second)[79], 0x5A);
    // Restores the zero that the zero-fill test relies on if it runs later, as with shuffled or
    // repeated tests.
    static_cast<unsigned char *>(first)[79] = 0;
}

// Unlike the standard assert, a zero condition does not abort; reaching the end is the check.
TEST(AssertHookTest, FalseConditionReturnsNormally) {
    cstdlib_assert_(0);
    cstdlib_assert_(1);
    cstdlib_assert_(-1);
}

}  // namespace
