#include <cstdarg>

#include "diag/diag.h"

namespace marlit {

std::array<DebugFile, kDebugFileSlots> debug_files;

int32_t dbg_findslot_(const char *name) {
    for (size_t i = 0; i < kDebugFileSlots; ++i) {
        const char *slot_name = debug_files[i].name;
        if (slot_name != nullptr && cstdlib_strcmp(slot_name, name) == 0) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

}  // namespace marlit

namespace {

using marlit::debug_files;
using marlit::DebugFile;

// Serialises the operations, so that two opens cannot take one slot and a
// close cannot free a slot under a write. Never held across the caller's code.
marlit::os::Lock g_lock;

// Indexed by the binary and append bits of the flags.
constexpr std::array<const char *, 4> kOpenModes = {"w", "wb", "a", "ab"};

bool is_valid_name(const char *name) { return name != nullptr && cstdlib_strlen(name) > 0; }

// The slot where `name` is open, or null.
DebugFile *open_file(const char *name) {
    const int32_t slot = marlit::dbg_findslot_(name);
    return slot < 0 ? nullptr : &debug_files[static_cast<size_t>(slot)];
}

bool is_binary(const DebugFile &file) { return (file.flags & marlit::kDebugFileBinary) != 0; }

}  // namespace

int32_t dbg_fopen_(uintptr_t /*unused1*/, uintptr_t /*unused2*/, uintptr_t /*unused3*/,
                   const char *name, uint32_t flags) {
    marlit::os::LockGuard guard(g_lock);
    if (!is_valid_name(name)) {
        return 0;
    }
    DebugFile *free_slot = nullptr;
    for (DebugFile &file : debug_files) {
        if (file.name == nullptr) {
            free_slot = &file;
            break;
        }
    }
    if (marlit::dbg_findslot_(name) >= 0 || free_slot == nullptr) {
        return 0;
    }
    marlit::os::Stream *stream = marlit::os::fopen(name, kOpenModes[flags & 3U]);
    if (stream == nullptr) {
        return 0;
    }
    free_slot->stream = stream;
    free_slot->flags = flags;
    free_slot->name = name;
    return 1;
}

int32_t dbg_fclose_(uintptr_t /*unused1*/, uintptr_t /*unused2*/, uintptr_t /*unused3*/,
                    const char *name) {
    marlit::os::LockGuard guard(g_lock);
    if (!is_valid_name(name)) {
        return 0;
    }
    DebugFile *file = open_file(name);
    if (file == nullptr) {
        return 0;
    }
    // The slot is free whatever the close reports: the stream is finished either way.
    marlit::os::Stream *stream = file->stream;
    *file = DebugFile{};
    return marlit::os::fclose(stream) == 0 ? 1 : 0;
}

int32_t dbg_fputs_(uintptr_t /*unused1*/, uintptr_t /*unused2*/, uintptr_t /*unused3*/,
                   const char *name, const char *text) {
    marlit::os::LockGuard guard(g_lock);
    if (text == nullptr || !is_valid_name(name)) {
        return 0;
    }
    const DebugFile *file = open_file(name);
    if (file == nullptr || is_binary(*file)) {
        return 0;
    }
    return marlit::fputs_result(marlit::os::fputs(text, file->stream), text);
}

int32_t dbg_fprintf_(uintptr_t /*unused1*/, uintptr_t /*unused2*/, uintptr_t /*unused3*/,
                     const char *name, const char *format, ...) {
    marlit::os::LockGuard guard(g_lock);
    if (!is_valid_name(name)) {
        return 0;
    }
    const DebugFile *file = open_file(name);
    // A null format would crash the platform's formatter; it writes nothing instead.
    if (file == nullptr || is_binary(*file) || format == nullptr) {
        return 0;
    }
    va_list args;
    va_start(args, format);
    const int32_t written = marlit::os::vfprintf(file->stream, format, args);
    va_end(args);
    return marlit::count_result(written);
}

int32_t dbg_binwrite_(uintptr_t /*unused1*/, uintptr_t /*unused2*/, uintptr_t /*unused3*/,
                      const char *name, const void *data, int32_t count) {
    marlit::os::LockGuard guard(g_lock);
    if (!is_valid_name(name) || count < 0) {
        return 0;
    }
    const DebugFile *file = open_file(name);
    if (file == nullptr || !is_binary(*file)) {
        return 0;
    }
    // Null data with bytes to write is refused rather than handed on; with
    // count 0 there is nothing to read and the write goes through.
    if (data == nullptr && count > 0) {
        return 0;
    }
    const uint32_t written =
        marlit::os::fwrite(data, 1U, static_cast<uint32_t>(count), file->stream);
    return marlit::count_result(static_cast<int32_t>(written));
}
