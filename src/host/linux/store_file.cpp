// The registry store's file calls, as the system makes them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "host/linux/linux.h"

namespace marlit::host {

int store_stat(const char *path, struct stat *st) { return ::stat(path, st); }

int store_open(const char *path) {
    // Opening a FIFO that has no writer returns at once instead of blocking, a terminal cannot
    // become the controlling one, and the descriptor is closed on exec.
    return ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

int store_fstat(int fd, struct stat *st) { return ::fstat(fd, st); }

ssize_t store_pread(int fd, void *into, size_t size, off_t at) {
    // May return fewer bytes than asked; the descriptor's own offset does not move.
    return ::pread(fd, into, size, at);
}

void store_close(int fd) { (void)::close(fd); }

timespec store_now() {
    timespec now{};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

}  // namespace marlit::host
