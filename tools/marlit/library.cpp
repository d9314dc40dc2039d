// What the library itself answers, for the commands that tell a user why
// getenv says what it says: the type a value has in the registry the
// library reads, what getenv would answer from a file just written, and
// the library's own file and version.
// Where the library can be pointed at a file (the shared library reads
// MARLIT_REGISTRY) it is asked; the DLL reads only the system's registry,
// so there the answer is worked out from the file as the store reads it.
#include <cstdlib>

#include "marlit.h"
#include "marlit_platform.h"
#include "os.h"
#include "reg/reg.h"

namespace marlit::tool {

namespace {

#ifdef _WIN32
// The library's limits: a value's data fills at most its 2048-byte buffer,
// and the narrow text at most 1023 bytes of its result buffer.
constexpr size_t kValueBytes = 2048;
constexpr size_t kTextBytes = 1023;
#endif

}  // namespace

Result<std::optional<uint32_t>> stored_type(const std::string &name) {
    // The name as the library reads it: in its code page.
    const std::u16string units = utf8_to_utf16(os::library_text_to_utf8(name)).value_or(u"");
    const reg::KeyName key = reg::environment_key();
    if (os::has_system_registry()) return os::registry_type(key.path, units);
    Result<std::optional<reg::File>> file = reg::read(os::registry(), reg::only(key));
    if (!file) return file.error();
    if (!*file) return std::optional<uint32_t>();
    const std::optional<reg::Value> v = reg::value_named((*file)->find(key), units);
    return v ? std::optional<uint32_t>(v->type) : std::optional<uint32_t>();
}

#ifdef _WIN32
const char *library_answer(const std::string &file, const std::string &name) {
    static std::string answer;
    const reg::KeyName key = reg::environment_key();
    const Result<std::optional<reg::File>> read = reg::read(file, reg::only(key));
    const Result<std::u16string> units = utf8_to_utf16(name);
    if (!read || !*read || !units) return nullptr;
    const std::optional<reg::Value> v = reg::value_named((*read)->find(key), *units);
    if (!v || v->type != kString || v->data.size() > kValueBytes) return nullptr;
    std::u16string text;
    for (size_t i = 0; i + 1 < v->data.size(); i += 2) {
        const auto unit = static_cast<char16_t>(v->data[i] | (v->data[i + 1] << 8U));
        if (unit == 0) break;
        text.push_back(unit);
    }
    const Result<std::string> utf8 = utf16_to_utf8(text);
    if (!utf8 || os::library_text_from_utf8(*utf8).size() > kTextBytes) return nullptr;
    answer = *utf8;
    return answer.c_str();
}
#else
const char *library_answer(const std::string &file, const std::string &name) {
    os::set_variable("MARLIT_REGISTRY", file.c_str());
    os::set_variable("MARLIT_CODEPAGE", "65001");
    return ::getenv(name.c_str());
}
#endif

Result<std::string> library_file() {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): any address of the library
    std::string file = os::module_file(reinterpret_cast<const void *>(&QK_itoa));
    if (file.empty()) return Error{kMissing, "the system does not say which file the library is"};
    return file;
}

Result<std::string> library_version() {
    const Result<std::string> file = library_file();
    if (!file) return file.error();
#ifdef _WIN32
    // The DLL's version resource carries it: 3.4.0.0.
    std::string version = os::file_version(*file);
#else
    // The file's own name carries it: libmarlit_platform.so.3.4.0.
    const size_t so = file->rfind(".so.");
    std::string version = so == std::string::npos ? "" : file->substr(so + 4);
#endif
    if (version.empty()) return Error{kMissing, *file + " carries no version"};
    return version;
}

}  // namespace marlit::tool
