// Files on POSIX: reading without waiting, the edit lock and its clean-up
// on the signals that end a process, the write beside a file and its
// durable replacement, temporary folders and output files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "os.h"

namespace marlit::tool::os {

using detail::failed;

namespace {

// What a signal that ends the process during an edit removes first: the
// lock file and the temporary file, kept where a handler can read them. They
// are recorded before either exists, so that no moment of an edit leaves
// one behind: while the lock is awaited (kOpened) the lock file may be one
// this process created, and is removed when no other process holds it;
// once the lock is held (kHeld) both are this edit's own.
constexpr size_t kPathRoom = 4096;
std::array<char, kPathRoom> g_lock_file;
std::array<char, kPathRoom> g_temporary_file;
enum EditState : int { kIdle = 0, kOpened = 1, kHeld = 2 };
volatile sig_atomic_t g_editing = kIdle;
volatile sig_atomic_t g_lock_fd = -1;

// Whether the open file `fd` is the one at `path` (not a later one there).
bool is_named(int fd, const char *path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path, &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// The signals that end a process unless it handles them, and that a user,
// a timer, a closed pipe or a resource limit may send during an edit.
constexpr std::array kEndingSignals = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,   SIGALRM,
                                       SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kEndingSignals) sigaddset(&set, s);
    return set;
}

void on_ending_signal(int signal) {
    if (g_editing == kHeld) {
        (void)::unlink(g_temporary_file.data());
        (void)::unlink(g_lock_file.data());
    } else if (g_editing == kOpened) {
        // Another edit that holds the lock file removes it when it is done;
        // one that nobody holds would be left, so it is taken and removed.
        const int fd = g_lock_fd;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && is_named(fd, g_lock_file.data())) {
            (void)::unlink(g_lock_file.data());
        }
    }
    // Then the signal's own action, once this handler returns.
    (void)::signal(signal, SIG_DFL);
    (void)::raise(signal);
}

void catch_ending_signals() {
    static bool caught = false;
    if (caught) return;
    caught = true;
    struct sigaction sa {};
    sa.sa_handler = on_ending_signal;
    sa.sa_mask = ending_signals();
    for (const int s : kEndingSignals) {
        struct sigaction was {};
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (sigaction(s, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) {
            (void)sigaction(s, &sa, nullptr);
        }
    }
}

// Runs fn with the ending signals held back, so that a handler never sees
// the edit's state half changed.
template <typename F>
void without_signals(F fn) {
    const sigset_t block = ending_signals();
    sigset_t old;
    (void)sigprocmask(SIG_BLOCK, &block, &old);
    fn();
    (void)sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

Error detail::failed(const std::string &what) {
    return {kMissing, what + ": " + std::strerror(errno)};
}

Result<std::optional<FileData>> read_file(const std::string &path) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<FileData>();
        return failed(path);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        (void)::close(fd);
        return Error{kMissing, path + ": not a regular file"};
    }
    FileData file{{}, {st.st_uid, st.st_gid, static_cast<uint32_t>(st.st_mode & 07777)}};
    std::vector<char> chunk(65536);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const Error e = failed(path);
            (void)::close(fd);
            return e;
        }
        file.bytes.append(chunk.data(), static_cast<size_t>(n));
    }
    (void)::close(fd);
    return std::optional<FileData>(std::move(file));
}

bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

Result<std::string> real_path(const std::string &path) {
    char *resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        const int error = errno;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        if (error != ENOENT) {
            errno = error;
            return failed(path);
        }
        std::array<char, kPathRoom> target{};
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size() - 1);
        return Error{kMissing, path + ": a symbolic link to " +
                                   std::string(target.data(), n > 0 ? static_cast<size_t>(n) : 0) +
                                   ", which does not exist"};
    }
    std::string found = resolved;
    std::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath's own buffer
    return found;
}

EditLock::~EditLock() {
    if (handle_ < 0) return;
    // Removed while it is still held: an edit waiting for it then finds that
    // it holds a file no longer there, and takes the next one.
    without_signals([this] {
        (void)::unlink(file_.c_str());
        (void)::close(static_cast<int>(handle_));
        g_editing = kIdle;
        g_lock_fd = -1;
    });
}

