// The registry on Linux: a read-only store kept in one text file in the
// registry editor's export format (docs/registry.md). The file is read again
// by every open and query, so an edit shows at the next call. Its path is
// $MARLIT_REGISTRY, else <sysconfdir>/marlit/registry.reg; the variable is
// read with secure_getenv, so a set-user-ID program never takes it from its
// caller. A missing, unreadable, oversized or malformed file holds no keys.
//
// Open keys live in a small table of static slots. Like the environment
// buffers they are unguarded: callers serialise registry calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "host/host.h"
#include "host/linux/linux.h"

#ifndef MARLIT_SYSCONFDIR
#error "MARLIT_SYSCONFDIR must name the installed system configuration directory"
#endif

namespace marlit::os {

namespace {

using host::Root;

constexpr LONG ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
// Read access, with the WOW64 view bits, which mean nothing here.
constexpr uint32_t kReadAccess = KEY_READ | 0x0300U;

constexpr uint32_t kMaxOpenKeys = 8;
constexpr HKEY kFirstHandle = 0x100;  // handles are kFirstHandle + slot

struct OpenKey {
    bool used;
    Root root;
    uint32_t units;
    uint16_t path[host::kMaxKeyPath];
};

OpenKey g_keys[kMaxOpenKeys];
uint8_t g_file[host::kMaxRegistryFile];

// Simple case folding of ASCII, Latin-1, Latin Extended-A, Greek and basic
// Cyrillic; other characters match only themselves.
uint32_t fold(uint32_t u) {
    if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7)) return u + 0x20;
    if (u >= 0x100 && u <= 0x17F) {
        if (u == 0x130 || u == 0x131 || u == 0x138 || u == 0x149 || u == 0x17F) return u;
        if (u == 0x178) return 0xFF;
        const bool odd_upper = (u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E);
        const bool upper = odd_upper ? (u & 1U) != 0 : (u & 1U) == 0;
        return upper ? u + 1 : u;
    }
    if (u >= 0x391 && u <= 0x3AB && u != 0x3A2) return u + 0x20;
    if (u == 0x3C2) return 0x3C3;  // final sigma and sigma are one letter
    if (u == 0x386) return 0x3AC;
    if (u >= 0x388 && u <= 0x38A) return u + 37;
    if (u == 0x38C) return 0x3CC;
    if (u == 0x38E || u == 0x38F) return u + 63;
    if (u >= 0x410 && u <= 0x42F) return u + 0x20;
    if (u >= 0x400 && u <= 0x40F) return u + 0x50;
    return u;
}

