// `marlit reg check`: whether the library can read a registry file, and if
// not, where the first error is.
#include <array>

#include "reg.h"

namespace marlit::tool::reg {

namespace {

Result<> run_check(const Invocation &inv) {
    const std::string path = file_operand(inv, 0);
    const KeyName key = environment_key();
    const Result<File> file = load(path, {{key}, false, false});
    if (!file) return file.error();
    const size_t n = count_values(file->find(key));
    print(path + ": ok, " + std::to_string(n) + " value" + (n == 1 ? "" : "s") + " in " +
          key_text(key) + "\n");
    return {};
}

// The raw string keeps the key's backslashes single, as they are printed.
constexpr auto kExamples = std::to_array<Example>({
    {"reg check", R"(ok, 8 values in HKEY_LOCAL_MACHINE\SOFTWARE\Quorlane\Environment)"},
    {"reg check broken.reg", "broken.reg:5:19: error: unexpected text at end of line"},
});

}  // namespace

}  // namespace marlit::tool::reg

namespace marlit::tool {

// run_check and kExamples are local to this source file, so other code reaches them through this
// object.
const Command reg_check_command{
    .name = "reg check",
    .run = reg::run_check,
    .summary = "validate a registry file",
    .operands = "[FILE]",
    .help =
        "Reads FILE as the library reads it and says whether it is well-formed; the\n"
        "first error is printed as FILE:LINE:COLUMN: error: TEXT, with exit status 1.\n"
        "The library answers every lookup from a broken file with nothing, so this\n"
        "is where a person learns that the file on disk is broken.",
    .examples = reg::kExamples,
    .completes = "file",
    .names_registry = true,
};

}  // namespace marlit::tool
