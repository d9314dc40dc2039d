// This process and others on POSIX: the environment, the files of the tool
// and of the libraries it loaded, memory shared with a child, and a child started and
// waited for as a shell runs a job in the foreground.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os.h"

namespace marlit::tool::os {

using detail::failed;

namespace {

// While a child runs in the foreground: what ^C and ^\ did before.
struct sigaction g_old_int {};
struct sigaction g_old_quit {};

void restore_interactive_signals() {
    (void)::sigaction(SIGINT, &g_old_int, nullptr);
    (void)::sigaction(SIGQUIT, &g_old_quit, nullptr);
}

// In the child: the program's variables, then the program in place of
// this process.
[[noreturn]] void become(const Program &program) {
    restore_interactive_signals();
    for (const intptr_t fd : program.inherit) {
        if (fd > 2) (void)::fcntl(static_cast<int>(fd), F_SETFD, 0);
    }
    for (const auto &[name, value] : program.environment) {
        (void)::setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<std::string> words = program.words;
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (program.file.empty()) {
        ::execvp(argv[0], argv.data());
    } else {
        ::execv(program.file.c_str(), argv.data());
    }
    const int why = errno;
    std::fprintf(stderr, "marlit: %s: %s\n", argv[0], std::strerror(why));
    ::_exit(why == ENOENT ? 127 : 126);
}

}  // namespace

std::optional<std::string> variable(const char *name) {
    const char *value = ::secure_getenv(name);  // ::getenv is the library's
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void set_variable(const char *name, const char *value) {
    if (value == nullptr) {
        (void)::unsetenv(name);
    } else {
        (void)::setenv(name, value, 1);
    }
}

std::string tool_file() {
    std::array<char, 4096> self{};
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    return n > 0 ? std::string(self.data(), static_cast<size_t>(n)) : std::string();
}

std::string module_file(const void *address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    return real_path(info.dli_fname);
}

std::string file_version(const std::string & /*path*/) { return {}; }

std::string find_program(const std::string &name) {
    if (name.find('/') != std::string::npos) return name;
    const char *path = ::secure_getenv("PATH");  // ::getenv is the library's
    const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        const size_t colon = std::min(dirs.find(':', start), dirs.size());
        std::string file = colon == start ? "." : dirs.substr(start, colon - start);
        file += '/';
        file += name;
        if (::access(file.c_str(), X_OK) == 0) return file;
        start = colon + 1;
    }
    return {};
}

SharedMemory::~SharedMemory() {
    if (data_ != nullptr) (void)::munmap(data_, size_);
    close_handle();
}

void SharedMemory::close_handle() {
    if (handle_ >= 0) (void)::close(static_cast<int>(handle_));
    handle_ = -1;
}

Result<SharedMemory> share_memory(const char *name, size_t size) {
    const int fd = ::memfd_create(name, MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        const Error e = failed("memfd_create");
        if (fd >= 0) (void)::close(fd);
        return e;
    }
    void *p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        const Error e = failed("memfd_create");
        (void)::close(fd);
        return e;
    }
    return SharedMemory(p, size, fd);
}

Result<Child> spawn(const Program &program) {
    // Like a shell waiting for its job: ^C and ^\ are for the program.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    (void)::sigaction(SIGINT, &ignore, &g_old_int);
    (void)::sigaction(SIGQUIT, &ignore, &g_old_quit);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) become(program);
    if (pid < 0) {
        const Error e = failed("fork");
        restore_interactive_signals();
        return e;
    }
    return Child{pid};
}

int wait(Child child) {
    int status = 0;
    while (::waitpid(static_cast<pid_t>(child.id), &status, 0) < 0 && errno == EINTR) {
    }
    restore_interactive_signals();
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace marlit::tool::os
