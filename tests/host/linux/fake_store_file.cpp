/*
 * Answers the store's file calls from one in-memory file, so a test decides what each stat, open
 * and read sees. The edit methods change the inode table in store_file, and the store functions
 * read that same object. A descriptor maps to an inode number, not to the path, so a reader that
 * opened before a replace or remove keeps getting the old inode's bytes.
 */
#include "host/linux/fake_store_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/linux/linux.h"

namespace marlit::test {

FakeStoreFile store_file;

namespace {

ino_t g_next_inode = 100;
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

}  // namespace

void FakeStoreFile::replace(const std::string &bytes) {
    // The file the path named loses its name: its change time moves.
    if (at_path != 0) inodes[at_path].ctime = now;
    // Numbers only go up, so a new file never takes the number of an old one, whose entry stays in
    // the map for descriptors still open on it.
    at_path = g_next_inode++;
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
    if (at_path != 0) inodes[at_path].ctime = now;
    at_path = 0;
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

void store_close(int fd) { store_file.open.erase(fd); }

timespec store_now() { return test::at(store_file.now); }

}  // namespace marlit::host
