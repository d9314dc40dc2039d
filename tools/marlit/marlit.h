// The marlit tool: the table of commands and the helpers commands share.
// Each command lives in a file of its own and is a row of the table
// (commands.cpp); dispatch, help, the manual page and shell completion are
// all read from that table (help/). The error every command returns is
// core's; the operating system is reached through os/ alone.
#ifndef MARLIT_TOOL_MARLIT_H
#define MARLIT_TOOL_MARLIT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core.h"

namespace marlit::tool {

// Prints the error on standard error (a status alone prints nothing) and
// gives its exit status.
int report(const Error &error);

// ---- The table of commands ----

struct Option {
    std::string_view name;     // "--json"
    std::string_view value;    // the placeholder of the value it takes, or empty for a flag
    std::string_view summary;  // one line
    std::string_view alias{};  // a one-letter form, "-o", where the convention has one
};

struct Example {
    std::string_view line;  // what follows "marlit "
    std::string_view says;  // what it shows
};

// One command line, read by the command's row: options and operands apart.
struct Invocation {
    std::vector<std::string_view> operands;
    std::vector<std::pair<std::string_view, std::string_view>> options;  // name, value
    bool help = false;  // --help, for a command that explains its operands itself

    [[nodiscard]] bool has(std::string_view option) const;
    [[nodiscard]] std::string_view value(std::string_view option) const;
};

struct Command {
    // "exports", or "reg set" for one of a group of commands.
    std::string_view name{};
    Result<> (*run)(const Invocation &) = nullptr;
    // One line, for the list of commands.
    std::string_view summary{};
    // The operands after the name: "NAME VALUE [FILE]", "NAME...". The
    // dispatcher counts them from this: [X] may be left out, X... repeats.
    std::string_view operands{};
    std::span<const Option> options{};
    // Paragraphs for `marlit COMMAND --help` and the manual page; a line that
    // starts with two spaces is shown as it is.
    std::string_view help{};
    // The shape of the --json output, when the command has one.
    std::string_view json{};
    std::span<const Example> examples{};
    // What each operand completes to in the shell, one word per operand, the
    // last repeating: "export", "file", "command", or "-" for nothing.
    std::string_view completes{};
    // `marlit COMMAND OPERAND --help` is the command's own (call NAME --help).
    bool explains_operands = false;
    // Its help names the registry file the library reads.
    bool names_registry = false;
    // Options end at the first operand: what follows is another program's
    // command line (trace PROGRAM ARG...).
    bool options_first = false;
};

// Every command, in the order help lists them.
std::span<const Command *const> commands();

extern const Command exports_command;
extern const Command call_command;
extern const Command getenv_command;
extern const Command reg_check_command;
extern const Command reg_list_command;
extern const Command reg_get_command;
extern const Command reg_set_command;
extern const Command reg_unset_command;
extern const Command reg_export_command;
extern const Command reg_import_command;
extern const Command demo_command;
extern const Command trace_command;
extern const Command help_command;
extern const Command version_command;

// The group a command belongs to ("reg" for "reg set"), or its name.
std::string_view group_of(const Command &command);

// ---- Shared helpers ----

inline constexpr std::string_view kEnvironmentKey =
    R"(HKEY_LOCAL_MACHINE\SOFTWARE\Quorlane\Environment)";

// The registry's name for a value type: "REG_SZ", "REG_DWORD", "type 42".
std::string type_name(uint32_t type);
inline constexpr uint32_t kString = 1;  // REG_SZ, the only type getenv answers

// "; did you mean 'exports'?" for the candidates nearest to `word`, or ""
// when none is near enough to be a slip of the keyboard.
std::string did_you_mean(std::string_view word, const std::vector<std::string_view> &candidates);
// A word as a POSIX shell reads it back: plain, '...' or "...".
std::string shell_quote(std::string_view word);
// Writes all of `text` to standard output.
void print(std::string_view text);

// ---- The library's answers (library.cpp) ----

// The type of the environment value `name` (in the library's code page) in
// the registry the library reads, or nullopt when it has none; an error
// when the registry cannot be read.
Result<std::optional<uint32_t>> stored_type(const std::string &name);
// What the library's getenv answers for `name` when it reads `file`.
const char *library_answer(const std::string &file, const std::string &name);
// The library the tool runs with: its file and the version its file carries.
Result<std::string> library_file();
Result<std::string> library_version();

}  // namespace marlit::tool

#endif  // MARLIT_TOOL_MARLIT_H
