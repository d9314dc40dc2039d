// read_memory on Linux: the program's memory copied as far as it can be
// read, never faulted on. process_vm_readv on the process's own pid does it
// in one call; where that is missing or refused, a pipe tells which pages
// can be read.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "trace.h"

namespace marlit::trace {

namespace {

// Where process_vm_readv is missing (qemu-user) or refused (a seccomp
// filter), a write into a pipe tells whether a range can be read: the
// kernel, or the emulator, refuses with EFAULT instead of faulting. The pipe
// is made on first need; its two ends (below 1024, see own_fd) are kept as
// one word, which every target can swap atomically without a lock.
std::atomic<bool> g_no_vm_readv{false};
std::atomic<uint32_t> g_probe{0};

bool probe_pipe(int *read_end, int *write_end) {
    uint32_t ends = g_probe.load(std::memory_order_acquire);
    if (ends == 0) {
        std::array<int, 2> fds{};
        if (pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0) return false;
        fds[0] = own_fd(fds[0]);
        fds[1] = own_fd(fds[1]);
        if (fds[0] > 0xFFFF || fds[1] > 0xFFFF) {
            close(fds[0]);
            close(fds[1]);
            return false;
        }
        const uint32_t made =
            (static_cast<uint32_t>(fds[0]) << 16U) | (static_cast<uint32_t>(fds[1]) & 0xFFFFU);
        if (g_probe.compare_exchange_strong(ends, made, std::memory_order_acq_rel)) {
            ends = made;
        } else {
            close(fds[0]);
            close(fds[1]);
        }
    }
    *read_end = static_cast<int>(ends >> 16U);
    *write_end = static_cast<int>(ends & 0xFFFFU);
    return true;
}

bool readable(const void *p, size_t n) {
    int in = -1;
    int out = -1;
    if (!probe_pipe(&in, &out) || write(out, p, n) != static_cast<ssize_t>(n)) return false;
    std::array<char, 512> drain{};
    for (size_t left = n; left > 0;) {
        const ssize_t got = read(in, drain.data(), std::min(left, drain.size()));
        if (got <= 0) break;
        left -= static_cast<size_t>(got);
    }
    return true;
}

size_t probe_read(const void *p, void *out, size_t n) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto *from = static_cast<const char *>(p);
    size_t done = 0;
    while (done < n) {
        const auto at = reinterpret_cast<uintptr_t>(from + done);
        const size_t piece = std::min<size_t>(n - done, page - at % page);
        if (!readable(from + done, piece)) break;
        std::memcpy(static_cast<char *>(out) + done, from + done, piece);
        done += piece;
    }
    return done;
}

}  // namespace

size_t read_memory(const void *p, void *out, size_t n) {
    if (p == nullptr || n == 0) return 0;
    if (!g_no_vm_readv.load(std::memory_order_relaxed)) {
        iovec local{out, n};
        iovec remote{const_cast<void *>(p), n};
        const ssize_t got = process_vm_readv(line_pid(), &local, 1, &remote, 1, 0);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != ENOSYS && errno != EPERM) return 0;
        g_no_vm_readv.store(true, std::memory_order_relaxed);
    }
    return probe_read(p, out, n);
}

}  // namespace marlit::trace
