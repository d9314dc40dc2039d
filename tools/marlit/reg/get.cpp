// `marlit reg get`: one value of a key with its type, as the store reads it.
#include <array>

#include "reg.h"

namespace marlit::tool::reg {

namespace {

Result<> run_get(const Invocation &inv) {
    const Result<KeyName> key = key_of(inv);
    if (!key) return key.error();
    const Result<std::u16string> name = utf8_to_utf16(inv.operands[0]);
    if (!name) return usage_error("a value name is UTF-8 text");
    const std::string path = file_operand(inv, 1);
    const Result<File> file = load(path, only(*key));
    if (!file) return file.error();
    const std::optional<Value> v = value_named(file->find(*key), *name);
    if (inv.has("--json")) {
        print(json_values(path, *key, v ? std::vector<Value>{*v} : std::vector<Value>{}));
        if (!v) return told(kMissing);
        return {};
    }
    if (!v) {
        return Error{kMissing,
                     std::string(inv.operands[0]) + " is not set in " +
                         (is_environment_key(*key) ? path : key_text(*key) + " of " + path)};
    }
    print(rows({*v}));
    return {};
}

constexpr auto kOptions = std::to_array<Option>({
    kKeyOption,
    {"--json", "", "the value as JSON"},
});

constexpr auto kExamples = std::to_array<Example>({
    {"reg get RETRIES", "RETRIES  REG_DWORD  3 (0x3)"},
    {"reg get --json CITY | jq -r '.values[0].data'", "Zürich"},
});

}  // namespace

}  // namespace marlit::tool::reg

namespace marlit::tool {

const Command reg_get_command{
    .name = "reg get",
    .run = reg::run_get,
    .summary = "one value with its type",
    .operands = "NAME [FILE]",
    .options = reg::kOptions,
    .help =
        "Shows NAME's type and data in the environment key (or KEY) of FILE, as the\n"
        "store reads it: a name given twice counts with its later data, and names\n"
        "match without regard to case. A name the key does not have is reported on\n"
        "standard error, with exit status 1 (with --json, an empty \"values\").",
    .json =
        "{\"file\": FILE, \"key\": KEY, \"values\": [{\"name\": NAME, \"type\": TYPE,\n"
        "  \"data\": DATA}]}\n"
        "as reg list gives it, with the one value, or none when NAME is not set.",
    .examples = reg::kExamples,
    .completes = "- file",
    .names_registry = true,
};

}  // namespace marlit::tool
