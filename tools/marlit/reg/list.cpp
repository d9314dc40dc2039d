// `marlit reg list`: the environment key's values with their types, each
// once with its last data, as getenv would see them.
#include <algorithm>
#include <array>

#include "reg.h"

namespace marlit::tool::reg {

namespace {

int run_list(const Invocation &inv) {
    const std::string path = inv.operands.empty() ? os::registry() : std::string(inv.operands[0]);
    const Result<File> file = load(path);
    if (!file) return report(file.error());
    std::vector<std::string> labels;
    size_t width = 4;
    for (const Value &v : file->values) {
        labels.push_back(v.name.empty() ? "@" : to_utf8(v.name));
        width = std::max(width, labels.back().size());
    }
    std::string out;
    for (size_t i = 0; i < labels.size(); ++i) {
        const Value &v = file->values[i];
        std::string label = labels[i];
        std::string type = type_name(v.type);
        label.resize(width, ' ');
        type.resize(std::max<size_t>(type.size(), 13), ' ');
        out.append(label).append("  ").append(type).append("  ").append(show(v)).append("\n");
    }
    print(out);
    return kDone;
}

constexpr auto kExamples = std::to_array<Example>({
    {"reg list", "DATA_DIR  REG_SZ  \"/var/lib/quorlane\", one value a line"},
});

}  // namespace

}  // namespace marlit::tool::reg

namespace marlit::tool {

const Command reg_list_command{
    .name = "reg list",
    .run = reg::run_list,
    .summary = "the environment key's values with their types",
    .operands = "[FILE]",
    .help =
        "Lists the values of HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlane\\Environment in FILE\n"
        "with their types, each once with its last data, as getenv would see them.\n"
        "Only REG_SZ values are variables.",
    .examples = reg::kExamples,
    .completes = "file",
    .names_registry = true,
};

}  // namespace marlit::tool
