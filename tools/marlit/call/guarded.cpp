// Argument memory that ends at an inaccessible page. Where addresses allow,
// the guard covers every 32-bit count past the end, so that even a copy that
// starts at its far end faults here rather than in other memory.
#include <cstring>

#include "call.h"

namespace marlit::tool::call {

namespace {

size_t guard_size() {
#if defined(MARLIT_UNDER_TSAN)
    // ThreadSanitizer would give the whole reservation shadow memory.
    return 0;
#else
    return sizeof(void *) == 8 ? (size_t{1} << 32U) + 1 : 0;
#endif
}

}  // namespace

Memory::Memory(size_t size) : pages_(size, guard_size()), size_(size) {}

Result<std::unique_ptr<Memory>> Memory::holding(const void *bytes, size_t length, size_t size) {
    std::unique_ptr<Memory> m(new Memory(size));
    if (!m->pages_.ok()) {
        return Error{kFault, "cannot map " + std::to_string(size) + " bytes of argument memory"};
    }
    // An empty argument may come with no bytes at all.
    if (length > 0) std::memcpy(m->data(), bytes, length);
    m->initial_ = length;
    return m;
}

bool Memory::holds(const void *p) const {
    const auto *b = static_cast<const uint8_t *>(p);
    return b >= data() && b <= data() + size_;
}

}  // namespace marlit::tool::call
