// Every string, memory and wide-string routine, and the parsers over text, on
// heap blocks that end exactly where their text or block ends and begin with
// bytes never written, run under valgrind's memcheck (tests/text/CMakeLists.txt).
// A version that let a byte past the end, or before the start, decide
// anything would show as a use of an undefined value; one that read a block
// lying wholly outside would show as an invalid read. Each round forces every
// routine that has versions to its k-th, so each version this processor runs
// (as valgrind presents it) is watched.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "marlit_platform.h"
#include "support/text_cases.h"

namespace {

namespace text = marlit::text;

// `size` bytes of heap whose first `offset` bytes are left unwritten; `at()`
// holds the rest, ending with the block.
class Heap {
public:
    Heap(const void *bytes, size_t size, size_t offset)
        : base_(static_cast<char *>(std::malloc(offset + size + (offset + size == 0)))),
          at_(base_ + offset) {
        if (base_ == nullptr) std::abort();
        if (bytes != nullptr && size != 0) std::memcpy(at_, bytes, size);
    }
    Heap(const Heap &) = delete;
    Heap &operator=(const Heap &) = delete;
    ~Heap() { std::free(base_); }
    char *at() const { return at_; }
    uint16_t *units() const { return reinterpret_cast<uint16_t *>(at_); }

private:
    char *base_;
    char *at_;
};

Heap string_on_heap(const std::string &s, size_t offset) {
    return Heap(s.c_str(), s.size() + 1, offset);
}

// Results go into this, so that no call can be left out.
uint64_t g_sum = 0;
void use(uint64_t v) { g_sum = g_sum * 31 + v; }
void use(const void *p, const void *base) {
    use(p == nullptr ? 1
                     : static_cast<uint64_t>(static_cast<const char *>(p) -
                                             static_cast<const char *>(base)) +
                           2);
}

std::string text_of(size_t length, unsigned seed) {
    std::string s(length, 'a');
    for (size_t i = 0; i < length; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed) % 5);
    return s;
}

void byte_strings(size_t offset, size_t length) {
    const std::string t = text_of(length, 0);
    const Heap s = string_on_heap(t, offset);
    const Heap same = string_on_heap(t, (offset + 5) % 16);
    std::string changed = t;
    if (length != 0) changed[length / 2] = 'z';
    const Heap other = string_on_heap(changed, (offset + 3) % 16);
    const Heap shorter = string_on_heap(t.substr(0, length / 2), (offset + 9) % 16);
    const Heap needle = string_on_heap(t.substr(length / 3, 3), offset % 4);
    const Heap absent = string_on_heap("ax", offset % 3);
    const Heap control = string_on_heap("ab", offset % 5);
    const Heap upper =
        string_on_heap(std::string(t).replace(0, length / 2, length / 2, 'A'), (offset + 1) % 16);

    use(cstdlib_strlen(s.at()));
    for (const int c : {int{'a'}, int{'c'}, int{'z'}, 0}) {
        use(cstdlib_strchr(s.at(), c), s.at());
        use(cstdlib_strrchr(s.at(), c), s.at());
    }
    for (const Heap *b : {&same, &other, &shorter}) {
        use(static_cast<uint64_t>(cstdlib_strcmp(s.at(), b->at()) + 2));
        use(static_cast<uint64_t>(cstdlib_strcmp(b->at(), s.at()) + 2));
        for (const uint32_t n : {0U, 1U, static_cast<uint32_t>(length), 1000U}) {
            use(static_cast<uint64_t>(cstdlib_strncmp(s.at(), b->at(), n) + 300));
            use(static_cast<uint64_t>(QK_strnicmp(upper.at(), b->at(), n) + 300));
        }
        use(static_cast<uint64_t>(QK_stricmp(upper.at(), b->at()) + 300));
    }
    use(cstdlib_strstr(s.at(), needle.at()), s.at());
    use(cstdlib_strstr(s.at(), absent.at()), s.at());
    use(cstdlib_strspn(s.at(), control.at()));
    use(cstdlib_strcspn(s.at(), control.at()));
    use(cstdlib_strpbrk(s.at(), absent.at() + 1), s.at());

    // Destinations exactly as large as what is written.
    const Heap copy(nullptr, length + 1, offset % 7);
    use(cstdlib_strcpy(copy.at(), s.at()), copy.at());
    const Heap joined =
        string_on_heap(t.substr(0, length / 2) + std::string(length + 1, '-'), offset % 5);
    joined.at()[length / 2] = '\0';
    use(cstdlib_strcat(joined.at(), s.at()), joined.at());
    const uint32_t n = static_cast<uint32_t>(length / 2 + 3);
    const Heap padded(nullptr, n, offset % 6);
    use(cstdlib_strncpy(padded.at(), shorter.at(), n), padded.at());
    const Heap appended = string_on_heap(std::string(length + 4, '-'), offset % 4);
    appended.at()[1] = '\0';
    use(cstdlib_strncat(appended.at(), s.at(), static_cast<uint32_t>(length / 2)), appended.at());
}

