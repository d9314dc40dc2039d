// The module's memory: a block for each thread, and operator new, which takes
// memory from the calling thread's arena; an ArenaMark gives back everything
// taken after it.
//
// The module runs inside the traced program's calls, in any thread, in a
// forked child and in signal handlers. The C library of its namespace keeps
// locks in malloc that a fork taken while another thread held one would leave
// locked in the child; the arena has no lock, and a block too big for it
// comes straight from mmap.
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "trace.h"

namespace marlit::trace {

namespace {

constexpr size_t kAlign = 16;
constexpr size_t kMaxThreads = 4096;

// Every block made, for the threads that come after their owners.
std::array<std::atomic<Thread *>, kMaxThreads> g_threads{};
std::atomic<size_t> g_made{0};
thread_local Thread *t_self = nullptr;

bool ended(int pid, int tid) { return syscall(SYS_tgkill, pid, tid, 0) != 0 && errno == ESRCH; }

// A block of a thread of this process that has ended, else a new one. A
// block whose owner is another process (the parent, in a forked child) is
// left alone: its thread may still be using it here.
Thread *adopt() {
    const int pid = static_cast<int>(getpid());
    const int tid = static_cast<int>(syscall(SYS_gettid));
    const size_t made = std::min(g_made.load(std::memory_order_acquire), kMaxThreads);
    for (size_t i = 0; i < made; ++i) {
        Thread *t = g_threads.at(i).load(std::memory_order_acquire);
        if (t == nullptr || t->pid.load(std::memory_order_relaxed) != pid) continue;
        int owner = t->tid.load(std::memory_order_relaxed);
        if (owner == tid || !ended(pid, owner)) continue;
        if (!t->tid.compare_exchange_strong(owner, tid, std::memory_order_acq_rel)) continue;
        t->depth = 0;
        t->sorting = nullptr;
        t->pending = 0;
        t->arena_used = 0;
        return t;
    }
    void *m =
        mmap(nullptr, sizeof(Thread), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) std::abort();
    auto *t = new (m) Thread;
    t->pid.store(pid, std::memory_order_relaxed);
    t->tid.store(tid, std::memory_order_relaxed);
    const size_t slot = g_made.fetch_add(1, std::memory_order_acq_rel);
    if (slot < kMaxThreads) g_threads.at(slot).store(t, std::memory_order_release);
    return t;
}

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
    Thread &t = this_thread();
    const size_t need = (n + kAlign - 1) / kAlign * kAlign;
    if (need <= kArenaBytes - t.arena_used) {
        void *p = t.arena.data() + t.arena_used;
        t.arena_used += need;
        return p;
    }
    return map_block(n);
}

void release(void *p) {
    if (p == nullptr) return;
    Thread &t = this_thread();
    const auto *b = static_cast<unsigned char *>(p);
    // Arena blocks go back with their mark. So does a block of another
    // thread's arena (one that a static object took on the loading thread,
    // given back at exit by another): it is left alone.
    if (b >= t.arena.data() && b < t.arena.data() + kArenaBytes) return;
    const auto *m = reinterpret_cast<const Mapped *>(b - kAlign);
    if (m->magic == kMapped) munmap(const_cast<Mapped *>(m), m->total);
}

}  // namespace

Thread &this_thread() {
    Thread *t = t_self;
    if (t == nullptr) t = t_self = adopt();
    return *t;
}

bool grow_frames(Thread &t) {
    // Doubled each time, from mmap: deep recursions are rare, and the
    // arena is given back by marks, which frames outlive.
    const uint32_t capacity = t.capacity * 2;
    void *m = mmap(nullptr, sizeof(Frame) * capacity, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return false;
    auto *frames = static_cast<Frame *>(m);
    std::copy(t.frames, t.frames + t.depth, frames);
    if (t.frames != t.inline_frames.data()) munmap(t.frames, sizeof(Frame) * t.capacity);
    t.frames = frames;
    t.capacity = capacity;
    return true;
}

size_t arena_mark() { return this_thread().arena_used; }

void arena_release(size_t mark) {
    Thread &t = this_thread();
    if (mark < t.arena_used) t.arena_used = mark;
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
