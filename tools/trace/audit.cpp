// The dynamic linker's side of the trace. LD_AUDIT loads this module before
// the program, into a link namespace of its own; la_objopen is told of each
// object as soon as it is mapped, before any other object is bound to it.
// When the library (known by its SONAME) is mapped, the module points the
// library's own dynamic symbol table entries for the exports at their
// wrappers. Every binding to an export then gets the wrapper, however it is
// made: a PLT slot bound lazily or at load, a GOT entry (code built with
// -fno-plt), an address stored as data, dlsym and dlvsym. (la_symbind would
// report only the first kind and dlsym.) No other object's symbols are
// touched, so a name the library shares with the C library (getenv) keeps
// its C library meaning wherever the program asks for the C library's.
//
// marlit trace passes its options in MARLIT_TRACE_* variables and the module
// in LD_AUDIT; at load the module takes them out of the environment the
// program will see, and gives LD_AUDIT back the value it had before.
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "trace.h"

// environ (unistd.h) is the process's own array: this namespace's C library
// was started with it.

namespace marlit::trace {

Options g_options;

namespace {

constexpr std::string_view kSoname = protocol::kSoname;
constexpr std::string_view kPrefix = protocol::kPrefix;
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
    if (environ == nullptr) return;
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

// An address from the dynamic section, which the dynamic linker relocates
// in place on most targets and leaves as an offset on others.
template <typename T>
T *dynamic_address(const link_map *map, ElfW(Addr) value) {
    const ElfW(Addr) at = value < map->l_addr ? value + map->l_addr : value;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the dynamic section holds addresses
    return reinterpret_cast<T *>(at);
}

struct Dynamic {
    const char *strtab = nullptr;
    ElfW(Sym) *symtab = nullptr;
    const uint32_t *gnu_hash = nullptr;
    const uint32_t *hash = nullptr;
    const char *soname = nullptr;
};

Dynamic dynamic_of(const link_map *map) {
    Dynamic d;
    size_t soname = 0;
    bool named = false;
    for (const ElfW(Dyn) *e = map->l_ld; e != nullptr && e->d_tag != DT_NULL; ++e) {
        switch (e->d_tag) {
            case DT_STRTAB:
                d.strtab = dynamic_address<const char>(map, e->d_un.d_ptr);
                break;
            case DT_SYMTAB:
                d.symtab = dynamic_address<ElfW(Sym)>(map, e->d_un.d_ptr);
                break;
            case DT_GNU_HASH:
                d.gnu_hash = dynamic_address<const uint32_t>(map, e->d_un.d_ptr);
                break;
            case DT_HASH:
                d.hash = dynamic_address<const uint32_t>(map, e->d_un.d_ptr);
                break;
            case DT_SONAME:
                soname = e->d_un.d_val;
                named = true;
                break;
            default:
                break;
        }
    }
    if (named && d.strtab != nullptr) d.soname = d.strtab + soname;
    return d;
}

// How many entries the dynamic symbol table has: its hash table says.
size_t symbol_count(const Dynamic &d) {
    if (d.hash != nullptr) return d.hash[1];
    if (d.gnu_hash == nullptr) return 0;
    const uint32_t buckets = d.gnu_hash[0];
    const uint32_t first = d.gnu_hash[1];
    const uint32_t bloom_words = d.gnu_hash[2] * (sizeof(ElfW(Addr)) / 4);
    const uint32_t *bucket = d.gnu_hash + 4 + bloom_words;
    const uint32_t *chain = bucket + buckets;
    uint32_t last = 0;
    for (uint32_t b = 0; b < buckets; ++b) last = std::max(last, bucket[b]);
    if (last < first) return first;
    while ((chain[last - first] & 1U) == 0) ++last;  // the chain's last entry ends in 1
    return last + 1;
}

// The protection of the loaded segment that holds p, from the program headers.
int protection_at(const link_map *map, uintptr_t p) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a shared object's ELF header is at its base
    const auto *header = reinterpret_cast<const ElfW(Ehdr) *>(map->l_addr);
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0) return PROT_READ;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the program headers it locates
    const auto *phdr = reinterpret_cast<const ElfW(Phdr) *>(map->l_addr + header->e_phoff);
    for (size_t i = 0; i < header->e_phnum; ++i) {
        const ElfW(Phdr) &h = phdr[i];
        const uintptr_t start = map->l_addr + h.p_vaddr;
        if (h.p_type != PT_LOAD || p < start || p >= start + h.p_memsz) continue;
        return ((h.p_flags & PF_R) != 0 ? PROT_READ : 0) |
               ((h.p_flags & PF_W) != 0 ? PROT_WRITE : 0) |
               ((h.p_flags & PF_X) != 0 ? PROT_EXEC : 0);
    }
    return PROT_READ;
}

