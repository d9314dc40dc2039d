// Binary search under two export names. Both names are one operation and must
// make the same comparison calls in the same order, so they share one body.

#include <cstddef>

#include "marlit_platform.h"

namespace {

using uchar = unsigned char;

// The window is the num candidates from lo onwards; the probe is the lower
// middle one, index (num - 1) / 2, found by halving. The key is handed on
// exactly as the caller passed it.
void *search(const void *key, const void *base, uint32_t count, uint32_t width,
             marlit_compare_fn compare) {
    const auto *lo = static_cast<const uchar *>(base);
    uint32_t num = count;
    while (num >= 2) {
        const uint32_t half = num / 2;
        const uint32_t k = (num & 1U) != 0 ? half : half - 1;
        const uchar *const probe = lo + static_cast<size_t>(k) * width;
        const int32_t order = compare(key, probe);
        if (order == 0) {
            return const_cast<uchar *>(probe);
        }
        if (order < 0) {
            num = k;
        } else {
            lo = probe + width;
            num = half;
        }
    }
    if (num == 1 && compare(key, lo) == 0) {
        return const_cast<uchar *>(lo);
    }
    return nullptr;
}

}  // namespace

void *zent_bsearch(const void *key, const void *base, uint32_t count, uint32_t width,
                   marlit_compare_fn compare) {
    return search(key, base, count, width, compare);
}

void *wce_bsearch(const void *key, const void *base, uint32_t count, uint32_t width,
                  marlit_compare_fn compare) {
    return search(key, base, count, width, compare);
}
