// How the tool shows a value of each C type: a number with its 32-bit
// pattern, a string quoted with C escapes up to its terminator.
#include <array>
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

}  // namespace marlit::tool
