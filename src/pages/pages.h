// Memory that ends at an inaccessible page: code that reads or writes one
// byte past the end faults at once instead of going on unnoticed. Not part of
// the library; the tests' page-end fixture, the fuzz targets and the marlit
// tool's call arguments all place their data this one way.
#ifndef MARLIT_PAGES_PAGES_H
#define MARLIT_PAGES_PAGES_H

#include <cstddef>
#include <cstdint>

namespace marlit::pages {

size_t page_size();

// Whole pages of readable and writable room, zero-filled, then a guard of
// address space that no access may touch. The guard is only reserved, never
// backed by memory, so it may be large.
class PageEnd {
public:
    // Room for at least `room` bytes before the boundary, and a guard of at
    // least `guard` bytes (one page when smaller). ok() says whether the
    // pages could be had.
    explicit PageEnd(size_t room, size_t guard = 0) noexcept;
    PageEnd(const PageEnd &) = delete;
    PageEnd &operator=(const PageEnd &) = delete;
    ~PageEnd();

    [[nodiscard]] bool ok() const { return base_ != nullptr; }
    // The boundary: the first byte of the guard.
    [[nodiscard]] uint8_t *end() const { return base_ + room_; }
    // Bytes of room before the boundary.
    [[nodiscard]] size_t room() const { return room_; }
    // Whether p lies in the guard.
    [[nodiscard]] bool in_guard(const void *p) const;

private:
    uint8_t *base_ = nullptr;
    size_t room_ = 0;
    size_t span_ = 0;
};

}  // namespace marlit::pages

#endif  // MARLIT_PAGES_PAGES_H
