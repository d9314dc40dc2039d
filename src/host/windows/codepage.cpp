#include "host/windows/win32.h"

// The conversions are the system's own, with its real default code page.
// When that code page is UTF-8, the API refuses the flags that only single-
// and double-byte code pages know (precomposed forms, best fit); they mean
// nothing for UTF-8, so they are dropped rather than failing every call.
namespace marlit::os {

namespace {

bool is_utf8(uint32_t code_page) {
    return code_page == CP_UTF8 || (code_page == CP_ACP && ::GetACP() == CP_UTF8);
}

}  // namespace

int32_t MultiByteToWideChar(uint32_t code_page, uint32_t flags, const char *text, int32_t length,
                            uint16_t *wide, int32_t wide_units) {
    if (is_utf8(code_page)) flags &= ~MB_PRECOMPOSED;
    return ::MultiByteToWideChar(code_page, flags, text, length, host::wide(wide), wide_units);
}

int32_t WideCharToMultiByte(uint32_t code_page, uint32_t flags, const uint16_t *wide,
                            int32_t length, char *text, int32_t text_bytes,
                            const char *default_char, BOOL *used_default) {
    if (is_utf8(code_page)) flags &= ~WC_NO_BEST_FIT_CHARS;
    return ::WideCharToMultiByte(code_page, flags, host::wide(wide), length, text, text_bytes,
                                 default_char, used_default);
}

}  // namespace marlit::os
