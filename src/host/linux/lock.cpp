#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>

#include "host/host.h"
#include "host/linux/linux.h"

// A Lock is a word of state followed by a word that says whether it is
// enrolled for fork; zero-filled storage is an unlocked, unenrolled lock.
// The state is 0 (free), 1 (held) or 2 (held, and a thread may be waiting in
// the kernel): an uncontended lock and unlock are one atomic operation each.
// Under ThreadSanitizer, which knows only the C library's locks, the state is
// a default pthread mutex instead, whose initialiser is all zero bytes too.
//
// A child of fork has one thread, and any lock another thread held there is
// held for ever. So each lock is enrolled at its first use, and around every
// fork the enrolled locks are taken in the order they were enrolled, then
// released on both sides. Nothing is set up at load: the fork handlers are
// registered with the first enrolment. No Lock is held while another is taken
// (host.h), so any fixed order is free of deadlock.
namespace marlit::host {

std::atomic<uint32_t> g_forks_seen;

}  // namespace marlit::host

namespace marlit::os {

namespace {

#ifdef MARLIT_UNDER_TSAN
using State = pthread_mutex_t;
#else
using State = std::atomic<uint32_t>;
// The kernel waits on the word itself.
static_assert(sizeof(State) == sizeof(uint32_t));
#endif

static_assert(sizeof(State) + sizeof(std::atomic<uint32_t>) <= sizeof(Lock::storage));
static_assert(alignof(State) <= alignof(Lock));
static_assert(sizeof(State) % alignof(std::atomic<uint32_t>) == 0);

State *state_of(Lock *lock) { return reinterpret_cast<State *>(lock->storage.data()); }

std::atomic<uint32_t> &enrolled_of(Lock *lock) {
    return *reinterpret_cast<std::atomic<uint32_t> *>(lock->storage.data() + sizeof(State));
}

#ifdef MARLIT_UNDER_TSAN
void take(State *s) { (void)::pthread_mutex_lock(s); }
void give(State *s) { (void)::pthread_mutex_unlock(s); }
#else
constexpr uint32_t kFree = 0;
constexpr uint32_t kHeld = 1;
constexpr uint32_t kWaited = 2;

void futex(State *s, int op, uint32_t value) {
    (void)::syscall(SYS_futex, reinterpret_cast<uint32_t *>(s), op | FUTEX_PRIVATE_FLAG, value,
                    nullptr, nullptr, 0);
}

[[gnu::noinline]] void take_contended(State *s) {
    while (s->exchange(kWaited, std::memory_order_acquire) != kFree) futex(s, FUTEX_WAIT, kWaited);
}

void take(State *s) {
    uint32_t expected = kFree;
    if (!s->compare_exchange_strong(expected, kHeld, std::memory_order_acquire)) take_contended(s);
}

void give(State *s) {
    if (s->exchange(kFree, std::memory_order_release) == kWaited) futex(s, FUTEX_WAKE, 1);
}
#endif

// The library has a handful of locks; room for more than it will ever have.
constexpr uint32_t kMaxLocks = 16;

// All zero at load, like the locks.
Lock g_roll_guard;  // serialises enrolment, and is held over a fork
std::array<Lock *, kMaxLocks> g_roll;
uint32_t g_enrolled;
pthread_once_t g_handlers = PTHREAD_ONCE_INIT;

void before_fork() {
    take(state_of(&g_roll_guard));
    for (uint32_t i = 0; i < g_enrolled; ++i) take(state_of(g_roll[i]));
}

void after_fork_in_parent() {
    for (uint32_t i = g_enrolled; i > 0; --i) give(state_of(g_roll[i - 1]));
    give(state_of(&g_roll_guard));
}

void after_fork_in_child() {
    host::g_forks_seen.fetch_add(1, std::memory_order_relaxed);
    after_fork_in_parent();
}

void register_handlers() {
    (void)::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
}

[[gnu::noinline]] void enrol(Lock *lock) {
    (void)::pthread_once(&g_handlers, register_handlers);
    take(state_of(&g_roll_guard));
    std::atomic<uint32_t> &enrolled = enrolled_of(lock);
    // A lock beyond the roll's room would still work, but not survive a fork;
    // the library has far fewer.
    if (enrolled.load(std::memory_order_relaxed) == 0) {
        if (g_enrolled < kMaxLocks) g_roll[g_enrolled++] = lock;
        enrolled.store(1, std::memory_order_release);
    }
    give(state_of(&g_roll_guard));
}

}  // namespace

void AcquireLock(Lock *lock) {
    if (enrolled_of(lock).load(std::memory_order_acquire) == 0) enrol(lock);
    take(state_of(lock));
}

void ReleaseLock(Lock *lock) { give(state_of(lock)); }

}  // namespace marlit::os
