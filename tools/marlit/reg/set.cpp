// `marlit reg set` and `marlit reg unset`: one string value of the
// environment key given or removed, every other byte of the file kept.
#include <algorithm>
#include <array>

#include "reg.h"

namespace marlit::tool::reg {

namespace {

bool printable(std::string_view s) {
    if (!is_utf8(s)) return false;
    return std::none_of(s.begin(), s.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

Result<std::string> name_of(const Invocation &inv) {
    const std::string name(inv.operands[0]);
    if (name.empty() || !printable(name) || name.find('=') != std::string::npos) {
        return usage_error("a variable name is UTF-8 text without controls or '=': '" + name + "'");
    }
    return name;
}

// The file named after the operands, else the one the library reads.
std::string file_of(const Invocation &inv, size_t operands) {
    return inv.operands.size() > operands ? std::string(inv.operands[operands]) : os::registry();
}

int run_set(const Invocation &inv) {
    const Result<std::string> name = name_of(inv);
    if (!name) return report(name.error());
    const std::string value(inv.operands[1]);
    if (!printable(value)) {
        return report(usage_error("a value is UTF-8 text without line breaks or controls"));
    }
    const Result<> done = edit(file_of(inv, 2), *name, &value);
    return done ? kDone : report(done.error());
}

int run_unset(const Invocation &inv) {
    const Result<std::string> name = name_of(inv);
    if (!name) return report(name.error());
    const Result<> done = edit(file_of(inv, 1), *name, nullptr);
    return done ? kDone : report(done.error());
}

constexpr auto kSetExamples = std::to_array<Example>({
    {"reg set LOG_LEVEL debug", "the value, in the file the library reads (created if need be)"},
    {"reg set DATA_DIR /srv/quorlane my.reg", "the same, in my.reg"},
});

constexpr auto kUnsetExamples = std::to_array<Example>({
    {"reg unset LOG_LEVEL", "LOG_LEVEL is gone; every other line stays"},
});

}  // namespace

}  // namespace marlit::tool::reg

namespace marlit::tool {

const Command reg_set_command{
    .name = "reg set",
    .run = reg::run_set,
    .summary = "give a variable a value (the file is replaced atomically)",
    .operands = "NAME VALUE [FILE]",
    .help =
        "Gives NAME the string VALUE in the environment key of FILE; a FILE that does\n"
        "not exist is created, and so is the key.\n"
        "\n"
        "Every other line of the file (comments, other keys, line ends) is kept byte\n"
        "for byte. The new file is written beside the old one, read back through the\n"
        "library to check that it answers as intended, and renamed over the old one:\n"
        "a program reading the file sees the old one or the new one, never half an\n"
        "edit. Edits by several marlit processes at once take turns.",
    .examples = reg::kSetExamples,
    .completes = "- - file",
    .names_registry = true,
};

const Command reg_unset_command{
    .name = "reg unset",
    .run = reg::run_unset,
    .summary = "remove a variable",
    .operands = "NAME [FILE]",
    .help = "Removes NAME from the environment key of FILE, as reg set replaces it.",
    .examples = reg::kUnsetExamples,
    .completes = "- file",
    .names_registry = true,
};

}  // namespace marlit::tool
