// This process and others on POSIX: the environment, the files of the tool
// and of the libraries it loaded, memory shared with a child, and a child started and
// waited for as a shell runs a job in the foreground.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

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
bool is_elf(const std::string &file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::array<char, 4> magic{};
    const bool elf = ::read(fd, magic.data(), magic.size()) == 4 &&
                     std::string_view(magic.data(), magic.size()) == std::string_view(
                                                                         "\x7f"
                                                                         "ELF",
                                                                         4);
    (void)::close(fd);
    return elf;
}

[[noreturn]] void become(const Program &program) {
    restore_interactive_signals();
    for (const intptr_t handle : program.inherit) {
        if (handle > 2) (void)::fcntl(static_cast<int>(handle), F_SETFD, 0);
    }
    for (const auto &[name, value] : program.environment) {
        (void)::setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<std::string> words = program.words;
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // An ELF file runs as one: execvp would hand one that the system
    // cannot run (another machine's, with no emulator registered for it)
    // to the shell as a script.
    const std::string file = program.file.empty() ? program_file(words[0]) : program.file;
    const bool elf = !file.empty() && is_elf(file);
    if (elf || !program.file.empty()) {
        ::execv(file.c_str(), argv.data());
    } else {
        ::execvp(argv[0], argv.data());
    }
    const int why = errno;
    if (elf && why == ENOEXEC) {
        std::fprintf(stderr,
                     "marlit: %s: a program of another machine, which this system runs only "
                     "through an emulator: put the emulator first (qemu-aarch64 -L SYSROOT %s)\n",
                     argv[0], argv[0]);
    } else {
        std::fprintf(stderr, "marlit: %s: %s\n", argv[0], std::strerror(why));
    }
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

Result<std::string> tool_file() {
    std::array<char, 4096> self{};
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0) return failed("/proc/self/exe");
    return std::string(self.data(), static_cast<size_t>(n));
}

Result<std::string> module_file(const void *address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return Error{kMissing, "no loaded file holds the address"};
    }
    return real_path(info.dli_fname);
}

Result<std::string> file_version(const std::string &path) {
    return Error{kMissing, path + ": no version resource on this system"};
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
    return Child{pid, pid};
}

void resume(Child * /*child*/) {}

Ending wait(Child child) {
    int status = 0;
    while (::waitpid(static_cast<pid_t>(child.id), &status, 0) < 0 && errno == EINTR) {
    }
    restore_interactive_signals();
    if (WIFSIGNALED(status)) return {0, WTERMSIG(status), WCOREDUMP(status) != 0};
    return {WEXITSTATUS(status), 0, false};
}

std::string signal_name(int signal) {
    static constexpr std::array<std::pair<int, const char *>, 13> kNames = {{
        {SIGSEGV, "SIGSEGV"},
        {SIGBUS, "SIGBUS"},
        {SIGILL, "SIGILL"},
        {SIGFPE, "SIGFPE"},
        {SIGABRT, "SIGABRT"},
        {SIGKILL, "SIGKILL"},
        {SIGTERM, "SIGTERM"},
        {SIGINT, "SIGINT"},
        {SIGQUIT, "SIGQUIT"},
        {SIGHUP, "SIGHUP"},
        {SIGPIPE, "SIGPIPE"},
        {SIGALRM, "SIGALRM"},
        {SIGTRAP, "SIGTRAP"},
    }};
    for (const auto &[number, name] : kNames) {
        if (number == signal) return name;
    }
    return "signal " + std::to_string(signal);
}

std::string program_file(const std::string &name) {
    if (name.find('/') != std::string::npos) return name;
    const std::optional<std::string> path = variable("PATH");
    const std::string dirs = path ? *path : "/usr/local/bin:/usr/bin:/bin";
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

bool runs_with_other_rights(const std::string &file) {
    struct stat st {};
    if (file.empty() || ::stat(file.c_str(), &st) != 0) return false;
    return ((st.st_mode & S_ISUID) != 0 && st.st_uid != ::geteuid()) ||
           ((st.st_mode & S_ISGID) != 0 && st.st_gid != ::getegid());
}

}  // namespace marlit::tool::os
