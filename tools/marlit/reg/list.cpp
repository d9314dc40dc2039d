// `marlit reg list`: the values of a key with their types, each once with
// its last data, as the store sees them.
#include <algorithm>
#include <array>

#include "reg.h"

namespace marlit::tool::reg {

namespace {

// No control character, which a shell's word could not hold as typed.
bool printable_name(std::string_view name) {
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

Result<> run_list(const Invocation &inv) {
    const Result<KeyName> key = key_of(inv);
    if (!key) return key.error();
    const std::string path = file_operand(inv, 0);
    const Result<File> file = load(path, only(*key));
    if (!file) return file.error();
    const Key *found = file->find(*key);
    // A file without the environment key is one without variables; any
    // other key asked for by name should be there.
    if (found == nullptr && !is_environment_key(*key)) {
        return Error{kMissing, key_text(*key) + ": no such key in " + path};
    }
    const std::vector<StoredValue> values = values_of(found);
    if (inv.has("--names")) {
        // For the shell's completion: names a command line can carry.
        std::string names;
        for (const StoredValue &v : values) {
            const Result<std::string> name = utf16_to_utf8(v.name);
            if (name && !name->empty() && printable_name(*name)) names += *name + "\n";
        }
        print(names);
        return {};
    }
    if (inv.has("--json")) {
        print(json_values(path, *key, values));
        return {};
    }
    print_for_terminal(rows(values), "--json shows them as UTF-8");
    return {};
}

constexpr auto kOptions = std::to_array<Option>({
    kKeyOption,
    {"--json", "", "the values as JSON"},
    {"--names", "", "only the names, one a line (those a command line can carry)"},
});

constexpr auto kExamples = std::to_array<Example>({
    {"reg list", "DATA_DIR  REG_SZ  \"/var/lib/quorlane\", one value a line"},
    {"reg list --json | jq -r '.values[] | select(.type == \"REG_SZ\") | .name'",
     "the names of the variables"},
    {"reg list --key 'HKCU\\Software\\Tools' my.reg", "the values of another key of my.reg"},
});

}  // namespace

}  // namespace marlit::tool::reg

namespace marlit::tool {

const Command reg_list_command{
    .name = "reg list",
    .run = reg::run_list,
    .summary = "the values of a key with their types",
    .operands = "[FILE]",
    .options = reg::kOptions,
    .help =
        "Lists the values of HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment (or of\n"
        "KEY) in FILE with their types, each once with its last data, as getenv would\n"
        "see them. Only REG_SZ values are variables.",
    .json = reg::kJsonShape,
    .examples = reg::kExamples,
    .completes = "file",
    .names_registry = true,
};

}  // namespace marlit::tool
