// zent_qsort, zent_bsearch and wce_bsearch with a consistent comparison
// function over arbitrary elements. Beyond not crashing: the sort leaves the
// array ordered and a permutation of what it held, hands the comparison
// function only addresses of whole elements, and writes nothing outside the
// array; each search finds an equal element exactly when there is one,
// within its bound on comparisons.
//
// Input: width (1 byte), key size (1 byte), then the elements.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "marlit_platform.h"

namespace {

constexpr size_t kGuard = 32;
constexpr unsigned char kGuardByte = 0xA5;

void check(bool ok) {
    if (!ok) std::abort();
}

// What the comparison function may be handed: the elements of the array, and
// for a search the key.
struct Bounds {
    const unsigned char *first = nullptr;
    size_t count = 0;
    size_t width = 0;
    size_t key_bytes = 0;  // the leading bytes that decide the order
    const unsigned char *key = nullptr;
    uint32_t calls = 0;
};
Bounds bounds;

void check_element(const void *p) {
    const auto *b = static_cast<const unsigned char *>(p);
    check(b >= bounds.first && b < bounds.first + bounds.count * bounds.width);
    check(static_cast<size_t>(b - bounds.first) % bounds.width == 0);
}

// Orders by the leading key bytes as unsigned values; a short key makes many
// elements equal, which is where partitions go wrong.
int32_t by_key(const void *x, const void *y) {
    ++bounds.calls;
    check_element(y);
    if (x != bounds.key) check_element(x);
    return std::memcmp(x, y, bounds.key_bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const size_t width = data[0] % 16 + 1;
    const size_t key_bytes = data[1] % width + 1;
    const size_t count = (size - 2) / width;
    const unsigned char *elements = data + 2;

    // The array with guard bytes on both sides.
    std::vector<unsigned char> storage(2 * kGuard + count * width, kGuardByte);
    unsigned char *array = storage.data() + kGuard;
    std::memcpy(array, elements, count * width);
    bounds = Bounds{array, count, width, key_bytes, nullptr, 0};
    zent_qsort(array, static_cast<uint32_t>(count), static_cast<uint32_t>(width), by_key);
    for (size_t i = 0; i < kGuard; ++i) {
        check(storage[i] == kGuardByte && storage[storage.size() - 1 - i] == kGuardByte);
    }

    // Ordered, and the same elements as before.
    using Element = std::vector<unsigned char>;
    std::vector<Element> before;
    std::vector<Element> after;
    for (size_t i = 0; i < count; ++i) {
        before.emplace_back(elements + i * width, elements + (i + 1) * width);
        after.emplace_back(array + i * width, array + (i + 1) * width);
    }
    for (size_t i = 1; i < count; ++i) {
        check(std::memcmp(after[i - 1].data(), after[i].data(), key_bytes) <= 0);
    }
    std::sort(before.begin(), before.end());
    std::vector<Element> sorted_after = after;
    std::sort(sorted_after.begin(), sorted_after.end());
    check(before == sorted_after);

    // Every element's key is found, and so are a few that may be missing:
    // each element's key with its last key byte one higher or lower.
    uint32_t limit = 1;
    for (size_t c = count; c > 1; c /= 2) ++limit;  // floor(log2(count)) + 1
    std::vector<Element> keys = after;
    for (size_t i = 0; i < count; ++i) {
        for (const int step : {-1, 1}) {
            Element k = after[i];
            k[key_bytes - 1] = static_cast<unsigned char>(k[key_bytes - 1] + step);
            keys.push_back(k);
        }
    }
    for (const Element &k : keys) {
        const bool present = std::any_of(after.begin(), after.end(), [&](const Element &e) {
            return std::memcmp(e.data(), k.data(), key_bytes) == 0;
        });
        for (auto *search : {zent_bsearch, wce_bsearch}) {
            bounds.key = k.data();
            bounds.calls = 0;
            const void *found = search(k.data(), array, static_cast<uint32_t>(count),
                                       static_cast<uint32_t>(width), by_key);
            check(bounds.calls <= (count == 0 ? 0 : limit));
            check((found != nullptr) == present);
            if (found != nullptr) {
                check_element(found);
                check(std::memcmp(found, k.data(), key_bytes) == 0);
            }
        }
    }
    return 0;
}