Result<EditLock> lock_for_edit(const std::string &path) {
    const std::string lock = lock_file_of(path);
    const std::string temporary = temporary_file_of(path);
    if (lock.size() >= kPathRoom || temporary.size() >= kPathRoom) {
        return Error{kMissing, path + ": the path is too long to edit"};
    }
    // Nothing is made beside what is not a file to edit (a device, say).
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return Error{kMissing, path + ": not a regular file"};
    }
    catch_ending_signals();
    // Given up on: the lock file is closed, and no longer the handler's.
    const auto give_up = [](int fd) {
        without_signals([fd] {
            (void)::close(fd);
            g_editing = kIdle;
            g_lock_fd = -1;
        });
    };
    for (;;) {
        // Opened and recorded in one step, with the signals held back: a
        // lock file this process creates is never unknown to the handler.
        // O_NONBLOCK: a FIFO in its place is refused, not waited on.
        int fd = -1;
        int open_error = 0;
        without_signals([&] {
            std::memcpy(g_lock_file.data(), lock.c_str(), lock.size() + 1);
            std::memcpy(g_temporary_file.data(), temporary.c_str(), temporary.size() + 1);
            fd = ::open(lock.c_str(),
                        O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0644);
            open_error = errno;
            if (fd >= 0) {
                g_lock_fd = fd;
                g_editing = kOpened;
            }
        });
        if (fd < 0) {
            errno = open_error;
            const bool denied = errno == EACCES || errno == EPERM || errno == EROFS;
            Error e = failed("cannot take the edit lock " + lock);
            if (denied) e.message += " (an edit writes in " + folder(path) + ")";
            return e;
        }
        struct stat held {};
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            give_up(fd);
            return Error{kMissing, "cannot take the edit lock " + lock + ": not a regular file"};
        }
        int locked = 0;
        while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked != 0) {
            const Error e = failed("cannot take the edit lock " + lock);
            give_up(fd);
            return e;
        }
        if (is_named(fd, lock.c_str())) {
            without_signals([] { g_editing = kHeld; });
            return EditLock(fd, lock);
        }
        give_up(fd);
    }
}

Result<std::string> write_beside(const std::string &path, std::string_view bytes,
                                 const Ownership *like) {
    const std::string temp = temporary_file_of(path);
    // Under the lock, a temporary file that is there was left by an edit
    // that was killed.
    (void)::unlink(temp.c_str());
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) return failed(folder(path) + ": cannot create a temporary file");
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    if (like != nullptr) {
        (void)::fchown(fd, static_cast<uid_t>(like->owner), static_cast<gid_t>(like->group));
        ok = ok && ::fchmod(fd, like->mode) == 0;
    } else {
        const mode_t mask = ::umask(0);
        (void)::umask(mask);
        ok = ok && ::fchmod(fd, 0666 & ~mask) == 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        const Error e = failed(temp);
        (void)::unlink(temp.c_str());
        return e;
    }
    return temp;
}

Result<> replace(const std::string &temporary, const std::string &path) {
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const Error e = failed(path);
        (void)::unlink(temporary.c_str());
        return e;
    }
    // A folder that cannot be read (mode 0333) cannot be opened to sync it.
    const int dir = ::open(folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        (void)::close(dir);
    }
    return {};
}

void remove(const std::string &path) { (void)::unlink(path.c_str()); }

Result<std::string> make_temporary_folder() {
    const char *tmp = ::secure_getenv("TMPDIR");
    std::string dir =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/marlit-demo-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) return failed("mkdtemp");
    return dir;
}

void remove_folder(const std::string &path) { (void)::rmdir(path.c_str()); }

Result<> copy_file(const std::string &from, const std::string &to) {
    Result<std::optional<FileData>> data = read_file(from);
    if (!data) return data.error();
    if (!*data) return Error{kMissing, from + ": No such file or directory"};
    return write_new_file(to, (*data)->bytes);
}

Result<> write_new_file(const std::string &path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return failed(path);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const Error e = failed(path);
            (void)::close(fd);
            return e;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) return failed(path);
    return {};
}

void remove_file(const std::string &path) { (void)::unlink(path.c_str()); }

Output::~Output() {
    if (handle_ >= 0) (void)::close(static_cast<int>(handle_));
}

void Output::write(std::string_view text) const {
    const int fd = handle_ >= 0 ? static_cast<int>(handle_) : STDERR_FILENO;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

intptr_t Output::handle() const { return handle_ >= 0 ? handle_ : STDERR_FILENO; }

Result<Output> create_output(const std::string &path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return failed(path);
    return Output(fd);
}

}  // namespace marlit::tool::os
