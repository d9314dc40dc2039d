// The two settings the Linux host takes from the process environment,
// MARLIT_REGISTRY and MARLIT_CODEPAGE, read with secure_getenv (so a
// set-user-ID program never takes them from its caller) and read at every
// call, without scanning the whole environment each time.
//
// Each setting remembers where its scan found it: the environment array, the
// index of the entry and the entry's pointer, or, when there was none, the
// number of entries and the last one. setenv, putenv, unsetenv and clearenv
// change one of those (a new or replaced variable is a new pointer, removing
// one moves the entries after it, a larger array may move), so a call that
// finds them all as they were answers from the entry itself, whose text is
// read afresh: an entry rewritten where it lies is seen too.
//
// Several threads may scan at once; each field is an atomic of its own, and a
// mix of two scans' fields still has to match the live environment to be used.
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "host/linux/linux.h"

namespace marlit::host {

namespace {

struct Seen {
    std::atomic<char **> environment;
    std::atomic<size_t> at;           // the entry's index; with none, the count of entries
    std::atomic<const char *> entry;  // "NAME=value", or null
    std::atomic<const char *> last;   // with no entry: the last entry, or null
};

// Both names, with their '=', take 16 bytes.
constexpr size_t kNameLength = 16;
constexpr std::array<const char *, 2> kNames = {"MARLIT_REGISTRY=", "MARLIT_CODEPAGE="};

// Zero at load: no scan made yet.
std::array<Seen, kNames.size()> g_seen;

const char *scan(char **environment, const char *name, Seen &seen) {
    std::array<char, kNameLength> bare{};  // the name without its '='
    std::memcpy(bare.data(), name, kNameLength - 1);
    const char *value = ::secure_getenv(bare.data());
    size_t i = 0;
    while (environment[i] != nullptr &&
           (value == nullptr || environment[i] + kNameLength != value)) {
        ++i;
    }
    // A value found elsewhere than in this array (it changed meanwhile) is
    // used once and not remembered.
    if (value != nullptr && environment[i] == nullptr) return value;
    seen.at.store(i, std::memory_order_relaxed);
    seen.entry.store(value != nullptr ? environment[i] : nullptr, std::memory_order_relaxed);
    seen.last.store(value == nullptr && i > 0 ? environment[i - 1] : nullptr,
                    std::memory_order_relaxed);
    seen.environment.store(environment, std::memory_order_relaxed);
    return value;
}

}  // namespace

const char *setting(Setting which) {
    const auto index = static_cast<size_t>(which);
    const char *name = kNames[index];
    Seen &seen = g_seen[index];
    char **environment = environ;
    if (environment == nullptr) return nullptr;
    if (seen.environment.load(std::memory_order_relaxed) == environment) {
        const size_t at = seen.at.load(std::memory_order_relaxed);
        const char *entry = seen.entry.load(std::memory_order_relaxed);
        if (entry != nullptr) {
            // The entry held the whole name when it was found, so its bytes
            // may all be compared.
            if (environment[at] == entry && std::memcmp(entry, name, kNameLength) == 0) {
                return entry + kNameLength;
            }
        } else if (environment[at] == nullptr &&
                   (at == 0 || environment[at - 1] == seen.last.load(std::memory_order_relaxed))) {
            return nullptr;
        }
    }
    return scan(environment, name, seen);
}

}  // namespace marlit::host
