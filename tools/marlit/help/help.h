// Views of the table of commands: the help of `marlit --help` and of each
// command (help.cpp), the manual page (manual.cpp) and the bash completion
// (completion.cpp), all read from the same rows.
#ifndef MARLIT_TOOL_HELP_HELP_H
#define MARLIT_TOOL_HELP_HELP_H

#include <cstdio>
#include <span>
#include <string>

#include "marlit.h"

namespace marlit::tool {

// "reg set NAME VALUE [FILE]", with "[--json]"-style options when asked.
std::string synopsis(const Command &command, bool with_options);
// "--type TYPE", or "-o, --output FILE" for an option with an alias.
std::string option_label(const Option &option);
// The list of commands, for `marlit --help` and after a usage error.
void print_usage(std::FILE *to);
// `marlit COMMAND --help`; for a group, every command of it.
void print_help(std::span<const Command *const> group);
// marlit(1) in roff, and the bash completion script.
std::string manual_page();
std::string bash_completion();

}  // namespace marlit::tool

#endif  // MARLIT_TOOL_HELP_HELP_H
