// What the module asks of Linux to write its lines: the descriptor of the
// options, the monotonic clock, and the ids of the process and thread.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "trace.h"

namespace marlit::trace {

bool write_out(const std::string &text) {
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(g_options.fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

uint64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000U + static_cast<uint64_t>(ts.tv_nsec);
}

int process_id() { return static_cast<int>(getpid()); }

int thread_id() { return static_cast<int>(syscall(SYS_gettid)); }

}  // namespace marlit::trace
