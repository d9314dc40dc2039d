// The tool's seam to a POSIX system: the registry file the library reads,
// the library's code page, fault recovery around a call, files and their
// replacement, the edit lock, temporary folders and the sample registry.
// Nothing else in the tool calls the operating system; an os_windows.cpp
// gives the same functions over Win32.
//
// The process environment is read with secure_getenv, as the library reads it.
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "marlit.h"
#include "marlit_platform.h"
#include "reg/reg.h"

#ifndef MARLIT_SYSCONFDIR
#error "MARLIT_SYSCONFDIR must name the installed system configuration directory"
#endif

namespace marlit::tool::os {

namespace {

Error failed(const std::string &what) { return {kMissing, what + ": " + std::strerror(errno)}; }

// ---- Text ----

// Converts with iconv, one character at a time where it must: a byte the
// source cannot read is `bad(byte)`, a character the target cannot hold '?'.
template <typename Bad>
std::string convert(const char *to, const char *from, std::string_view text, Bad bad) {
    iconv_t cd = ::iconv_open(to, from);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's own mark of failure
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text);
    std::string out;
    std::array<char, 256> chunk{};
    char *in = const_cast<char *>(text.data());  // iconv's type; it only reads
    size_t left = text.size();
    while (left > 0) {
        char *o = chunk.data();
        size_t room = chunk.size();
        const size_t r = ::iconv(cd, &in, &left, &o, &room);
        out.append(chunk.data(), static_cast<size_t>(o - chunk.data()));
        if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // EILSEQ or EINVAL: one byte, or one character, stands for itself.
        const auto b = static_cast<unsigned char>(*in);
        size_t skip = 1;
        if (errno == EILSEQ && std::strcmp(from, "UTF-8") == 0) {
            while (skip < left && (static_cast<unsigned char>(in[skip]) & 0xC0U) == 0x80) ++skip;
            out += '?';
        } else {
            out += bad(b);
        }
        in += skip;
        left -= skip;
    }
    (void)::iconv_close(cd);
    return out;
}

// Converts all of `text` or nothing: nullopt at the first byte the source
// cannot read or the first character the target cannot hold.
std::optional<std::string> convert_all(const char *to, const char *from, std::string_view text) {
    iconv_t cd = ::iconv_open(to, from);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's own mark of failure
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    const bool to_1252 = std::strcmp(to, "WINDOWS-1252") == 0;
    std::string out;
    std::array<char, 256> chunk{};
    char *in = const_cast<char *>(text.data());  // iconv's type; it only reads
    size_t left = text.size();
    bool whole = true;
    while (whole && left > 0) {
        char *o = chunk.data();
        size_t room = chunk.size();
        const size_t r = ::iconv(cd, &in, &left, &o, &room);
        out.append(chunk.data(), static_cast<size_t>(o - chunk.data()));
        if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // The five bytes Windows-1252 leaves undefined are U+0081 and the
        // like to the library, both ways.
        const auto second = left >= 2 ? static_cast<unsigned char>(in[1]) : 0U;
        whole = to_1252 && errno == EILSEQ && static_cast<unsigned char>(in[0]) == 0xC2 &&
                (second == 0x81 || second == 0x8D || second == 0x8F || second == 0x90 ||
                 second == 0x9D);
        if (whole) {
            out += static_cast<char>(second);
            in += 2;
            left -= 2;
        }
    }
    (void)::iconv_close(cd);
    if (!whole) return std::nullopt;
    return out;
}

bool library_text_is_utf8() {
    const char *setting = ::secure_getenv("MARLIT_CODEPAGE");
    return setting != nullptr && std::strcmp(setting, "65001") == 0;
}

// The encoding of the user's locale, without changing this process's own.
std::string terminal_codeset() {
    locale_t user = ::newlocale(LC_CTYPE_MASK, "", nullptr);
    if (user == nullptr) return "ANSI_X3.4-1968";
    std::string codeset = ::nl_langinfo_l(CODESET, user);
    ::freelocale(user);
    return codeset;
}

// ---- Edits ----

// What a signal that ends the process during an edit removes first: the
// lock file and the temporary file, kept where a handler can read them.
constexpr size_t kPathRoom = 4096;
std::array<char, kPathRoom> g_lock_file;
std::array<char, kPathRoom> g_temporary_file;
volatile sig_atomic_t g_editing = 0;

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
    if (g_editing != 0) {
        (void)::unlink(g_temporary_file.data());
        (void)::unlink(g_lock_file.data());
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

std::string beside(const std::string &path, const char *suffix) {
    const std::string dir = folder(path);
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return dir + (dir.back() == '/' ? "" : "/") + "." + base + suffix;
}

// ---- Faults ----

sigjmp_buf g_fault_jump;
volatile sig_atomic_t g_in_call = 0;
void *volatile g_fault_address = nullptr;

void on_fault(int signal, siginfo_t *info, void * /*context*/) {
    if (g_in_call != 0) {
        g_in_call = 0;
        g_fault_address = info->si_addr;
        siglongjmp(g_fault_jump, 1);
    }
    // Not the library's call: the default action, as if no handler were set.
    ::signal(signal, SIG_DFL);
}

void catch_faults() {
    static bool caught = false;
    if (caught) return;
    caught = true;
    static std::vector<uint8_t> stack(size_t{64} * 1024);
    stack_t alt{};
    alt.ss_sp = stack.data();
    alt.ss_size = stack.size();
    (void)sigaltstack(&alt, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    (void)sigaction(SIGSEGV, &sa, nullptr);
    (void)sigaction(SIGBUS, &sa, nullptr);
}

}  // namespace

std::vector<std::string> start(int argc, char **argv) {
    return {argv + std::min(argc, 1), argv + argc};
}

// ---- The library and its registry ----

std::string installed_registry() { return MARLIT_SYSCONFDIR "/marlit/registry.reg"; }

std::string registry() {
    const char *path = ::secure_getenv("MARLIT_REGISTRY");
    return path != nullptr && path[0] != '\0' ? path : installed_registry();
}

std::string registry_note() {
    const std::string file = registry();
    return "The registry file the library reads: " + file +
           (file != installed_registry() ? " (from MARLIT_REGISTRY)\n"
                                         : "\n(MARLIT_REGISTRY names another one)\n") +
           "Without MARLIT_REGISTRY it reads " + installed_registry() +
           ", chosen when the library\nis configured (-DCMAKE_INSTALL_PREFIX, "
           "-DCMAKE_INSTALL_SYSCONFDIR).\n";
}

bool read_registry_file(const std::string &path) {
    (void)::setenv("MARLIT_REGISTRY", path.c_str(), 1);
    return true;
}

Result<std::optional<uint32_t>> stored_type(const std::string &name) {
    const reg::KeyName key = reg::environment_key();
    Result<std::optional<reg::File>> file = reg::read(registry(), reg::only(key));
    if (!file) return file.error();
    if (!*file) return std::optional<uint32_t>();
    // The name as the library reads it: in its code page.
    std::u16string units;
    (void)utf8_to_utf16(library_text_to_utf8(name), &units);
    const std::optional<reg::Value> v = reg::value_named((*file)->find(key), units);
    return v ? std::optional<uint32_t>(v->type) : std::optional<uint32_t>();
}

const char *library_answer(const std::string &file, const std::string &name) {
    (void)::setenv("MARLIT_REGISTRY", file.c_str(), 1);
    (void)::setenv("MARLIT_CODEPAGE", "65001", 1);
    return ::getenv(name.c_str());
}

void set_variable(const char *name, const char *value) {
    if (value == nullptr) {
        (void)::unsetenv(name);
    } else {
        (void)::setenv(name, value, 1);
    }
}

std::string library_file() {
    Dl_info info{};
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dladdr takes any address
    if (::dladdr(reinterpret_cast<void *>(&QK_itoa), &info) == 0 || info.dli_fname == nullptr) {
        return "(unknown file)";
    }
    return real_path(info.dli_fname);
}

std::string library_version() {
    // The file's own name carries it: libmarlit_platform.so.3.4.0.
    const std::string file = library_file();
    const size_t so = file.rfind(".so.");
    return so == std::string::npos ? "(unknown version)" : file.substr(so + 4);
}

std::string library_text_to_utf8(std::string_view bytes) {
    if (library_text_is_utf8()) return std::string(bytes);
    // The five bytes Windows-1252 leaves undefined read as U+0081 and the
    // like, as the library reads them.
    return convert("UTF-8", "WINDOWS-1252", bytes, [](unsigned char b) {
        std::string c(2, '\0');
        c[0] = static_cast<char>(0xC0U | (b >> 6U));
        c[1] = static_cast<char>(0x80U | (b & 0x3FU));
        return c;
    });
}

std::string library_text_for_terminal(std::string_view bytes) {
    const std::string codeset = terminal_codeset();
    // The C locale has no encoding to convert to: bytes pass as they are.
    if (codeset == "ANSI_X3.4-1968") return std::string(bytes);
    std::string utf8 = library_text_to_utf8(bytes);
    if (codeset == "UTF-8") return utf8;
    return convert(codeset.c_str(), "UTF-8", utf8, [](unsigned char) { return std::string("?"); });
}

std::optional<std::string> library_text_from_terminal(std::string_view typed) {
    const std::string codeset = terminal_codeset();
    // The C locale says nothing of the bytes: they pass as they are, as the
    // library's text comes back to it.
    if (codeset == "ANSI_X3.4-1968") return std::string(typed);
    std::optional<std::string> utf8;
    if (codeset == "UTF-8") {
        if (is_utf8(typed)) utf8 = std::string(typed);
    } else {
        utf8 = convert_all("UTF-8", codeset.c_str(), typed);
    }
    if (!utf8 || library_text_is_utf8()) return utf8;
    return convert_all("WINDOWS-1252", "UTF-8", *utf8);
}

bool has_system_registry() { return false; }

Result<std::vector<RegistryValue>> registry_values(std::u16string_view /*path*/) {
    return Error{kMissing, "no system registry here: the library reads " + registry()};
}

Result<std::optional<std::vector<std::u16string>>> registry_subkeys(std::u16string_view /*path*/) {
    return Error{kMissing, "no system registry here: the library reads " + registry()};
}

Result<> set_registry_values(std::u16string_view /*path*/,
                             std::span<const RegistryValue> /*values*/) {
    return Error{kMissing, "no system registry here: the library reads " + registry()};
}

// ---- Calls ----

std::optional<const void *> run_catching_faults(void (*fn)(void *), void *context) {
    catch_faults();
    if (sigsetjmp(g_fault_jump, 1) != 0) return const_cast<const void *>(g_fault_address);
    g_in_call = 1;
    fn(context);
    g_in_call = 0;
    return std::nullopt;
}

Result<std::string> capture_stdout(void (*fn)(void *), void *context) {
    std::FILE *aside = std::tmpfile();
    if (aside == nullptr) return failed("a temporary file for standard output");
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    if (saved < 0 || ::dup2(::fileno(aside), STDOUT_FILENO) < 0) {
        const Error e = failed("standard output");
        if (saved >= 0) (void)::close(saved);
        (void)std::fclose(aside);
        return e;
    }
    fn(context);
    std::fflush(stdout);
    (void)::dup2(saved, STDOUT_FILENO);
    (void)::close(saved);
    std::string text;
    std::rewind(aside);
    std::array<char, 4096> chunk{};
    for (size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), aside)) > 0;) {
        text.append(chunk.data(), n);
    }
    (void)std::fclose(aside);
    return text;
}

