// In-place quicksort whose order of work is fixed: callers and their stored
// results depend on the exact sequence of comparison calls and on where equal
// elements end up, so the pivot choice, the scans and the exchanges below must
// not be "improved".
//
// Nesting: only left parts are sorted by recursion, and only while a right
// part of two or more elements waits behind them; a left part with nothing
// after it is taken up by the loop. The worst case (every partition sends two
// elements right and the rest left) nests about count / 2 levels: 49,999 for
// 100,000 elements; no input of up to 10 elements goes past count / 2 + 1.
// Each level is one sort_range frame (48 bytes on x86-64, 40 on 32-bit ARM;
// the header gives the figures by ABI); partition() runs as a leaf below the
// deepest level, so a frame holds only what survives the recursive call.

#include <cstddef>

#include "marlit_platform.h"

namespace {

using uchar = unsigned char;

struct Sorter {
    size_t width;
    marlit_compare_fn compare;
};

// Where one partition leaves the range: the left part is its first
// left_count elements, the right part the right_count elements from right.
// The two share an element when a partition ends on an uncompared element.
struct Split {
    uchar *right;
    uint32_t left_count;
    uint32_t right_count;
};

template <typename Word>
void exchange_word(uchar *a, uchar *b) {
    Word x;
    Word y;
    __builtin_memcpy(&x, a, sizeof(Word));
    __builtin_memcpy(&y, b, sizeof(Word));
    __builtin_memcpy(a, &y, sizeof(Word));
    __builtin_memcpy(b, &x, sizeof(Word));
}

// Only the result of an exchange is observable, so whole words move where
// they fit; nothing outside the two elements is touched.
void exchange(uchar *a, uchar *b, size_t width) {
    for (; width >= 8; width -= 8, a += 8, b += 8) {
        exchange_word<uint64_t>(a, b);
    }
    if (width >= 4) {
        exchange_word<uint32_t>(a, b);
        width -= 4;
        a += 4;
        b += 4;
    }
    for (; width > 0; --width, ++a, ++b) {
        const uchar t = *a;
        *a = *b;
        *b = t;
    }
}

// The left part is elements 0..hi of the range, the right part elements
// lo..n-1; a part of one element or none needs no sorting and counts as 0.
Split split(const Sorter &s, uchar *first, uint32_t n, uint32_t lo, uint32_t hi) {
    const uint32_t left_count = hi > 0 ? hi + 1 : 0;
    const uint32_t right_count = lo < n - 1 ? n - lo : 0;
    return {first + static_cast<size_t>(lo) * s.width, left_count, right_count};
}

// One partition of the n elements at first (n >= 2) around the middle element
// by index. The pivot is held by address and follows its element through the
// exchanges, so its value is the same for the whole partition.
__attribute__((noinline)) Split partition(const Sorter &s, uchar *first, uint32_t n) {
    const auto at = [&](uint32_t i) { return first + static_cast<size_t>(i) * s.width; };
    const uchar *pivot = at(n / 2);
    uint32_t lo = 0;
    uint32_t hi = n - 1;
    for (;;) {
        // Both scans stop at the pivot at the latest (it compares 0 with
        // itself), and after an exchange at the element just placed.
        while (s.compare(at(lo), pivot) < 0) {
            ++lo;
        }
        while (s.compare(at(hi), pivot) > 0) {
            --hi;
        }
        if (lo < hi) {
            uchar *const a = at(lo);
            uchar *const b = at(hi);
            exchange(a, b, s.width);
            if (pivot == a) {
                pivot = b;
            } else if (pivot == b) {
                pivot = a;
            }
            ++lo;
            --hi;
            if (lo < hi) {
                continue;
            }
            // lo == hi here leaves one uncompared element in both parts.
            return split(s, first, n, lo, hi);
        }
        if (lo == hi) {
            // Both scans stopped on one element: it equals the pivot and is
            // in its final place, between the two parts.
            return split(s, first, n, lo + 1, hi - 1);
        }
        return split(s, first, n, lo, hi);
    }
}

// Left parts by recursion, right parts by the loop. A left part with no right
// part after it is taken up by the loop as well: nothing is left to do after
// it, so the order of work is the same and no level is spent on it. Across
// the recursive call only the sorter and the right part's place are kept.
// NOLINTNEXTLINE(misc-no-recursion): the left-first order of work is the contract.
void sort_range(const Sorter &s, uchar *first, uint32_t n) {
    while (n > 1) {
        const Split parts = partition(s, first, n);
        if (parts.right_count == 0) {
            n = parts.left_count;
            continue;
        }
        if (parts.left_count != 0) {
            sort_range(s, first, parts.left_count);
        }
        first = parts.right;
        n = parts.right_count;
    }
}

}  // namespace

void zent_qsort(void *base, uint32_t count, uint32_t width, marlit_compare_fn compare) {
    const Sorter s{width, compare};
    sort_range(s, static_cast<uchar *>(base), count);
}
