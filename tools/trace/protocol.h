// What `marlit trace` and its audit module agree on: the variables that
// carry the options into the traced program, the words they hold, the
// library's soname, and the block of memory both map. Both sides include
// this header and nothing else of each other.
#ifndef MARLIT_TOOLS_TRACE_PROTOCOL_H
#define MARLIT_TOOLS_TRACE_PROTOCOL_H

#include <array>
#include <cstddef>
#include <cstdint>

#ifndef MARLIT_LIBRARY_SONAME
#error "MARLIT_LIBRARY_SONAME must name the library as the build made it"
#endif

namespace marlit::trace::protocol {

// The library whose bindings the module diverts, as the build named it.
inline constexpr char kSoname[] = MARLIT_LIBRARY_SONAME;

// ---- The variables; the module takes every one out of the environment ----

inline constexpr char kPrefix[] = "MARLIT_TRACE_";
inline constexpr char kFd[] = "MARLIT_TRACE_FD";          // where lines go
inline constexpr char kShared[] = "MARLIT_TRACE_SHARED";  // the Shared block's descriptor
inline constexpr char kStrlen[] = "MARLIT_TRACE_STRLEN";  // units of a text shown
inline constexpr char kFormat[] = "MARLIT_TRACE_FORMAT";  // one of the format words
inline constexpr char kOnly[] = "MARLIT_TRACE_ONLY";      // comma-separated export names
inline constexpr char kIso[] = "MARLIT_TRACE_ISO";        // "1": compare with ISO C
// The length LD_AUDIT had before the tool appended the module, when it had one.
inline constexpr char kAuditKeep[] = "MARLIT_TRACE_AUDIT_KEEP";

// ---- Windows: the forwarding DLL's folder ----

// The DLL reads the same variables, as NAME=VALUE lines, from this file
// beside itself, and loads the real DLL from the path that kReal names.
inline constexpr char kOptionsFile[] = "marlit_trace.options";
inline constexpr char kReal[] = "MARLIT_TRACE_REAL";
// The traced process: another that loads the DLL from that folder (a child
// the program starts from its own copy) only forwards, for the handles the
// file names are not its own.
inline constexpr char kPid[] = "MARLIT_TRACE_PID";
// The real DLL's name there: not marlit_platform.dll, which is the
// forwarding DLL's.
inline constexpr char kRealDll[] = "marlit_platform.real.dll";

// ---- The format words ----

inline constexpr char kText[] = "text";
inline constexpr char kJson[] = "json";
inline constexpr char kSummary[] = "summary";

// ---- The shared block ----

// A file of memory that the tool makes and every traced process maps: each
// thread and forked child adds to the same counters, lock-free, and the tool
// reads them once the program has ended.
inline constexpr uint64_t kMagic = 0x6d61726c69743031;  // changes with the layout
inline constexpr size_t kMaxOrdinal = 128;
using PerExport = std::array<uint64_t, kMaxOrdinal>;  // indexed by ordinal

struct Shared {
    uint64_t magic;
    uint64_t modules;    // processes in which the module started
    uint64_t libraries;  // processes in which the library was mapped and diverted
    uint64_t lost;       // lines that could not be written
    PerExport entered;   // calls begun
    PerExport calls;     // calls that returned
    PerExport ns;        // their time
    PerExport iso;       // calls whose answer ISO C gives otherwise (--iso)
};

inline void counter_add(uint64_t *counter, uint64_t n) {
#if defined(__arm__)
    // 32-bit ARM before v7 has no 64-bit atomic instructions; libgcc's
    // version goes through the kernel's helper, without a lock.
    __sync_fetch_and_add(counter, n);
#else
    __atomic_fetch_add(counter, n, __ATOMIC_RELAXED);
#endif
}

inline uint64_t counter_read(uint64_t *counter) {
#if defined(__arm__)
    return __sync_fetch_and_add(counter, 0);
#else
    return __atomic_load_n(counter, __ATOMIC_RELAXED);
#endif
}

}  // namespace marlit::trace::protocol

#endif  // MARLIT_TOOLS_TRACE_PROTOCOL_H
