// The module's allocator: operator new takes memory from an arena of the
// calling thread, and an ArenaMark gives back everything taken after it.
//
// The module runs inside the traced program's calls, in any thread, in a
// forked child and in signal handlers. The C library of its namespace keeps
// locks in malloc that a fork taken while another thread held one would leave
// locked in the child; the arena has no lock, and a block too big for it
// comes straight from mmap.
#include <sys/mman.h>

#include <cstdlib>
#include <new>

#include "trace.h"

namespace marlit::trace {

namespace {

constexpr size_t kArenaBytes = size_t{32} * 1024;
constexpr size_t kAlign = 16;

struct Arena {
    size_t used = 0;
    alignas(kAlign) std::array<unsigned char, kArenaBytes> bytes;
};

thread_local Arena t_arena;

// A block from mmap starts kAlign bytes into its mapping, after its size
// and a mark that tells it from a block of another thread's arena.
struct Mapped {
    size_t total;
    uint64_t magic;
};
static_assert(sizeof(Mapped) <= kAlign);
constexpr uint64_t kMapped = 0x6d61726c69742e74;

void *map_block(size_t n) {
    const size_t total = n + kAlign;
    void *m = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) std::abort();
    *static_cast<Mapped *>(m) = {total, kMapped};
    return static_cast<unsigned char *>(m) + kAlign;
}

void *allocate(size_t n) {
    Arena &a = t_arena;
    const size_t need = (n + kAlign - 1) / kAlign * kAlign;
    if (need <= kArenaBytes - a.used) {
        void *p = a.bytes.data() + a.used;
        a.used += need;
        return p;
    }
    return map_block(n);
}

void release(void *p) {
    if (p == nullptr) return;
    Arena &a = t_arena;
    const auto *b = static_cast<unsigned char *>(p);
    // Arena blocks go back with their mark. So does a block of another
    // thread's arena (one that a static object took on the loading thread,
    // given back at exit by another): it is left alone.
    if (b >= a.bytes.data() && b < a.bytes.data() + kArenaBytes) return;
    const auto *m = reinterpret_cast<const Mapped *>(b - kAlign);
    if (m->magic == kMapped) munmap(const_cast<Mapped *>(m), m->total);
}

}  // namespace

size_t arena_mark() { return t_arena.used; }

void arena_release(size_t mark) {
    Arena &a = t_arena;
    if (mark < a.used) a.used = mark;
}

}  // namespace marlit::trace

// NOLINTBEGIN(misc-new-delete-overloads): every form the module's code can reach
void *operator new(size_t n) { return marlit::trace::allocate(n); }
void *operator new[](size_t n) { return marlit::trace::allocate(n); }
void *operator new(size_t n, const std::nothrow_t & /*unused*/) noexcept {
    return marlit::trace::allocate(n);
}
void *operator new[](size_t n, const std::nothrow_t & /*unused*/) noexcept {
    return marlit::trace::allocate(n);
}
void operator delete(void *p) noexcept { marlit::trace::release(p); }
void operator delete[](void *p) noexcept { marlit::trace::release(p); }
void operator delete(void *p, size_t /*unused*/) noexcept { marlit::trace::release(p); }
void operator delete[](void *p, size_t /*unused*/) noexcept { marlit::trace::release(p); }
// NOLINTEND(misc-new-delete-overloads)
