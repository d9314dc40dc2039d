// `marlit help` and the help views of the table: the list of commands and
// each command's own help, all read from the rows.
#include <algorithm>
#include <array>

#include "help.h"
#include "os.h"

namespace marlit::tool {

namespace {

// Each line of a paragraph indented by `indent`.
std::string indented(std::string_view text, std::string_view indent) {
    std::string out;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        if (!line.empty()) out += std::string(indent) + std::string(line);
        out += '\n';
        text = nl == std::string_view::npos ? "" : text.substr(nl + 1);
    }
    return out;
}

void print_one(const Command &c) {
    std::string out = "usage: " + synopsis(c, true) + "\n\n" + std::string(c.help) + "\n";
    if (!c.options.empty()) {
        size_t width = 0;
        for (const Option &o : c.options) width = std::max(width, option_label(o).size());
        out += "\nOptions:\n";
        for (const Option &o : c.options) {
            std::string name = option_label(o);
            name.resize(width, ' ');
            out += "  " + name + "  " + std::string(o.summary) + "\n";
        }
    }
    if (!c.json.empty()) out += "\nWith --json, one line of JSON:\n" + indented(c.json, "  ");
    if (!c.examples.empty()) {
        out += "\nExamples:\n";
        for (const Example &e : c.examples) {
            out += "  marlit " + std::string(e.line) + "\n      " + std::string(e.says) + "\n";
        }
    }
    print(out);
}

Result<> run_help(const Invocation &inv) {
    if (inv.has("--man")) {
        print(manual_page());
        return {};
    }
    if (inv.has("--completion")) {
        print(bash_completion());
        return {};
    }
    if (inv.operands.empty()) {
        print_usage(stdout);
        return {};
    }
    std::vector<const Command *> rows;
    std::vector<std::string_view> names;
    for (const Command *c : commands()) {
        if (group_of(*c) == inv.operands[0]) rows.push_back(c);
        names.push_back(group_of(*c));
    }
    if (rows.empty()) {
        return usage_error("no command named '" + std::string(inv.operands[0]) + "'" +
                           did_you_mean(inv.operands[0], names));
    }
    print_help(rows);
    return {};
}

constexpr auto kOptions = std::to_array<Option>({
    {"--man", "", "print this tool's manual page, marlit(1), as roff"},
    {"--completion", "", "print the bash completion script"},
});

constexpr auto kExamples = std::to_array<Example>({
    {"help reg", "every reg command with its options"},
    {"help --man | man -l -", "the manual page, without installing it"},
});

}  // namespace

const Command help_command{
    .name = "help",
    .run = run_help,
    .summary = "the list of commands, or one command's help",
    .operands = "[COMMAND]",
    .options = kOptions,
    .help =
        "Lists the commands, or explains COMMAND as `marlit COMMAND --help` does.\n"
        "The manual page and the completion script are built from the same table of\n"
        "commands, so all three always agree.",
    .examples = kExamples,
    .completes = "command",
};

std::string option_label(const Option &o) {
    std::string label = o.alias.empty() ? "" : std::string(o.alias) + ", ";
    label += o.name;
    if (!o.value.empty()) label += " " + std::string(o.value);
    return label;
}

std::string synopsis(const Command &c, bool with_options) {
    std::string s = "marlit " + std::string(c.name);
    if (with_options) {
        for (const Option &o : c.options) {
            s += " [" + std::string(o.alias.empty() ? o.name : o.alias);
            if (!o.value.empty()) s += " " + std::string(o.value);
            s += "]";
        }
    }
    if (!c.operands.empty()) s += " " + std::string(c.operands);
    return s;
}

void print_usage(std::FILE *to) {
    std::string out = "usage: marlit COMMAND [ARG...]\n\n";
    size_t width = 0;
    for (const Command *c : commands()) width = std::max(width, synopsis(*c, false).size() - 7);
    for (const Command *c : commands()) {
        std::string line = synopsis(*c, false).substr(7);
        line.resize(width, ' ');
        out += "  " + line + "  " + std::string(c->summary) + "\n";
    }
    out +=
        "\nmarlit COMMAND --help tells more, man marlit tells all. Exit status: 0 done,\n"
        "1 a missing value, a bad file or a write error, 2 a command line the tool does\n"
        "not understand, 3 a call that faulted.\n";
    (void)std::fwrite(out.data(), 1, out.size(), to);
}

void print_help(std::span<const Command *const> group) {
    bool registry = false;
    for (size_t i = 0; i < group.size(); ++i) {
        if (i > 0) print("\n");
        print_one(*group[i]);
        registry = registry || group[i]->names_registry;
    }
    if (registry) print("\n" + os::registry_note());
}

}  // namespace marlit::tool
