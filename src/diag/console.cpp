#include <cstdarg>

#include "diag/diag.h"

namespace {

constexpr int32_t kStandardOutput = 1;

}  // namespace

int32_t dbg_puts_(uintptr_t /*unused1*/, uintptr_t /*unused2*/, uintptr_t /*unused3*/,
                  const char *text) {
    if (text == nullptr) {
        return 0;
    }
    marlit::os::Stream *out = marlit::os::_getstdfilex(kStandardOutput);
    return marlit::fputs_result(marlit::os::fputs(text, out), text);
}

int32_t dbg_printf_(uintptr_t /*unused1*/, uintptr_t /*unused2*/, uintptr_t /*unused3*/,
                    const char *format, ...) {
    // A null format would crash the platform's formatter; it writes nothing instead.
    if (format == nullptr) {
        return 0;
    }
    va_list args;
    va_start(args, format);
    const int32_t written = marlit::os::vprintf(format, args);
    va_end(args);
    return marlit::count_result(written);
}
