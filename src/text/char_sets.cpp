#include <array>

#include "marlit_platform.h"

namespace {

// The set of byte values named by a control string: bit v % 8 of byte v / 8.
// It lives in the caller's frame, so the scans keep no state.
class ByteSet {
public:
    // The terminator never joins the set from the control string.
    explicit ByteSet(const char *control) {
        for (const char *p = control; *p != '\0'; ++p) add(static_cast<unsigned char>(*p));
    }
    void add(unsigned char v) { bits_[v >> 3U] |= static_cast<unsigned char>(1U << (v & 7U)); }
    [[nodiscard]] bool has(unsigned char v) const {
        return ((static_cast<unsigned>(bits_[v >> 3U]) >> (v & 7U)) & 1U) != 0;
    }

private:
    std::array<unsigned char, 32> bits_{};
};

unsigned char byte_at(const char *s, uint32_t i) { return static_cast<unsigned char>(s[i]); }

}  // namespace

uint32_t cstdlib_strspn(const char *s, const char *control) {
    const ByteSet set(control);
    uint32_t n = 0;
    while (set.has(byte_at(s, n))) ++n;  // 0 is never a member: the terminator ends the run
    return n;
}

uint32_t cstdlib_strcspn(const char *s, const char *control) {
    ByteSet set(control);
    set.add(0);  // only the span-complement adds it, so that the scan stops at the end of s
    uint32_t n = 0;
    while (!set.has(byte_at(s, n))) ++n;
    return n;
}

char *cstdlib_strpbrk(const char *s, const char *control) {
    const ByteSet set(control);
    for (; *s != '\0'; ++s) {
        if (set.has(static_cast<unsigned char>(*s))) return const_cast<char *>(s);
    }
    return nullptr;
}
