/*
 * Reverses the bytes of each element of an array in place and answers questions about byte order
 * with fixed codes. Elements of 2, 4 and 8 bytes share one loop that takes the matching word
 * reversal as a function. Other sizes are swapped from both ends inwards. No state is kept between
 * calls.
 */
#include <cstring>

#include "marlit_platform.h"

int32_t Platform_GetByteOrder(void) { return 0; }

int32_t Platform_GetStringFormat(void) { return 0; }

// Every nonzero code names an order other than ours.
int32_t Platform_NeedByteSwap(int32_t order) { return order != 0 ? 1 : 0; }

namespace {

template <typename Word>
void swap_words(unsigned char *p, const unsigned char *end, Word (*reverse)(Word)) {
    for (; p < end; p += sizeof(Word)) {
        Word w;
        // The copies in and out let p have any alignment.
        std::memcpy(&w, p, sizeof w);
        w = reverse(w);
        std::memcpy(p, &w, sizeof w);
    }
}

uint16_t reverse16(uint16_t w) { return __builtin_bswap16(w); }
uint32_t reverse32(uint32_t w) { return __builtin_bswap32(w); }
uint64_t reverse64(uint64_t w) { return __builtin_bswap64(w); }

}  // namespace

void Platform_Swap(void *data, uint32_t count, uint32_t size) {
    auto *p = static_cast<unsigned char *>(data);
    // The count is widened before the multiplication. An empty array or a size of 0 makes end
    // equal p and returns below.
    const unsigned char *end = p + static_cast<size_t>(count) * size;
    if (p >= end) {
        return;
    }
    // The usual element sizes go a word at a time; the result is the same.
    switch (size) {
        case 1:
            return;
        case 2:
            return swap_words<uint16_t>(p, end, reverse16);
        case 4:
            return swap_words<uint32_t>(p, end, reverse32);
        case 8:
            return swap_words<uint64_t>(p, end, reverse64);
        default:
            break;
    }
    for (; p < end; p += size) {
        unsigned char *front = p;
        unsigned char *back = p + size - 1;
        // The middle byte of an odd size stays put: 01 02 03 needs one swap to become 03 02 01.
        for (uint32_t i = 0; i < size / 2; ++i, ++front, --back) {
            const unsigned char t = *front;
            *front = *back;
            *back = t;
        }
    }
}
