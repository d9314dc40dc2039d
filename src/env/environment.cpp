#include <array>

#include "host/host.h"
#include "marlit_platform.h"
#include "regfile.h"

// The C library declares its getenv's argument never null; with that
// declaration in sight the compiler may drop our null check below. No header
// here may bring it in, directly or through another.
#if defined(_STDLIB_H) || defined(_GLIBCXX_CSTDLIB) || defined(_GLIBCXX_STDLIB_H)
#error "the environment lookup must not see <stdlib.h>"
#endif

namespace {

using marlit::os::CP_ACP;

constexpr uint32_t kNameUnits = marlit::regfile::kGetenvNameUnits;
constexpr uint32_t kValueBytes = marlit::regfile::kGetenvValueBytes;
constexpr uint32_t kValueUnits = kValueBytes / 2;
constexpr int32_t kResultBytes = marlit::regfile::kGetenvResultBytes;

template <size_t N>
struct WideText {
    uint16_t units[N];
};

template <size_t N>
constexpr WideText<N> wide(const char16_t (&text)[N]) {
    WideText<N> w{};
    for (size_t i = 0; i < N; ++i) w.units[i] = text[i];
    return w;
}

constexpr auto kEnvironmentKey = wide(u"SOFTWARE\\Quorlane\\Environment");

// All zero at load and never initialised by code. Each lookup reads its value
// into a buffer of its own, without a lock, so that one reading and parsing a
// changed registry file holds up no other; the lock only keeps two lookups
// from filling the shared result buffer at once. Its last byte is never
// anything but the terminator.
std::array<char, kResultBytes> g_result;
marlit::os::Lock g_lock;

// The value `name` of the environment key, into `value`, when it is a string
// value: with the data's size in units in *units; else false.
bool registry_lookup(const uint16_t *name, std::array<uint16_t, kValueUnits> &value,
                     uint32_t *units) {
    namespace os = marlit::os;
    value[0] = 0;
    os::HKEY key = 0;
    if (os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, kEnvironmentKey.units, 0, os::KEY_READ, &key) !=
        os::ERROR_SUCCESS) {
        return false;
    }
    uint32_t type = 0;
    uint32_t size = kValueBytes;
    const os::LONG queried = os::RegQueryValueExW(key, name, nullptr, &type,
                                                  reinterpret_cast<uint8_t *>(value.data()), &size);
    (void)os::RegCloseKey(key);
    if (queried != os::ERROR_SUCCESS || type != os::REG_SZ) return false;
    *units = (size < kValueBytes ? size : kValueBytes) / 2;
    return true;
}

}  // namespace

// A name must end within the name buffer, and the narrow text within the
// result buffer, else the lookup misses and the result buffer keeps its
// text. A value stored without a terminator ends at its stored size.
char *getenv(const char *name) MARLIT_GETENV_NOEXCEPT {
    namespace os = marlit::os;
    if (name == nullptr) return nullptr;
    std::array<uint16_t, kNameUnits> wide_name;
    const int32_t name_units =
        os::MultiByteToWideChar(CP_ACP, os::MB_PRECOMPOSED, name, -1, wide_name.data(), kNameUnits);
    if (name_units <= 0 || name_units > static_cast<int32_t>(kNameUnits) ||
        wide_name[static_cast<size_t>(name_units - 1)] != 0) {
        return nullptr;
    }
    std::array<uint16_t, kValueUnits> value;
    uint32_t stored = 0;
    if (!registry_lookup(wide_name.data(), value, &stored)) return nullptr;

    // The cleared first unit ends a value stored with no data at all. Most
    // values end with their terminator; any other is searched for one.
    const uint32_t limit = stored > 0 ? stored : 1;
    uint32_t end = 0;
    if (value[limit - 1] != 0) {
        while (end < limit && value[end] != 0) ++end;
    }
    const int32_t length = end < limit ? -1 : static_cast<int32_t>(end);
    const int32_t room = length == -1 ? kResultBytes : kResultBytes - 1;

    os::LockGuard guard(g_lock);
    // Text that could be too long for the result buffer is measured first, so
    // that it leaves the buffer as it was; no code page needs more than three
    // bytes for a unit.
    if (3 * static_cast<int32_t>(limit) + 1 > room) {
        const int32_t needed = os::WideCharToMultiByte(
            CP_ACP, os::WC_NO_BEST_FIT_CHARS, value.data(), length, nullptr, 0, nullptr, nullptr);
        if (needed <= 0 || needed > room) return nullptr;
    }
    const int32_t written =
        os::WideCharToMultiByte(CP_ACP, os::WC_NO_BEST_FIT_CHARS, value.data(), length,
                                g_result.data(), kResultBytes, nullptr, nullptr);
    if (written <= 0 || written > room) return nullptr;
    if (length != -1) g_result[static_cast<size_t>(written)] = '\0';
    return g_result.data();
}
