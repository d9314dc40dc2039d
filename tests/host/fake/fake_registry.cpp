// The fake's registry, code-page conversion and file deletion.
#include "host/fake/fake_os.h"
#include "host/host.h"

namespace marlit::fake {

RegistryScript registry;
CodePageScript code_page;
FilesScript files;

// Stores the low byte first: "A" becomes 41 00 00 00, four bytes with the terminator, and that is
// the size a query then reports.
void RegistryScript::set_text(const std::u16string &text) {
    data.clear();
    for (const char16_t unit : text) {
        data.push_back(static_cast<uint8_t>(unit));
        data.push_back(static_cast<uint8_t>(unit >> 8U));
    }
    data.push_back(0);
    data.push_back(0);
}

namespace {

void reset_area() {
    // Assigning {} brings back the member initialisers, so open_result returns to 2 and not to 0.
    registry = {};
    code_page = {};
    files = {};
}

// The comma expression registers the reset while statics are initialised. area_resets() builds its
// list on first use, so the order in which files initialise does not matter.
const bool registered = (area_resets().push_back(&reset_area), true);

// Copies the text, so a test can still inspect it after the caller's buffer is gone. Null gives an
// empty string.
std::u16string wide_string(const uint16_t *s) {
    std::u16string out;
    if (s == nullptr) return out;
    for (size_t i = 0; s[i] != 0; ++i) out.push_back(static_cast<char16_t>(s[i]));
    return out;
}

}  // namespace

}  // namespace marlit::fake

namespace marlit::os {

LONG RegOpenKeyExW(HKEY key, const uint16_t *path, uint32_t options, uint32_t access,
                   HKEY *result) {
    auto &r = fake::registry;
    fake::calls.emplace_back("RegOpenKeyExW");
    r.opened_root = key;
    r.opened_path = fake::wide_string(path);
    r.open_options = options;
    r.open_access = access;
    // The handle is written on success only, so after a failed open the caller's variable keeps
    // its old value.
    if (r.open_result == 0) *result = r.handle;
    return r.open_result;
}

LONG RegQueryValueExW(HKEY key, const uint16_t *name, uint32_t *reserved, uint32_t *type,
                      uint8_t *data, uint32_t *size) {
    auto &r = fake::registry;
    fake::calls.emplace_back("RegQueryValueExW");
    r.queried_handle = key;
    r.queried_name = fake::wide_string(name);
    r.query_reserved = reserved;
    r.query_size = size != nullptr ? *size : 0;
    r.query_buffer = data;
    // Read before anything is copied, to record what the caller left in the buffer. A buffer that
    // is passed must therefore hold at least two readable bytes.
    r.first_unit_at_query =
        data != nullptr ? static_cast<uint16_t>(data[0] | (data[1] << 8U)) : 0xFFFF;
    if (r.query_result != 0) return r.query_result;
    if (type != nullptr) *type = r.type;
    if (size != nullptr) {
        // With 10 bytes of data and a size of 4, four bytes are copied, the size becomes 10 and
        // the result is still 0.
        for (size_t i = 0; i < r.data.size() && i < *size && data != nullptr; ++i) {
            data[i] = r.data[i];
        }
        *size = static_cast<uint32_t>(r.data.size());
    }
    return 0;
}

LONG RegCloseKey(HKEY key) {
    fake::calls.emplace_back("RegCloseKey");
    fake::registry.closed.push_back(key);
    return 0;
}

int32_t MultiByteToWideChar(uint32_t code_page, uint32_t flags, const char *text, int32_t length,
                            uint16_t *wide, int32_t wide_units) {
    fake::calls.emplace_back("MultiByteToWideChar");
    // Recorded before converting, so calls that end in 0 are kept as well.
    fake::code_page.to_wide.push_back(
        {code_page, flags, length, wide, wide_units, nullptr, nullptr});
    size_t n = 0;
    if (length == -1) {
        while (text[n] != '\0') ++n;
        // Counts the terminator: "ab" with length -1 is 3 units. An explicit length adds none.
        ++n;
    } else {
        n = static_cast<size_t>(length);
    }
    if (wide_units == 0) return static_cast<int32_t>(n);
    for (size_t i = 0; i < n; ++i) {
        // Tested before each write: "abc" with its terminator into 3 units stores a, b and c, then
        // returns 0.
        if (i == static_cast<size_t>(wide_units)) return 0;
        wide[i] = static_cast<unsigned char>(text[i]);
    }
    return static_cast<int32_t>(n);
}

int32_t WideCharToMultiByte(uint32_t code_page, uint32_t flags, const uint16_t *wide,
                            int32_t length, char *text, int32_t text_bytes,
                            const char *default_char, BOOL *used_default) {
    fake::calls.emplace_back("WideCharToMultiByte");
    fake::code_page.to_narrow.push_back(
        {code_page, flags, length, text, text_bytes, default_char, used_default});
    size_t units = 0;
    if (length == -1) {
        while (wide[units] != 0) ++units;
        ++units;
    } else {
        units = static_cast<size_t>(length);
    }
    size_t count = 0;
    for (size_t i = 0; i < units; ++i) {
        // With wide_unit_bytes at 2, an "a", one unit of 0x80 or above and the terminator take 1 +
        // 2 + 1 = 4 bytes.
        const size_t bytes = wide[i] < 0x80 ? 1 : fake::code_page.wide_unit_bytes;
        for (size_t k = 0; k < bytes; ++k, ++count) {
            // When measuring, text is never touched, but the loop header still advances count.
            if (text_bytes == 0) continue;
            if (count == static_cast<size_t>(text_bytes)) return 0;
            text[count] = wide[i] < 0x80 ? static_cast<char>(wide[i]) : '?';
        }
    }
    return static_cast<int32_t>(count);
}

BOOL DeleteFileW(const uint16_t *path) {
    fake::calls.emplace_back("DeleteFileW");
    // Keeps the pointer and not the text, so a test can tell which buffer was passed but must not
    // read it once that buffer is gone.
    fake::files.deleted.push_back(path);
    return fake::files.delete_result;
}

}  // namespace marlit::os
