// The debug-file table and what the debug-file and console operations share.
#ifndef MARLIT_DIAG_DIAG_H
#define MARLIT_DIAG_DIAG_H

#include <array>
#include <cstdint>

#include "host/host.h"
#include "marlit_platform.h"

namespace marlit {

inline constexpr size_t kDebugFileSlots = 4;

// A slot is free exactly when `name` is null, and then all of it is zero.
struct DebugFile {
    const char *name;  // the caller's pointer as passed to dbg_fopen_, not a copy
    os::Stream *stream;
    uint32_t flags;  // as given to dbg_fopen_; only the binary bit is read later
};

inline constexpr uint32_t kDebugFileBinary = 1U;
inline constexpr uint32_t kDebugFileAppend = 2U;

// Zero-filled static storage, never initialised by code.
extern std::array<DebugFile, kDebugFileSlots> debug_files;

// The first open slot (0 to 3) whose name has the same text as `name`, or -1.
int32_t dbg_findslot_(const char *name);

// The result of a text write through the platform's fputs, which may report
// success with 0 instead of a count: then the text is counted here.
inline int32_t fputs_result(int32_t written, const char *text) {
    if (written > 0) {
        return written;
    }
    return written == 0 ? static_cast<int32_t>(cstdlib_strlen(text)) : 0;
}

// A formatted or binary write counts only when the platform reports bytes.
inline int32_t count_result(int32_t written) { return written > 0 ? written : 0; }

}  // namespace marlit

#endif  // MARLIT_DIAG_DIAG_H