bool same_caseless(const uint16_t *a, uint32_t a_units, const uint16_t *b, uint32_t b_units) {
    if (a_units != b_units) return false;
    for (uint32_t i = 0; i < a_units; ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// Length of a terminated wide string, or limit + 1 when it is longer.
uint32_t bounded_length(const uint16_t *s, uint32_t limit) {
    uint32_t n = 0;
    while (n <= limit && s[n] != 0) ++n;
    return n;
}

const char *registry_path() {
    const char *path = ::secure_getenv("MARLIT_REGISTRY");
    return path != nullptr && path[0] != '\0' ? path : MARLIT_SYSCONFDIR "/marlit/registry.reg";
}

// Reads the whole registry file into g_file; its size, or -1 when it is
// missing, unreadable, not a regular file or larger than the buffer.
int64_t read_registry() {
    const int fd = ::open(registry_path(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    int64_t total = 0;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > static_cast<off_t>(sizeof g_file)) {
        total = -1;
    }
    while (total >= 0) {
        const auto at = static_cast<size_t>(total);
        uint8_t extra = 0;
        // A full buffer takes one more read to see whether the file grew.
        const ssize_t n = at < sizeof g_file ? ::read(fd, g_file + at, sizeof g_file - at)
                                             : ::read(fd, &extra, 1);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        total = n < 0 || at == sizeof g_file ? -1 : total + n;
    }
    (void)::close(fd);
    return total;
}

// The root and path of a predefined or open key.
bool resolve(HKEY key, Root *root, const uint16_t **path, uint32_t *units) {
    *path = nullptr;
    *units = 0;
    switch (key) {
        case 0x80000000U:
            *root = Root::kClassesRoot;
            return true;
        case 0x80000001U:
            *root = Root::kCurrentUser;
            return true;
        case HKEY_LOCAL_MACHINE:
            *root = Root::kLocalMachine;
            return true;
        case 0x80000003U:
            *root = Root::kUsers;
            return true;
        case 0x80000005U:
            *root = Root::kCurrentConfig;
            return true;
        default:
            break;
    }
    if (key < kFirstHandle || key - kFirstHandle >= kMaxOpenKeys) return false;
    const OpenKey &open = g_keys[key - kFirstHandle];
    if (!open.used) return false;
    *root = open.root;
    *path = open.path;
    *units = open.units;
    return true;
}

// A parse of the file for one key: does it exist, and (for a query) the
// data of one of its values.
struct Search {
    Root root;
    const uint16_t *path;
    uint32_t units;
    const uint16_t *name;
    uint32_t name_units;
    uint8_t *dest;
    uint32_t capacity;
    bool key_found;
    bool value_found;
    uint32_t type;
    uint32_t size;
};

bool on_key(void *context, Root root, const uint16_t *path, uint32_t units) {
    auto &s = *static_cast<Search *>(context);
    if (root != s.root) return false;
    const bool exact = same_caseless(path, units, s.path, s.units);
    // A section for a subkey implies every key above it.
    const bool below = s.units == 0 || (units > s.units && path[s.units] == '\\' &&
                                        same_caseless(path, s.units, s.path, s.units));
    s.key_found = s.key_found || exact || below;
    return exact;
}

uint8_t *on_value_start(void *context, const uint16_t *name, uint32_t units, uint32_t *capacity) {
    auto &s = *static_cast<Search *>(context);
    if (!same_caseless(name, units, s.name, s.name_units)) return nullptr;
    // A query for the size alone still needs somewhere to point.
    static uint8_t nowhere;
    *capacity = s.dest != nullptr ? s.capacity : 0;
    return s.dest != nullptr ? s.dest : &nowhere;
}

void on_value_end(void *context, uint32_t type, uint32_t size) {
    auto &s = *static_cast<Search *>(context);
    s.value_found = true;  // a later definition of the value replaces this one
    s.type = type;
    s.size = size;
}

bool search(Search &s) {
    const int64_t size = read_registry();
    if (size < 0) return false;
    const host::RegistryVisitor visitor{&s, on_key, on_value_start, on_value_end};
    return host::parse_registry(g_file, static_cast<size_t>(size), &visitor).ok;
}

}  // namespace

LONG RegOpenKeyExW(HKEY key, const uint16_t *path, uint32_t /*options*/, uint32_t access,
                   HKEY *result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    Search s{};
    const uint16_t *base = nullptr;
    uint32_t base_units = 0;
    if (!resolve(key, &s.root, &base, &base_units)) return ERROR_INVALID_HANDLE;
    if ((access & ~kReadAccess) != 0) return ERROR_ACCESS_DENIED;

    uint16_t full[host::kMaxKeyPath];
    const uint32_t sub_units = path != nullptr ? bounded_length(path, host::kMaxKeyPath) : 0;
    const uint32_t joint = base_units > 0 && sub_units > 0 ? 1 : 0;
    // No longer path can be in the file.
    if (base_units + joint + sub_units > host::kMaxKeyPath) return ERROR_FILE_NOT_FOUND;
    for (uint32_t i = 0; i < base_units; ++i) full[i] = base[i];
    if (joint != 0) full[base_units] = '\\';
    for (uint32_t i = 0; i < sub_units; ++i) full[base_units + joint + i] = path[i];
    s.path = full;
    s.units = base_units + joint + sub_units;

    uint32_t slot = 0;
    while (slot < kMaxOpenKeys && g_keys[slot].used) ++slot;
    if (slot == kMaxOpenKeys) return ERROR_TOO_MANY_OPEN_FILES;
    s.key_found = s.units == 0;  // a root exists in any readable file
    if (!search(s) || !s.key_found) return ERROR_FILE_NOT_FOUND;

    OpenKey &open = g_keys[slot];
    open.used = true;
    open.root = s.root;
    open.units = s.units;
    for (uint32_t i = 0; i < s.units; ++i) open.path[i] = full[i];
    *result = kFirstHandle + slot;
    return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, const uint16_t *name, uint32_t *reserved, uint32_t *type,
                      uint8_t *data, uint32_t *size) {
    if (reserved != nullptr || (data != nullptr && size == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    Search s{};
    if (!resolve(key, &s.root, &s.path, &s.units)) return ERROR_INVALID_HANDLE;
    const uint16_t empty = 0;
    s.name = name != nullptr ? name : &empty;
    s.name_units = bounded_length(s.name, host::kMaxValueName);
    if (s.name_units > host::kMaxValueName) return ERROR_FILE_NOT_FOUND;
    s.dest = data;
    s.capacity = data != nullptr ? *size : 0;
    if (!search(s) || !s.value_found) return ERROR_FILE_NOT_FOUND;

    if (type != nullptr) *type = s.type;
    if (size == nullptr) return ERROR_SUCCESS;
    const bool fits = data == nullptr || s.size <= *size;
    *size = s.size;
    return fits ? ERROR_SUCCESS : ERROR_MORE_DATA;
}

LONG RegCloseKey(HKEY key) {
    Root root{};
    const uint16_t *path = nullptr;
    uint32_t units = 0;
    if (!resolve(key, &root, &path, &units)) return ERROR_INVALID_HANDLE;
    if (key >= kFirstHandle && key - kFirstHandle < kMaxOpenKeys) {
        g_keys[key - kFirstHandle].used = false;
    }
    return ERROR_SUCCESS;
}

}  // namespace marlit::os
