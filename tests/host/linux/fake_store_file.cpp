#include "host/linux/fake_store_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/linux/linux.h"

namespace marlit::test {

FakeStoreFile store_file;

namespace {

constexpr ino_t kFirstInode = 100;
int g_next_descriptor = 3;

timespec at(int64_t ns) {
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

void fill(const FakeInode &inode, ino_t ino, struct stat *st) {
    *st = {};
    st->st_dev = 1;
    st->st_ino = ino;
    st->st_mode = inode.regular ? S_IFREG | 0644 : S_IFDIR | 0755;
    st->st_size = static_cast<off_t>(inode.bytes.size());
    st->st_mtim = at(inode.mtime);
    st->st_ctim = at(inode.ctime);
}

// Frees an inode that has no name and is open nowhere.
void release(ino_t ino) {
    if (ino == 0 || ino == store_file.at_path) return;
    for (const auto &[fd, open] : store_file.open) {
        if (open == ino) return;
    }
    store_file.inodes.erase(ino);
}

}  // namespace

void FakeStoreFile::replace(const std::string &bytes) {
    // The file the path named loses its name: its change time moves.
    const ino_t before = at_path;
    if (at_path != 0) inodes[at_path].ctime = now;
    at_path = 0;
    release(before);
    ino_t ino = kFirstInode;
    while (inodes.count(ino) != 0) ++ino;
    at_path = ino;
    inodes[at_path] = {bytes, now, now, true};
}

void FakeStoreFile::write_in_place(const std::string &bytes) {
    FakeInode &inode = current();
    inode.bytes = bytes;
    inode.mtime = now;
    inode.ctime = now;
}

void FakeStoreFile::write_same_tick(const std::string &bytes) { current().bytes = bytes; }

void FakeStoreFile::remove() {
    const ino_t before = at_path;
    if (at_path != 0) inodes[at_path].ctime = now;
    at_path = 0;
    release(before);
}

}  // namespace marlit::test

namespace marlit::host {

using test::store_file;

int store_stat(const char *path, struct stat *st) {
    if (store_file.path != path || store_file.at_path == 0) {
        errno = ENOENT;
        return -1;
    }
    test::fill(store_file.current(), store_file.at_path, st);
    return 0;
}

int store_open(const char *path) {
    if (store_file.path != path || store_file.at_path == 0) {
        errno = ENOENT;
        return -1;
    }
    // Checked after the path, so a missing file gives ENOENT even when open_errno is set.
    if (store_file.open_errno != 0) {
        errno = store_file.open_errno;
        return -1;
    }
    const int fd = test::g_next_descriptor++;
    store_file.open[fd] = store_file.at_path;
    return fd;
}

int store_fstat(int fd, struct stat *st) {
    const ino_t ino = store_file.open.at(fd);
    test::fill(store_file.inodes.at(ino), ino, st);
    return 0;
}

ssize_t store_pread(int fd, void *into, size_t size, off_t at) {
    // Runs before the bytes are looked up, so an edit made by the hook shows in this same read.
    if (store_file.before_read) store_file.before_read(store_file.reads);
    ++store_file.reads;
    const std::string &bytes = store_file.inodes.at(store_file.open.at(fd)).bytes;
    const auto from = static_cast<size_t>(at);
    if (from >= bytes.size()) return 0;
    // With 25 bytes, a read_size of 10 and an offset of 20, a request for 4096 gets 5.
    const size_t n = std::min({size, store_file.read_size, bytes.size() - from});
    std::memcpy(into, bytes.data() + from, n);
    return static_cast<ssize_t>(n);
}

void store_close(int fd) {
    // A test starts with a fresh file system, which the store may still
    // hold a descriptor of the last one's file from.
    const auto found = store_file.open.find(fd);
    if (found == store_file.open.end()) return;
    const ino_t ino = found->second;
    store_file.open.erase(fd);
    test::release(ino);
}

timespec store_now() {
    store_file.now += store_file.step;
    if (store_file.on_clock) store_file.on_clock();
    return test::at(store_file.now);
}

}  // namespace marlit::host