// ---- Files ----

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

std::string real_path(const std::string &path) {
    char *resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string found = resolved;
    std::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath's own buffer
    return found;
}

std::string folder(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

std::string lock_file_of(const std::string &path) { return beside(path, ".marlit-lock"); }

std::string temporary_file_of(const std::string &path) { return beside(path, ".marlit-edit"); }

EditLock::~EditLock() {
    if (handle_ < 0) return;
    // Removed while it is still held: an edit waiting for it then finds that
    // it holds a file no longer there, and takes the next one.
    without_signals([this] {
        (void)::unlink(file_.c_str());
        (void)::close(static_cast<int>(handle_));
        g_editing = 0;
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
    for (;;) {
        const int fd =
            ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
        if (fd < 0) {
            const bool denied = errno == EACCES || errno == EPERM || errno == EROFS;
            Error e = failed("cannot take the edit lock " + lock);
            if (denied) e.message += " (an edit writes in " + folder(path) + ")";
            return e;
        }
        int locked = 0;
        while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked != 0) {
            const Error e = failed("cannot take the edit lock " + lock);
            (void)::close(fd);
            return e;
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::lstat(lock.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            without_signals([&] {
                std::memcpy(g_lock_file.data(), lock.c_str(), lock.size() + 1);
                std::memcpy(g_temporary_file.data(), temporary.c_str(), temporary.size() + 1);
                g_editing = 1;
            });
            return EditLock(fd, lock);
        }
        (void)::close(fd);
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

// ---- Temporary folders and the sample ----

Result<std::string> make_temporary_folder() {
    const char *tmp = ::secure_getenv("TMPDIR");
    std::string dir =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/marlit-demo-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) return failed("mkdtemp");
    return dir;
}

void remove_folder(const std::string &path) { (void)::rmdir(path.c_str()); }

std::string tool_file() {
    std::array<char, 4096> self{};
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    return n > 0 ? std::string(self.data(), static_cast<size_t>(n)) : std::string();
}

std::string sample_registry() {
    const std::string self = tool_file();
    const std::string beside = self.empty() ? "" : folder(self) + MARLIT_SAMPLE_FROM_BIN;
    for (const std::string &path :
         {beside, std::string(MARLIT_SAMPLE_INSTALLED), std::string(MARLIT_SAMPLE_SOURCE)}) {
        if (!path.empty() && ::access(path.c_str(), F_OK) == 0) return real_path(path);
    }
    return MARLIT_SAMPLE_INSTALLED;
}

}  // namespace marlit::tool::os
