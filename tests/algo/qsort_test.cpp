#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "marlit_platform.h"
#include "support/memory_fixtures.h"

namespace {

using Call = std::pair<size_t, size_t>;  // (element index, pivot index) at the time of the call
using Calls = std::vector<Call>;

// Records every comparison as a pair of element indices and notes any address
// that is not an element boundary inside the array being sorted.
struct Recorder {
    const unsigned char *base = nullptr;
    size_t width = 1;
    size_t count = 0;
    Calls calls;
    bool stray_address = false;

    void reset(const void *array, size_t w, size_t n) {
        base = static_cast<const unsigned char *>(array);
        width = w;
        count = n;
        calls.clear();
        stray_address = false;
    }
    size_t index_of(const void *p) {
        const auto *b = static_cast<const unsigned char *>(p);
        if (b < base || b >= base + width * count || (b - base) % width != 0) {
            stray_address = true;
            return SIZE_MAX;
        }
        return static_cast<size_t>(b - base) / width;
    }
    void record(const void *a, const void *b) { calls.emplace_back(index_of(a), index_of(b)); }
};

Recorder rec;

// Elements of the worked examples: a key and a tag that shows where equal
// keys end up.
struct Item {
    int32_t key;
    int32_t tag;
};

int32_t compare_items(const void *a, const void *b) {
    rec.record(a, b);
    const int32_t x = static_cast<const Item *>(a)->key;
    const int32_t y = static_cast<const Item *>(b)->key;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Random elements of any width order by their first byte modulo 8, so that
// most keys repeat and the other bytes tell equal elements apart.
int32_t compare_bytes(const void *a, const void *b) {
    rec.record(a, b);
    return static_cast<int32_t>(*static_cast<const unsigned char *>(a) % 8) -
           static_cast<int32_t>(*static_cast<const unsigned char *>(b) % 8);
}

// An independent, index-based model of the sort, written straight from the
// description of the order of work: recursion on every left part of two or
// more elements, a loop on the right part, exchanges one byte at a time.
struct Model {
    std::vector<unsigned char> &bytes;
    size_t width;
    marlit_compare_fn compare;
    size_t depth = 0;      // deepest recursion of the description
    size_t max_depth = 0;  // levels that hold pending work (the sort's real nesting)

    const unsigned char *at(size_t i) const { return bytes.data() + i * width; }
    void exchange(size_t i, size_t j) {
        for (size_t k = 0; k < width; ++k) std::swap(bytes[i * width + k], bytes[j * width + k]);
    }
    void sort(size_t first, size_t n, size_t level) {
        max_depth = std::max(max_depth, level);
        while (n > 1) {
            size_t p = first + n / 2;
            size_t lo = first;
            size_t hi = first + n - 1;
            for (;;) {
                while (compare(at(lo), at(p)) < 0) ++lo;
                while (compare(at(hi), at(p)) > 0) --hi;
                if (lo < hi) {
                    exchange(lo, hi);
                    if (p == lo) {
                        p = hi;
                    } else if (p == hi) {
                        p = lo;
                    }
                    ++lo;
                    --hi;
                    if (lo < hi) continue;
                } else if (lo == hi) {
                    ++lo;
                    --hi;
                }
                break;
            }
            const bool right_pending = lo < first + n - 1;
            if (hi > first) sort(first, hi - first + 1, right_pending ? level + 1 : level);
            if (!right_pending) return;
            n -= lo - first;
            first = lo;
        }
    }
};

Calls model_calls(std::vector<unsigned char> &bytes, size_t width, marlit_compare_fn compare,
                  size_t *depth = nullptr) {
    rec.reset(bytes.data(), width, bytes.size() / width);
    Model m{bytes, width, compare};
    m.sort(0, bytes.size() / width, 1);
    if (depth != nullptr) *depth = m.max_depth;
    return rec.calls;
}

struct WorkedCase {
    const char *name;
    std::vector<Item> input;
    Calls calls;
    std::vector<int32_t> tags_after;
};

void PrintTo(const WorkedCase &c, std::ostream *os) { *os << c.name; }

class WorkedSequence : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(WorkedSequence, MakesTheseCallsAndLeavesThisOrder) {
    const WorkedCase &c = GetParam();
    std::vector<Item> items = c.input;
    rec.reset(items.data(), sizeof(Item), items.size());
    zent_qsort(items.data(), static_cast<uint32_t>(items.size()), sizeof(Item), compare_items);
    EXPECT_EQ(rec.calls, c.calls);
    std::vector<int32_t> tags;
    for (const Item &i : items) tags.push_back(i.tag);
    EXPECT_EQ(tags, c.tags_after);
}

// Tags are the input positions; equal keys show how exchanges reorder them.
const WorkedCase kWorked[] = {
    {"Empty", {}, {}, {}},
    {"One", {{7, 0}}, {}, {0}},
    {"AscendingPair", {{1, 0}, {2, 1}}, {{0, 1}, {1, 1}, {1, 1}}, {0, 1}},
    {"DescendingPair", {{2, 0}, {1, 1}}, {{0, 1}, {1, 1}}, {1, 0}},
    {"TwoEqualAreExchanged", {{5, 0}, {5, 1}}, {{0, 1}, {1, 1}}, {1, 0}},
    {"ThreeEqualComeOutBAC",
     {{5, 0}, {5, 1}, {5, 2}},
     {{0, 1}, {2, 1}, {0, 1}, {1, 1}, {1, 2}, {2, 2}},
     {1, 0, 2}},
    {"FourEqualComeOutCDAB",
     {{5, 0}, {5, 1}, {5, 2}, {5, 3}},
     {{0, 2}, {3, 2}, {1, 2}, {2, 2}, {0, 1}, {1, 1}, {2, 3}, {3, 3}},
     {2, 3, 0, 1}},
    {"ThreeOneTwo", {{3, 0}, {1, 1}, {2, 2}}, {{0, 1}, {2, 1}, {1, 1}, {1, 2}, {2, 2}}, {1, 2, 0}},
    // 5 3 8 1 9 2 7. First range, pivot element 3 (key 1): one exchange moves
    // the pivot to element 0; no left part. Range 1..6, pivot element 4 (key
    // 9): exchange 4<->6 ends with lo = hi = 4, so element 4 is sorted with the
    // left part 1..5 and again with the right part 5..6. Left 1..5, pivot
    // element 3 (key 5): exchange 2<->5, scans meet on element 3; left 1..2
    // (exchanged), right 4..5 (already in order). Last the right part 5..6.
    {"SevenKeys",
     {{5, 0}, {3, 1}, {8, 2}, {1, 3}, {9, 4}, {2, 5}, {7, 6}},
     {{0, 3}, {6, 3}, {5, 3}, {4, 3}, {3, 3}, {1, 0}, {2, 0}, {1, 0}, {0, 0}, {1, 4},
      {2, 4}, {3, 4}, {4, 4}, {6, 4}, {1, 3}, {2, 3}, {5, 3}, {3, 3}, {4, 3}, {3, 3},
      {1, 2}, {2, 2}, {4, 5}, {5, 5}, {5, 5}, {5, 6}, {6, 6}, {6, 6}},
     {3, 5, 1, 0, 6, 2, 4}},
};

INSTANTIATE_TEST_SUITE_P(QsortTest, WorkedSequence, ::testing::ValuesIn(kWorked),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(QsortTest, SortedAndReversedInputComeOutSorted) {
    for (const bool reversed : {false, true}) {
        for (uint32_t n = 0; n <= 64; ++n) {
            std::vector<Item> items;
            for (uint32_t i = 0; i < n; ++i) {
                const auto k = static_cast<int32_t>(reversed ? n - i : i);
                items.push_back({k, k});
            }
            rec.reset(items.data(), sizeof(Item), items.size());
            zent_qsort(items.data(), n, sizeof(Item), compare_items);
            EXPECT_TRUE(std::is_sorted(items.begin(), items.end(),
                                       [](const Item &a, const Item &b) { return a.key < b.key; }))
                << "n " << n << (reversed ? " reversed" : "");
        }
    }
}

// Random arrays with guard bytes around them: the result is a sorted
// permutation, byte for byte the model's, every address handed to compare is
// an element of the array, and the calls are exactly those of the model.
// Every width from 1 to 17 takes the exchange through each mix of its 8-byte,
// 4-byte and single-byte steps.
TEST(QsortTest, RandomArraysMatchTheModelCallForCall) {
    std::mt19937 rng(20240611);
    std::vector<size_t> widths;
    for (size_t w = 1; w <= 17; ++w) widths.push_back(w);
    widths.push_back(24);
    for (const size_t width : widths) {
        for (int round = 0; round < 120; ++round) {
            const size_t n = round < 20 ? static_cast<size_t>(round) : rng() % 201;
            std::vector<unsigned char> input(n * width);
            for (auto &b : input) b = static_cast<unsigned char>(rng());
            if (round % 3 == 0) {
                for (size_t i = 0; i < n; ++i) input[i * width] = 5;  // all keys equal
            }

            marlit::test::Guarded<unsigned char> array(input.size());
            std::copy(input.begin(), input.end(), array.data());
            rec.reset(array.data(), width, n);
            zent_qsort(array.data(), static_cast<uint32_t>(n), static_cast<uint32_t>(width),
                       compare_bytes);
            const Calls calls = rec.calls;
            const bool stray = rec.stray_address;
            std::vector<unsigned char> sorted(array.data(), array.data() + input.size());

            std::vector<unsigned char> expected = input;
            const Calls expected_calls = model_calls(expected, width, compare_bytes);

            SCOPED_TRACE(::testing::Message() << "width " << width << " n " << n);
            ASSERT_TRUE(array.guards_intact());
            ASSERT_FALSE(stray);
            ASSERT_EQ(calls, expected_calls);
            ASSERT_EQ(sorted, expected);
            for (size_t i = 1; i < n; ++i) {
                ASSERT_LE(sorted[(i - 1) * width] % 8, sorted[i * width] % 8) << "at " << i;
            }
            std::vector<std::vector<unsigned char>> a;
            std::vector<std::vector<unsigned char>> b;
            for (size_t i = 0; i < n; ++i) {
                a.emplace_back(input.begin() + static_cast<long>(i * width),
                               input.begin() + static_cast<long>((i + 1) * width));
                b.emplace_back(sorted.begin() + static_cast<long>(i * width),
                               sorted.begin() + static_cast<long>((i + 1) * width));
            }
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            ASSERT_EQ(a, b) << "not a permutation";
        }
    }
}

// An adversary that fixes values only when it must: elements start unvalued
// and order below every valued one. The first comparison of two unvalued
// elements in a range makes the examined element the largest value so far
// and the pivot the next one, so every partition sends two elements right
// and all the rest left, the deepest nesting this sort can reach.
struct Adversary {
    std::vector<uint32_t> value;  // by element identity; 0 = not fixed yet
    uint32_t next = UINT32_MAX;
    uintptr_t deepest_frame = UINTPTR_MAX;
};

Adversary adv;

int32_t compare_adversary(const void *a, const void *b) {
    adv.deepest_frame =
        std::min(adv.deepest_frame, reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
    if (a == b) return 0;
    uint32_t &x = adv.value[*static_cast<const uint32_t *>(a)];
    uint32_t &y = adv.value[*static_cast<const uint32_t *>(b)];
    if (x == 0 && y == 0) {
        x = adv.next--;
        y = adv.next--;
    }
    return x < y ? -1 : (x > y ? 1 : 0);
}

__attribute__((noinline)) uintptr_t frame_here() {
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

// The stack figures the header gives for the ABI this runs on: bytes per
// nested level, and the fixed part (the entry and the partition below the
// deepest level). They are for optimised code without sanitizers.
struct StackFigure {
    const char *abi;
    size_t level_bytes;
    size_t fixed_bytes;
};
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__) && defined(__x86_64__) && \
    !defined(_WIN32)
constexpr StackFigure kStackFigure{"SysV x86-64", 48, 128};
#elif defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__) && defined(_WIN64)
constexpr StackFigure kStackFigure{"Windows x64", 112, 208};
#elif defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__) && defined(_WIN32) && \
    defined(__i386__)
constexpr StackFigure kStackFigure{"i686 Windows", 48, 128};
#elif defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__) && defined(__arm__) && \
    defined(__ARM_EABI__) && !defined(__thumb__)
constexpr StackFigure kStackFigure{"ARM EABI", 40, 128};
#elif defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__) && defined(__aarch64__)
constexpr StackFigure kStackFigure{"AArch64", 48, 144};
#else
// No figure is given for unoptimised or instrumented builds, whose frames are
// larger, nor for other ABIs; there the test shows the nesting and the figures.
constexpr StackFigure kStackFigure{nullptr, 0, 0};
#endif

// Not a timing test: it shows how deep the worst case nests and how much stack
// it takes, so that the figures documented for callers stay true.
TEST(QsortTest, WorstCaseNestsAboutHalfTheCountWithinTheDocumentedStack) {
    constexpr uint32_t kCount = 2000;
    std::vector<uint32_t> ids(kCount);
    for (uint32_t i = 0; i < kCount; ++i) ids[i] = i;

    // The model, run first against a fresh adversary, gives the nesting.
    adv = Adversary{std::vector<uint32_t>(kCount, 0)};
    std::vector<unsigned char> bytes(kCount * sizeof(uint32_t));
    std::memcpy(bytes.data(), ids.data(), bytes.size());
    size_t depth = 0;
    model_calls(bytes, sizeof(uint32_t), compare_adversary, &depth);
    EXPECT_GE(depth, kCount / 2 - 2);
    EXPECT_LE(depth, kCount / 2 + 1);

    adv = Adversary{std::vector<uint32_t>(kCount, 0)};
    const uintptr_t top = frame_here();
    zent_qsort(ids.data(), kCount, sizeof(uint32_t), compare_adversary);
    for (uint32_t i = 1; i < kCount; ++i) {
        ASSERT_LE(adv.value[ids[i - 1]], adv.value[ids[i]]) << "at " << i;
    }
    const size_t used = top - adv.deepest_frame;
    std::printf("worst case: %u elements, %zu levels, %zu bytes of stack, %.1f per level\n", kCount,
                depth, used, static_cast<double>(used) / static_cast<double>(depth));
    if (kStackFigure.abi != nullptr) {
        // The documented allowance is count / 2 + 1 levels; this input's own
        // nesting is the tighter bound, and one extra byte per level shows.
        EXPECT_LE(used, depth * kStackFigure.level_bytes + kStackFigure.fixed_bytes)
            << "more stack than the header states for " << kStackFigure.abi;
    }
}

}  // namespace
