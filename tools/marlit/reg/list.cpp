// `marlit reg list`: the values of a key with their types, each once with
// its last data, as the store sees them.
#include <array>

#include "reg.h"

namespace marlit::tool::reg {

namespace {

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
    const std::vector<Value> values = values_of(found);
    if (inv.has("--json")) {
        print(json_values(path, *key, values));
        return {};
    }
    print(rows(values));
    return {};
}

constexpr auto kOptions = std::to_array<Option>({
    kKeyOption,
    {"--json", "", "the values as JSON"},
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
