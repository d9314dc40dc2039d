// Buffers that catch out-of-bounds access in tests of the string and memory
// routines.
#ifndef MARLIT_TESTS_MEMORY_FIXTURES_H
#define MARLIT_TESTS_MEMORY_FIXTURES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "pages.h"

namespace marlit::test {

// Data placed so that its last byte is the last byte before an inaccessible
// page: a routine that reads one byte too far crashes the test.
class PageEnd {
public:
    // Room for at least `room` bytes before the boundary (one page or more).
    explicit PageEnd(size_t room = 1) : pages_(room) {
        if (!pages_.ok()) {
            throw std::runtime_error("mapping pages failed");
        }
    }

    // Copies `size` bytes so that they end at the page boundary.
    void *place(const void *bytes, size_t size) {
        if (size > pages_.room()) {
            throw std::length_error("more than the room before the boundary");
        }
        unsigned char *at = pages_.end() - size;
        if (size != 0) std::memcpy(at, bytes, size);  // bytes may be null then
        return at;
    }
    // A byte string with its terminator as the very last readable byte.
    char *string(const char *s) { return static_cast<char *>(place(s, std::strlen(s) + 1)); }
    // A wide string (terminator included) ending at the boundary.
    uint16_t *wide(const std::vector<uint16_t> &units_with_terminator) {
        return static_cast<uint16_t *>(
            place(units_with_terminator.data(), units_with_terminator.size() * sizeof(uint16_t)));
    }

private:
    pages::PageEnd pages_;
};

// A destination buffer with guard bytes on both sides, to show that a routine
// writes exactly what it should and nothing around it.
template <typename T = char>
class Guarded {
public:
    static constexpr size_t kGuard = 16;
    static constexpr unsigned char kPattern = 0xA5;

    explicit Guarded(size_t size)
        : size_(size), bytes_((size + 2 * kGuard) * sizeof(T), kPattern) {}

    T *data() { return reinterpret_cast<T *>(bytes_.data() + kGuard * sizeof(T)); }
    size_t size() const { return size_; }
    // Fills the usable part (guards untouched) with one value.
    void fill(T value) {
        for (size_t i = 0; i < size_; ++i) data()[i] = value;
    }
    bool guards_intact() const {
        const size_t g = kGuard * sizeof(T);
        for (size_t i = 0; i < g; ++i) {
            if (bytes_[i] != kPattern || bytes_[bytes_.size() - 1 - i] != kPattern) return false;
        }
        return true;
    }

private:
    size_t size_;
    std::vector<unsigned char> bytes_;
};

}  // namespace marlit::test

#endif  // MARLIT_TESTS_MEMORY_FIXTURES_H