// Points each traced export's symbol at its wrapper. The table lies in a
// read-only segment of the library's private mapping: it is made writable
// for the moment it takes, before anything can look an export up.
void divert(const link_map *map, const Dynamic &d) {
    const size_t count = symbol_count(d);
    if (d.symtab == nullptr || d.strtab == nullptr || count == 0) return;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<uintptr_t>(d.symtab) / page * page;
    const auto to = reinterpret_cast<uintptr_t>(d.symtab + count);
    const int protection = protection_at(map, from);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): page addresses
    void *pages = reinterpret_cast<void *>(from);
    if (mprotect(pages, to - from, protection | PROT_WRITE) != 0) {
        static constexpr std::string_view kWhy =
            "marlit trace: the library's symbol table cannot be made writable; not traced\n";
        if (write(g_options.fd, kWhy.data(), kWhy.size()) < 0) return;
        return;
    }
    if (g_options.shared != nullptr) protocol::counter_add(&g_options.shared->libraries, 1);
    for (size_t i = 1; i < count; ++i) {
        ElfW(Sym) &sym = d.symtab[i];
        if (sym.st_shndx == SHN_UNDEF || (sym.st_info & 0xFU) != STT_FUNC) continue;
        const uintptr_t real = map->l_addr + sym.st_value;
        const uintptr_t target = bind(d.strtab + sym.st_name, real);
        if (target != real) sym.st_value = target - map->l_addr;
    }
    (void)mprotect(pages, to - from, protection);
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
    namespace protocol = marlit::trace::protocol;
    if (version < 1) return 0;
    const unsigned int agreed = std::min(version, LAV_CURRENT + 0U);
    const char *fd = variable(protocol::kFd);
    uint32_t n = 2;
    if (fd != nullptr && !number(fd, &n)) n = UINT32_MAX;
    uint32_t length = 0;
    if (number(variable(protocol::kStrlen), &length) && length > 0) g_options.strlen = length;
    if (const char *format = variable(protocol::kFormat)) {
        if (std::strcmp(format, protocol::kJson) == 0) g_options.format = Format::kJson;
        if (std::strcmp(format, protocol::kSummary) == 0) g_options.format = Format::kSummary;
    }
    if (const char *iso = variable(protocol::kIso)) g_options.iso = std::strcmp(iso, "1") == 0;
    select_exports(variable(protocol::kOnly));
    uint32_t shared_fd = UINT32_MAX;
    const bool shared = number(variable(protocol::kShared), &shared_fd) && shared_fd <= INT32_MAX;
    // Started by marlit trace: the variables were the tool's, not the program's.
    if (fd != nullptr) clean_environment(variable(protocol::kAuditKeep));
    if (shared) {
        // The counters stay mapped; the program keeps no descriptor of them.
        const int at = static_cast<int>(shared_fd);
        void *m =
            mmap(nullptr, sizeof(protocol::Shared), PROT_READ | PROT_WRITE, MAP_SHARED, at, 0);
        close(at);
        if (m != MAP_FAILED && static_cast<protocol::Shared *>(m)->magic == protocol::kMagic) {
            g_options.shared = static_cast<protocol::Shared *>(m);
            protocol::counter_add(&g_options.shared->modules, 1);
        }
    }
    const int out = n <= INT32_MAX ? static_cast<int>(n) : -1;
    if (out < 0 || fcntl(out, F_GETFD) == -1) return agreed;
    // The descriptor is the module's own from here on: a program that
    // closes or replaces its standard error still has its trace.
    g_options.fd = own_fd(out);
    if (g_options.format != Format::kSummary) watch_faults();
    return agreed;
}

// The audit interface fixes these signatures, const or not.
// NOLINTBEGIN(readability-non-const-parameter)
[[gnu::visibility("default")]] unsigned int la_objopen(link_map *map, Lmid_t /*lmid*/,
                                                       uintptr_t *cookie) {
    using namespace marlit::trace;
    if (g_options.fd < 0) return 0;
    const Dynamic d = dynamic_of(map);
    uintptr_t none = 0;
    if (d.soname != nullptr && d.soname == kSoname &&
        g_library.compare_exchange_strong(none, reinterpret_cast<uintptr_t>(map))) {
        *cookie = reinterpret_cast<uintptr_t>(map);
        divert(map, d);
    }
    // No binding needs reporting: the symbol table already gives the wrappers.
    return 0;
}

[[gnu::visibility("default")]] unsigned int la_objclose(uintptr_t *cookie) {
    uintptr_t map = *cookie;
    // Unloaded: a later load of the library is traced afresh.
    marlit::trace::g_library.compare_exchange_strong(map, 0);
    return 0;
}
// NOLINTEND(readability-non-const-parameter)

}  // extern "C"

namespace {

// Runs when the program ends by exit, after its own atexit handlers: the
// calls still open on the thread that called exit (from inside a
// comparison, say) never return.
[[gnu::destructor]] void at_exit() { marlit::trace::abandon_all(nullptr); }

}  // namespace
