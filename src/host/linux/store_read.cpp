// Reading the registry file for the store (registry.cpp): one version of it,
// copied whole and proven whole, then checked into a snapshot that keeps the
// copy. The store
// decides when to read and what to make of the outcome.
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "host/linux/linux.h"

namespace marlit::host {

namespace {

// How long after a timestamp a later write may still carry the same one: a
// clock tick plus the file system's granularity, with room to spare.
constexpr int64_t kFineMargin = 50'000'000;       // ns
constexpr int64_t kCoarseMargin = 2'000'000'000;  // ns, for whole-second file systems

// How often a read that saw the file change is repeated before the store
// gives up on the file for this lookup: a rename during a read is caught by
// the second, and a writer that keeps on writing is not chased for long.
constexpr int kReadAttempts = 4;

int64_t ns_of(const timespec &t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool settled(const Stamp &stamp, const timespec &now) {
    return timestamps_settled(stamp.mtime, stamp.ctime, now);
}

// Reads `size` bytes from the start; false when fewer are there.
bool read_all(int fd, uint8_t *into, size_t size) {
    size_t at = 0;
    while (at < size) {
        const ssize_t n = store_pread(fd, into + at, size - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// Unmaps a mapping at the end of a scope.
struct Mapping {
    void *base = nullptr;
    size_t bytes = 0;
    Mapping() = default;
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    ~Mapping() {
        if (base != nullptr) (void)::munmap(base, bytes);
    }
};

// How much of the file a second read compares at a time: read in chunks of a
// page, the second read of the 5.7 MB export in bench/README took 1,400 calls.
constexpr size_t kCompared = size_t{256} << 10U;

// Whether the file still holds exactly `bytes` and nothing after them.
bool reads_the_same(int fd, const uint8_t *bytes, size_t size) {
    // Not on the stack: callers may run on small stacks.
    Mapping scratch;
    auto *chunk = static_cast<uint8_t *>(
        map_memory(std::min(kCompared, size + 1), 0, &scratch.bytes, &scratch.base));
    if (chunk == nullptr) return false;
    for (size_t at = 0; at <= size;) {
        const size_t want = std::min(scratch.bytes, size - at + 1);
        const ssize_t n = store_pread(fd, chunk, want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        const auto got = static_cast<size_t>(n);
        if (at + got > size || std::memcmp(chunk, bytes + at, got) != 0) return false;
        if (got == 0) return at == size;
        at += got;
    }
    return true;
}

// One read of the file as it is now.
FileRead read_once(const char *path, const Stamp *good) {
    FileRead r{ReadOutcome::kUnreadable, nullptr, {}, false, -1};
    const timespec now = store_now();
    const int fd = store_open(path);
    if (fd < 0) {
        if (gone(errno)) r.outcome = ReadOutcome::kGone;
        return r;
    }
    struct stat before {};
    struct stat after {};
    Mapping copy;
    uint8_t *bytes = nullptr;
    size_t size = 0;
    bool whole = false;
    const bool stated = store_fstat(fd, &before) == 0;
    if (stated && !S_ISREG(before.st_mode)) {
        r.outcome = ReadOutcome::kGone;
    } else if (!stated || !small_enough(before)) {
        r.outcome = ReadOutcome::kUnreadable;
    } else {
        r.stamp = stamp_of(before);
        r.settled = settled(r.stamp, now);
        size = static_cast<size_t>(before.st_size);
        // Without a good version there is nothing to tell a new file from
        // one being written in place, so every unsettled one waits.
        const bool in_place = good == nullptr || same_file(r.stamp, *good);
        if (!r.settled && in_place) {
            r.outcome = ReadOutcome::kUnsettled;
        } else if ((bytes = static_cast<uint8_t *>(map_memory(
                        std::max(size, size_t{1}), 0, &copy.bytes, &copy.base, true, true))) ==
                   nullptr) {
            r.outcome = ReadOutcome::kUnreadable;
        } else {
            // While the timestamps cannot show a write, a second read must agree.
            whole = read_all(fd, bytes, size) && (r.settled || reads_the_same(fd, bytes, size)) &&
                    store_fstat(fd, &after) == 0 && same_stamp(r.stamp, stamp_of(after));
            if (!whole) r.outcome = ReadOutcome::kChanged;
        }
    }
    if (whole) {
        bool malformed = false;
        r.snapshot =
            parse_snapshot(bytes, size, r.stamp, r.settled, &malformed, copy.base, copy.bytes);
        // The snapshot answers from the copy, and unmaps it with itself.
        if (r.snapshot != nullptr) copy.base = nullptr;
        r.outcome = r.snapshot != nullptr ? ReadOutcome::kGood
                    : malformed           ? ReadOutcome::kBad
                                          : ReadOutcome::kUnreadable;
    }
    // The good version's file stays open, so that no other file can take its
    // inode number while the store compares stats with it.
    if (r.outcome == ReadOutcome::kGood) {
        r.file = fd;
    } else {
        store_close(fd);
    }
    return r;
}

}  // namespace

bool timestamps_settled(const timespec &mtime, const timespec &ctime, const timespec &now) {
    const int64_t newest = std::max(ns_of(mtime), ns_of(ctime));
    const bool whole_seconds = mtime.tv_nsec == 0 && ctime.tv_nsec == 0;
    return newest + (whole_seconds ? kCoarseMargin : kFineMargin) < ns_of(now);
}

int64_t settle_wait_bound(const Stamp &stamp) {
    const bool whole_seconds = stamp.mtime.tv_nsec == 0 && stamp.ctime.tv_nsec == 0;
    // Twice the margin: a writer that stops leaves the file settled well
    // within it, one that goes on through all of it is never taken.
    return 2 * (whole_seconds ? kCoarseMargin : kFineMargin);
}

bool gone(int error) { return error == ENOENT || error == ENOTDIR; }

bool small_enough(const struct stat &st) {
    return st.st_size >= 0 && static_cast<uint64_t>(st.st_size) <= regfile::kMaxFileSize;
}

FileRead read_file(const char *path, const Stamp *good) {
    FileRead r = read_once(path, good);
    for (int attempt = 1; attempt < kReadAttempts && r.outcome == ReadOutcome::kChanged;
         ++attempt) {
        r = read_once(path, good);
    }
    return r;
}

}  // namespace marlit::host
