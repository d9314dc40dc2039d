// How the tool shows a value of each C type: a number with its 32-bit
// pattern, a string quoted with C escapes up to its terminator.
#include <array>
#include <charconv>
#include <cinttypes>
#include <cstdio>

#include "core.h"

namespace marlit::tool {

namespace {

// Text of C from p to its terminator, or to `end` when there is none before it.
template <typename C>
std::string text_of(const void *p, const void *end) {
    const auto *s = static_cast<const C *>(p);
    const auto *limit = static_cast<const C *>(end);
    size_t n = 0;
    while ((limit == nullptr || s + n < limit) && s[n] != 0) ++n;
    return quote(std::basic_string_view<C>(s, n));
}

}  // namespace

std::string show_number(Kind kind, int64_t value) {
    std::array<char, 64> text{};
    if (kind == Kind::kInt32) {
        const auto s = static_cast<int32_t>(value);
        std::snprintf(text.data(), text.size(), "%" PRId32 " (0x%" PRIx32 ")", s,
                      static_cast<uint32_t>(s));
    } else {
        const auto u = static_cast<uint32_t>(value);
        std::snprintf(text.data(), text.size(), "%" PRIu32 " (0x%" PRIx32 ")", u, u);
    }
    return text.data();
}

std::string show_text(const void *p, const void *end, bool wide) {
    return wide ? text_of<char16_t>(p, end) : text_of<char>(p, end);
}

std::string show_raw(Kind kind, uint64_t bits, size_t limit) {
    if (is_number(kind)) return show_number(kind, static_cast<int64_t>(bits));
    if (kind == Kind::kVoid) return "";
    const auto address = static_cast<uintptr_t>(bits);
    if (address == 0) return "null";
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the caller's own pointer, as passed
    const void *p = reinterpret_cast<const void *>(address);
    if (kind == Kind::kText || kind == Kind::kWide) {
        const bool wide = kind == Kind::kWide;
        // Measures up to the limit, never further.
        size_t n = 0;
        while (n < limit && (wide ? static_cast<const char16_t *>(p)[n]
                                  : static_cast<const char *>(p)[n]) != 0) {
            ++n;
        }
        const size_t unit = wide ? 2 : 1;
        const void *end = static_cast<const char *>(p) + n * unit;
        const bool more = n == limit && (wide ? static_cast<const char16_t *>(p)[n]
                                              : static_cast<const char *>(p)[n]) != 0;
        return show_text(p, end, wide) + (more ? "..." : "");
    }
    return show_address(p);
}

std::string show_address(const void *p) {
    std::array<char, 2 * sizeof(uintptr_t)> digits{};
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the address's own bits
    const auto bits = reinterpret_cast<uintptr_t>(p);
    const std::to_chars_result r =
        std::to_chars(digits.data(), digits.data() + digits.size(), bits, 16);
    return "0x" + std::string(digits.data(), r.ptr);
}

}  // namespace marlit::tool
