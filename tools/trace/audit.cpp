// The dynamic linker's side of the trace: LD_AUDIT loads this module before
// the program, la_objopen tells the library (by its SONAME) from every other
// object, and la_symbind hands out a wrapper for each binding of an export:
// through the PLT, lazily or at load (BIND_NOW), and through dlsym. Bindings
// to any other object are not even reported to the module, so a name the
// library shares with the C library (getenv) keeps its C library meaning
// everywhere the program asks for the C library's.
//
// marlit trace passes its options in MARLIT_TRACE_* variables and the module
// in LD_AUDIT; at load the module takes them out of the environment the
// program will see, and gives LD_AUDIT back the value it had before.
#include <fcntl.h>
#include <link.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <string_view>

#include "trace.h"

// environ (unistd.h) is the process's own array: this namespace's C library
// was started with it.

namespace marlit::trace {

Options g_options;

namespace {

constexpr std::string_view kSoname = "libmarlit_platform.so.3";
constexpr std::string_view kPrefix = "MARLIT_TRACE_";
// Descriptors the module owns go below this (or the soft limit), from the top.
constexpr int kHighestFd = 1023;

// The one copy of the library whose bindings are traced (a second copy,
// loaded into another namespace with dlmopen, runs untraced).
std::atomic<uintptr_t> g_library{0};

const char *variable(std::string_view name) {
    if (environ == nullptr) return nullptr;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string_view entry = *e;
        if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
            entry[name.size()] == '=') {
            return *e + name.size() + 1;
        }
    }
    return nullptr;
}

bool number(const char *text, uint32_t *value) {
    if (text == nullptr) return false;
    const char *end = text + std::strlen(text);
    return std::from_chars(text, end, *value).ptr == end && end != text;
}

// Takes the trace's variables out of the environment, and LD_AUDIT back to
// its first `keep` bytes (the value it had), or out when it had none.
void clean_environment(const char *keep) {
    uint32_t kept = 0;
    const bool restore = number(keep, &kept);
    size_t to = 0;
    for (size_t from = 0; environ[from] != nullptr; ++from) {
        char *entry = environ[from];
        const std::string_view e = entry;
        if (e.substr(0, kPrefix.size()) == kPrefix) continue;
        if (e.substr(0, 9) == "LD_AUDIT=") {
            if (!restore || 9 + kept >= e.size()) continue;
            entry[9 + kept] = '\0';  // the ':' before this module's path
        }
        environ[to++] = entry;
    }
    environ[to] = nullptr;
}

const char *soname(const link_map *map) {
    const char *strtab = nullptr;
    size_t offset = 0;
    bool named = false;
    for (const ElfW(Dyn) *d = map->l_ld; d != nullptr && d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_STRTAB) {
            // NOLINTNEXTLINE(performance-no-int-to-ptr): the dynamic section holds addresses
            strtab = reinterpret_cast<const char *>(d->d_un.d_ptr);
        }
        if (d->d_tag == DT_SONAME) {
            offset = d->d_un.d_val;
            named = true;
        }
    }
    if (!named || strtab == nullptr) return nullptr;
    // Where the dynamic linker leaves the dynamic section unrelocated.
    if (reinterpret_cast<uintptr_t>(strtab) < map->l_addr) strtab += map->l_addr;
    return strtab + offset;
}

}  // namespace

int own_fd(int fd) {
    rlimit limit{};
    int top = kHighestFd;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur <= static_cast<rlim_t>(kHighestFd)) {
        top = static_cast<int>(limit.rlim_cur) - 1;
    }
    for (int target = top; target > 2 && target > fd; --target) {
        if (fcntl(target, F_GETFD) != -1 || errno != EBADF) continue;
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, target);
        if (moved < 0) break;
        if (fd > 2) close(fd);
        return moved;
    }
    (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

}  // namespace marlit::trace

// ---- The audit interface ----

extern "C" {

[[gnu::visibility("default")]] unsigned int la_version(unsigned int version) {
    using namespace marlit::trace;
    if (version < 1) return 0;
    const char *fd = variable("MARLIT_TRACE_FD");
    uint32_t n = 2;
    if (fd != nullptr && !number(fd, &n)) n = UINT32_MAX;
    uint32_t length = 0;
    if (number(variable("MARLIT_TRACE_STRLEN"), &length) && length > 0) g_options.strlen = length;
    if (const char *format = variable("MARLIT_TRACE_FORMAT")) {
        if (std::strcmp(format, "json") == 0) g_options.format = Format::kJson;
        if (std::strcmp(format, "summary") == 0) g_options.format = Format::kSummary;
    }
    select_exports(variable("MARLIT_TRACE_ONLY"));
    // Started by marlit trace: the variables were the tool's, not the program's.
    if (fd != nullptr) clean_environment(variable("MARLIT_TRACE_AUDIT_KEEP"));
    // The descriptor is the module's own from here on: a program that closes
    // or replaces its standard error still has its trace.
    const int out = n <= INT32_MAX ? static_cast<int>(n) : -1;
    if (out >= 0 && fcntl(out, F_GETFD) != -1) g_options.fd = own_fd(out);
    return LAV_CURRENT;
}

// The audit interface fixes these signatures, const or not.
// NOLINTBEGIN(readability-non-const-parameter)
[[gnu::visibility("default")]] unsigned int la_objopen(link_map *map, Lmid_t /*lmid*/,
                                                       uintptr_t *cookie) {
    using namespace marlit::trace;
    if (g_options.fd < 0) return 0;
    const char *name = soname(map);
    uintptr_t none = 0;
    if (name != nullptr && name == kSoname &&
        g_library.compare_exchange_strong(none, reinterpret_cast<uintptr_t>(map))) {
        *cookie = reinterpret_cast<uintptr_t>(map);
        return LA_FLG_BINDTO;
    }
    return LA_FLG_BINDFROM;
}

[[gnu::visibility("default")]] unsigned int la_objclose(uintptr_t *cookie) {
    uintptr_t map = *cookie;
    // Unloaded: a later load of the library is traced afresh.
    marlit::trace::g_library.compare_exchange_strong(map, 0);
    return 0;
}

#if __ELF_NATIVE_CLASS == 64
[[gnu::visibility("default")]] uintptr_t la_symbind64(Elf64_Sym *sym, unsigned int /*ndx*/,
                                                      uintptr_t * /*refcook*/, uintptr_t *defcook,
                                                      unsigned int * /*flags*/,
                                                      const char *symname) {
#else
[[gnu::visibility("default")]] uintptr_t la_symbind32(Elf32_Sym *sym, unsigned int /*ndx*/,
                                                      uintptr_t * /*refcook*/, uintptr_t *defcook,
                                                      unsigned int * /*flags*/,
                                                      const char *symname) {
#endif
    if (*defcook != marlit::trace::g_library.load(std::memory_order_acquire)) return sym->st_value;
    return marlit::trace::bind(symname, sym->st_value);
}
// NOLINTEND(readability-non-const-parameter)

}  // extern "C"
