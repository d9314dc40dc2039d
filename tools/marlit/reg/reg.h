// `marlit reg`: the environment key of a registry file, read through the
// registry format component exactly as the library's store reads it
// (file.cpp), checked (check.cpp), listed (list.cpp) and edited (edit.cpp,
// set.cpp) one value at a time, keeping every other byte of the file.
#ifndef MARLIT_TOOL_REG_REG_H
#define MARLIT_TOOL_REG_REG_H

#include "marlit.h"

namespace marlit::tool::reg {

// One value of the environment key.
struct Value {
    std::u16string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

// A registry file, read whole and found well-formed.
struct File {
    std::string bytes;
    os::Ownership ownership;
    // The environment key's values, each once with its last data, in the
    // order of their first appearance: what getenv would see.
    std::vector<Value> values;
};

// Reads and validates the file at `path`, gathering the environment key's
// values when asked; nullopt when there is no such file. A malformed file is
// an error at its FILE:LINE:COLUMN.
Result<std::optional<File>> read(const std::string &path, bool values);
// The same, for a file that must be there.
Result<File> load(const std::string &path);

// Whether two names are one to the store: equal once folded.
bool same_name(std::u16string_view a, std::u16string_view b);
// A name or text as UTF-8, or its wide form L"..." when it has none.
std::string to_utf8(std::u16string_view units);
// The data of a value as `reg list` shows it: "text", 3 (0x3), hex:01,02.
std::string show(const Value &v);

// Gives `name` the string `value` in the file at `path`, or removes it when
// `value` is null, keeping every other line byte for byte (edit.cpp).
Result<> edit(const std::string &path, const std::string &name, const std::string *value);

}  // namespace marlit::tool::reg

#endif  // MARLIT_TOOL_REG_REG_H
