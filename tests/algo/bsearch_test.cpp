/*
 * Checks two binary search functions by the elements they probe as well as by what they return.
 * The int32_t tests go through find, which resets a shared recorder, runs the search with a
 * comparison that logs each probe, and turns the returned pointer into an index. The log stays
 * readable only until the next find, so each test inspects it straight after the search it belongs
 * to. A separate comparison and key log cover wider elements, and a final randomised test sets the
 * two functions side by side.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "marlit_platform.h"

namespace {

using Search = void *(*)(const void *, const void *, uint32_t, uint32_t, marlit_compare_fn);

// Records the index of every probed element and whether the first argument
// was ever anything but the caller's key address.
struct Probes {
    const void *key = nullptr;
    const unsigned char *base = nullptr;
    // Must equal the element size that find passes to the search, since compare_key divides byte
    // offsets by it.
    size_t width = sizeof(int32_t);
    std::vector<size_t> probed;
    bool key_changed = false;
};

// Shared by the whole file because the comparison function receives just two pointers and has no
// context argument to carry a recorder.
Probes probes;

int32_t compare_key(const void *key, const void *element) {
    if (key != probes.key) probes.key_changed = true;
    // The byte offset from the array start divided by the width gives the index: offset 12 with
    // 4-byte elements is element 3.
    probes.probed.push_back(
        static_cast<size_t>(static_cast<const unsigned char *>(element) - probes.base) /
        probes.width);
    const int32_t k = *static_cast<const int32_t *>(key);
    const int32_t e = *static_cast<const int32_t *>(element);
    return k < e ? -1 : (k > e ? 1 : 0);
}

// Runs one search with the recorder set up; returns the index found or -1.
long find(Search search, const int32_t *key, const std::vector<int32_t> &array) {
    probes = Probes{};
    probes.key = key;
    probes.base = reinterpret_cast<const unsigned char *>(array.data());
    void *r = search(key, array.data(), static_cast<uint32_t>(array.size()), sizeof(int32_t),
                     compare_key);
    EXPECT_FALSE(probes.key_changed);
    return r == nullptr ? -1 : static_cast<const int32_t *>(r) - array.data();
}

class BsearchTest : public ::testing::TestWithParam<Search> {};

INSTANTIATE_TEST_SUITE_P(BothNames, BsearchTest, ::testing::Values(zent_bsearch, wce_bsearch),
                         [](const auto &info) {
                             // The index follows the order of the Values list above, so reordering
                             // one means reordering the other.
                             return std::string(info.index == 0 ? "zent" : "wce");
                         });

std::vector<int32_t> tens(size_t count) {
    std::vector<int32_t> a;
    for (size_t i = 0; i < count; ++i) a.push_back(static_cast<int32_t>(10 * i));
    return a;
}

// The lower middle is probed first; a miss on either side probes these
// elements in this order.
TEST_P(BsearchTest, MissesProbeTheLowerMiddleByHalving) {
    struct Row {
        size_t count;
        std::vector<size_t> above;
        std::vector<size_t> below;
    };
    // With six elements, a key above all probes 2, then 4 as the lower middle of 3..5, then 5. A
    // key below all probes 2, then 0 as the lower middle of 0..1, and nothing is left.
    const Row rows[] = {
        {1, {0}, {0}},
        {2, {0, 1}, {0}},
        {3, {1, 2}, {1, 0}},
        {4, {1, 2, 3}, {1, 0}},
        {5, {2, 3, 4}, {2, 0}},
        {6, {2, 4, 5}, {2, 0}},
        {7, {3, 5, 6}, {3, 1, 0}},
        {8, {3, 5, 6, 7}, {3, 1, 0}},
    };
    for (const Row &row : rows) {
        const std::vector<int32_t> array = tens(row.count);
        // tens yields 0, 10, 20 and so on, at most 70 here, so 1000 and -1 lie outside every row's
        // array.
        const int32_t above = 1000;
        const int32_t below = -1;
        EXPECT_EQ(find(GetParam(), &above, array), -1) << row.count;
        EXPECT_EQ(probes.probed, row.above) << "above, count " << row.count;
        EXPECT_EQ(find(GetParam(), &below, array), -1) << row.count;
        EXPECT_EQ(probes.probed, row.below) << "below, count " << row.count;
    }
}

TEST_P(BsearchTest, FindsEveryElementAndMissesBetweenThem) {
    for (size_t count = 1; count <= 33; ++count) {
        const std::vector<int32_t> array = tens(count);
        for (size_t i = 0; i < count; ++i) {
            const int32_t hit = array[i];
            // Halfway to the next multiple of ten, or past the end for the last element, so it is
            // never present.
            const int32_t gap = array[i] + 5;
            EXPECT_EQ(find(GetParam(), &hit, array), static_cast<long>(i)) << count;
            EXPECT_LE(probes.probed.size(), 6U);  // floor(log2(33)) + 1
            EXPECT_EQ(find(GetParam(), &gap, array), -1) << count;
        }
    }
}

TEST_P(BsearchTest, AnEqualRunGivesTheFirstProbeThatHits) {
    const std::vector<int32_t> array = {1, 2, 2, 2, 2, 2, 3};
    const int32_t key = 2;
    // Index 3 is the lower middle of seven and already equal, so the search stops there rather
    // than moving back to index 1, where the run starts.
    EXPECT_EQ(find(GetParam(), &key, array), 3);
    EXPECT_EQ(probes.probed, std::vector<size_t>{3});
}

TEST_P(BsearchTest, CountsZeroAndOne) {
    const int32_t key = 7;
    EXPECT_EQ(find(GetParam(), &key, {}), -1);
    EXPECT_TRUE(probes.probed.empty());
    EXPECT_EQ(find(GetParam(), &key, {7}), 0);
    EXPECT_EQ(probes.probed, std::vector<size_t>{0});
    EXPECT_EQ(find(GetParam(), &key, {8}), -1);
    EXPECT_EQ(probes.probed, std::vector<size_t>{0});
}

// A key that is not an element: the comparison function gets this very
// address, and elements of another width are stepped over correctly.
struct Record {
    int32_t id;
    char name[12];
};

std::vector<const void *> seen_keys;

int32_t compare_id(const void *key, const void *element) {
    seen_keys.push_back(key);
    const int32_t k = *static_cast<const int32_t *>(key);
    const int32_t e = static_cast<const Record *>(element)->id;
    return k < e ? -1 : (k > e ? 1 : 0);
}

TEST_P(BsearchTest, HandsTheKeyAddressOnUnchanged) {
    const Record records[] = {{2, "two"}, {3, "three"}, {5, "five"}, {7, "seven"}, {11, "eleven"}};
    const int32_t key = 7;
    // The log outlives a single test, and this one runs once per search function.
    seen_keys.clear();
    void *r = GetParam()(&key, records, 5, sizeof(Record), compare_id);
    EXPECT_EQ(r, &records[3]);
    // Without this an empty log would let the loop below pass unchecked.
    ASSERT_FALSE(seen_keys.empty());
    for (const void *k : seen_keys) EXPECT_EQ(k, &key);
}

// Both names are one operation: the same probes and the same result on
// sorted arrays with many repeats, for keys present and absent.
TEST(BsearchBothNames, MakeIdenticalCalls) {
    std::mt19937 rng(77);
    for (int round = 0; round < 2000; ++round) {
        std::vector<int32_t> array(rng() % 70);
        int32_t v = 0;
        for (auto &e : array) {
            // A step of 0 repeats the previous value and a step of 2 leaves a gap, so keys inside
            // the range can be either repeated or absent.
            v += static_cast<int32_t>(rng() % 3);
            e = v;
        }
        // Gives -1 to v + 1, where v is the last element or 0 for an empty array: with v = 4 the
        // keys run from -1 to 5, one beyond each end.
        const int32_t key = static_cast<int32_t>(rng() % static_cast<uint32_t>(v + 3)) - 1;
        const long a = find(zent_bsearch, &key, array);
        // Copied because the next find resets the recorder.
        const std::vector<size_t> a_probes = probes.probed;
        const long b = find(wce_bsearch, &key, array);
        ASSERT_EQ(a, b);
        ASSERT_EQ(a_probes, probes.probed);
        if (a >= 0) {
            ASSERT_EQ(array[static_cast<size_t>(a)], key);
        } else {
            for (int32_t e : array) ASSERT_NE(e, key);
        }
    }
}

}  // namespace
