#include <array>
#include <cstddef>

#include "marlit_platform.h"

namespace {

enum Flag : uint16_t {
    kUpper = 0x01,
    kLower = 0x02,
    kDigit = 0x04,
    kSpace = 0x08,
    kPunct = 0x10,
    kControl = 0x20,
    kBlank = 0x40,
    kHex = 0x80,
};

// ASCII classes for 0-127; the codes 128-255 belong to no class and have no case.
constexpr std::array<uint16_t, 256> make_class_table() {
    std::array<uint16_t, 256> t{};
    for (int c = 0; c < 128; ++c) {
        uint16_t f = 0;
        if (c >= 'A' && c <= 'Z') f |= kUpper;
        if (c >= 'a' && c <= 'z') f |= kLower;
        if (c >= '0' && c <= '9') f |= kDigit | kHex;
        if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) f |= kHex;
        if ((c >= 9 && c <= 13) || c == ' ') f |= kSpace;
        if (c < 32 || c == 127) f |= kControl;
        if (c == ' ') f |= kBlank;
        if (c > 32 && c < 127 && (f & (kUpper | kLower | kDigit)) == 0) f |= kPunct;
        t[static_cast<size_t>(c)] = f;
    }
    return t;
}

constexpr std::array<uint16_t, 256> kClassTable = make_class_table();

static_assert(kClassTable['\t'] == (kControl | kSpace), "tab is a space but not blank");
static_assert(kClassTable[' '] == (kSpace | kBlank));
static_assert(kClassTable['A'] == (kUpper | kHex) && kClassTable['z'] == kLower);
static_assert(kClassTable[127] == kControl && kClassTable[128] == 0);

// Only the low eight bits of c pick the entry: -1 and 0x1FF both read entry 255.
uint32_t entry(int32_t c) { return kClassTable[static_cast<uint8_t>(c)]; }

int32_t classify(int32_t c, uint32_t mask) { return static_cast<int32_t>(entry(c) & mask); }

}  // namespace

int32_t cstdlib_isalpha(int32_t c) { return classify(c, kUpper | kLower); }
int32_t cstdlib_isdigit(int32_t c) { return classify(c, kDigit); }
int32_t cstdlib_isxdigit(int32_t c) { return classify(c, kHex); }
int32_t cstdlib_isspace(int32_t c) { return classify(c, kSpace); }
int32_t cstdlib_ispunct(int32_t c) { return classify(c, kPunct); }
int32_t cstdlib_isalnum(int32_t c) { return classify(c, kUpper | kLower | kDigit); }
int32_t cstdlib_isprint(int32_t c) {
    return classify(c, kUpper | kLower | kDigit | kPunct | kBlank);
}
int32_t cstdlib_isgraph(int32_t c) { return classify(c, kUpper | kLower | kDigit | kPunct); }
int32_t cstdlib_iscntrl(int32_t c) { return classify(c, kControl); }
int32_t cstdlib_isupper(int32_t c) { return classify(c, kUpper); }
int32_t cstdlib_islower(int32_t c) { return classify(c, kLower); }

// The low byte decides but the whole value moves: tolower(0x141) is 0x161.
// The flag bit shifted into place is the 32 to move by, so there is no branch;
// the arithmetic is unsigned so that it wraps instead of overflowing.
int32_t cstdlib_tolower(int32_t c) {
    return static_cast<int32_t>(static_cast<uint32_t>(c) + ((entry(c) & kUpper) << 5U));
}

int32_t cstdlib_toupper(int32_t c) {
    return static_cast<int32_t>(static_cast<uint32_t>(c) - ((entry(c) & kLower) << 4U));
}
