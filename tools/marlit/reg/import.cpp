// `marlit reg import`: the values of another registry file merged into the
// file the library reads, in one replacement, or on Windows into the
// system's registry.
#include <array>

#include "reg.h"

namespace marlit::tool::reg {

namespace {

// Every key is checked before any is changed. The system's registry takes
// one value at a time: the first that fails stops the rest.
Result<> into_system(const File &source) {
    std::vector<std::u16string> paths;
    for (const Key &k : source.keys) {
        Result<std::u16string> path = system_path(k.name);
        if (!path) return path.error();
        paths.push_back(std::move(*path));
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        std::vector<os::RegistryValue> values;
        for (Value &v : values_of(&source.keys[i])) {
            values.push_back({std::move(v.name), v.type, std::move(v.data)});
        }
        if (Result<> r = os::set_registry_values(paths[i], values); !r) return r;
    }
    return {};
}

Result<> run_import(const Invocation &inv) {
    const std::string in(inv.operands[0]);
    // IN is read whole first: a malformed one changes nothing.
    const Result<File> source = load(in, everything());
    if (!source) return source.error();
    if (uses_system_registry(inv, 1)) {
        return into_system(*source);
    }
    Wanted keys;
    for (const Key &k : source->keys) keys.keys.push_back(k.name);
    const Change change = [&source](const File & /*file*/, Edit &edit) -> Result<> {
        for (const Key &k : source->keys) {
            edit.add_key(k.name);
            for (const Value &v : values_of(&k)) edit.set(k.name, v);
        }
        return {};
    };
    return edit(file_operand(inv, 1), keys, true, change);
}

constexpr auto kExamples = std::to_array<Example>({
    {"reg import environment.reg", "its values, with their types, where the library reads them"},
});

}  // namespace

}  // namespace marlit::tool::reg

namespace marlit::tool {

const Command reg_import_command{
    .name = "reg import",
    .run = reg::run_import,
    .summary = "merge the values of another registry file",
    .operands = "IN [FILE]",
    .help =
        "Sets every value of IN, a registry file such as reg export or the Windows\n"
        "registry editor writes, with its type, in the same key of FILE, as reg set\n"
        "would set it; keys FILE does not have are added at its end. IN is checked\n"
        "first, and FILE is replaced once, in one rename, with all of IN's values or\n"
        "none.\n"
        "\n"
        "On Windows, without FILE, the values are set in the system's registry, as\n"
        "reg.exe import sets them: IN's keys must be under HKEY_LOCAL_MACHINE, and\n"
        "are made where missing, in the registry view of the tool's width, which is\n"
        "the one the library reads. IN is checked first; then the values are set one\n"
        "by one, and the first that fails stops the rest.",
    .examples = reg::kExamples,
    .completes = "file file",
    .names_registry = true,
};

}  // namespace marlit::tool