void numbers(size_t offset, size_t digits) {
    const Heap decimal = string_on_heap("  -" + std::string(digits, '7'), offset);
    const Heap hex = string_on_heap("0x" + std::string(digits, 'f'), offset);
    char *end = nullptr;
    use(static_cast<uint32_t>(cstdlib_atoi(decimal.at())));
    use(static_cast<uint32_t>(cstdlib_atol(decimal.at())));
    use(static_cast<uint32_t>(cstdlib_strtol(decimal.at(), &end, 10)));
    use(end, decimal.at());
    use(cstdlib_strtoul(hex.at(), &end, 16));
    use(end, hex.at());
    use(cstdlib_strtoul(hex.at(), &end, 0));
    use(static_cast<uint32_t>(QK_atoi(decimal.at())));
    use(QK_atou(decimal.at() + 3));
}

void blocks(size_t offset, size_t length) {
    std::string bytes = text_of(length, 1);
    if (length > 2) bytes[length - 1] = 'q';
    const Heap b(bytes.data(), length, offset);
    const Heap same(bytes.data(), length, (offset + 7) % 16);
    const auto n = static_cast<uint32_t>(length);
    for (const int c : {int{'q'}, int{'a'}, int{'z'}}) use(cstdlib_memchr(b.at(), c, n), b.at());
    use(static_cast<uint64_t>(cstdlib_memcmp(b.at(), same.at(), n) + 300));
    const Heap dst(nullptr, length, (offset + 2) % 16);
    use(cstdlib_memcpy(dst.at(), b.at(), n), dst.at());
    use(cstdlib_memset(dst.at(), 'x', n), dst.at());
    use(static_cast<uint64_t>(cstdlib_memcmp(b.at(), dst.at(), n) + 300));
    const Heap both(bytes.data(), length, offset);
    if (length > 4) {
        use(cstdlib_memmove(both.at() + 3, both.at(), n - 3), both.at());
        use(cstdlib_memmove(both.at(), both.at() + 2, n - 2), both.at());
        use(cstdlib_memcpy(both.at(), both.at() + 1, n - 1), both.at());
    }
}

void wide_strings(size_t offset, size_t length) {
    std::vector<uint16_t> units(length + 1, 0);
    for (size_t i = 0; i < length; ++i)
        units[i] = static_cast<uint16_t>(0x61 + (i * 3) % 7 + (i % 5 == 0 ? 0x400 : 0));
    const size_t bytes = units.size() * sizeof(uint16_t);
    const Heap s(units.data(), bytes, 2 * (offset % 8));
    const Heap same(units.data(), bytes, 2 * ((offset + 3) % 8));
    use(extstdlib_wcslen(s.units()));
    for (const int32_t c : {0x61, 0x461, 0x7A, 0}) use(extstdlib_wcschr(s.units(), c), s.units());
    use(static_cast<uint64_t>(extstdlib_wcscmp(s.units(), same.units()) + 2));
    const Heap copy(nullptr, bytes, 2 * (offset % 5));
    use(extstdlib_wcscpy(copy.units(), s.units()), copy.units());
    const auto n = static_cast<uint32_t>(length / 2 + 2);
    const Heap padded(nullptr, n * sizeof(uint16_t), 2 * (offset % 3));
    use(extstdlib_wcsncpy(padded.units(), s.units(), n), padded.units());
    std::vector<uint16_t> start(2 * length + 4, 0x2D);
    start[1] = 0;
    const Heap joined(start.data(), start.size() * sizeof(uint16_t), 2 * (offset % 4));
    use(extstdlib_wcscat(joined.units(), s.units()), joined.units());
    joined.units()[1] = 0;
    use(extstdlib_wcsncat(joined.units(), s.units(), n / 2), joined.units());
}

}  // namespace

int main() {
    for (size_t k = 0; marlit::test::force_each_kth(k); ++k) {
        for (size_t offset = 0; offset < 16; ++offset) {
            for (size_t length = 0; length <= 80; ++length) {
                byte_strings(offset, length);
                blocks(offset, length);
                wide_strings(offset, length);
            }
            for (size_t digits = 0; digits <= 12; ++digits) numbers(offset, digits);
        }
        // Longer texts, past the short paths, at a few offsets.
        for (const size_t length : {127U, 128U, 129U, 255U, 256U, 257U, 300U, 1000U, 4100U}) {
            for (const size_t offset : {0U, 1U, 15U}) {
                byte_strings(offset, length);
                blocks(offset, length);
                wide_strings(offset, length);
            }
        }
    }
    std::printf("%llu\n", static_cast<unsigned long long>(g_sum));
    return 0;
}
