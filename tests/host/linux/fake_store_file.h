// A registry file and clock that a test scripts, linked in place of the
// store's file calls (src/host/linux/store_file.cpp): its bytes, its inode
// and timestamps, how many bytes one read returns, and what happens between
// reads. Timestamps and the clock are nanoseconds since 1970. A file that
// has lost its name lives on while it is open.
#ifndef MARLIT_TESTS_HOST_LINUX_FAKE_STORE_FILE_H
#define MARLIT_TESTS_HOST_LINUX_FAKE_STORE_FILE_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace marlit::test {

struct FakeInode {
    std::string bytes;
    int64_t mtime = 0;
    int64_t ctime = 0;
    bool regular = true;
};

struct FakeStoreFile {
    std::string path;   // the one path that has a file
    ino_t at_path = 0;  // 0: nothing there
    std::map<ino_t, FakeInode> inodes;
    std::map<int, ino_t> open;  // descriptor -> inode
    int open_errno = 0;         // non-zero: open fails with it
    int64_t now = 0;
    int64_t step = 0;  // how far the clock moves at each reading of it
    // Runs at each reading of the clock, once it has moved.
    std::function<void()> on_clock;
    size_t read_size = 4096;  // the most one read returns
    int reads = 0;            // reads made so far
    // Runs before each read, with the number of reads made before it.
    std::function<void(int)> before_read;

    // A new file in the path, written at `now` (a rename or a create). As
    // file systems do, it takes the lowest inode number that no file holds:
    // that of a file which lost its name and is open nowhere, too.
    void replace(const std::string &bytes);
    // The file's bytes rewritten where they are, at `now`.
    void write_in_place(const std::string &bytes);
    // The bytes changed within the timestamps' tick: nothing that stat
    // reports changes.
    void write_same_tick(const std::string &bytes);
    void remove();
    FakeInode &current() { return inodes.at(at_path); }
};

extern FakeStoreFile store_file;

}  // namespace marlit::test

#endif  // MARLIT_TESTS_HOST_LINUX_FAKE_STORE_FILE_H
