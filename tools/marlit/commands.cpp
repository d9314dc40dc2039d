// The table of commands: one row per command, each defined in the command's
// own file. The order here is the order of `marlit --help`, the manual page
// and completion; a new command is one more row.
#include <array>

#include "marlit.h"

namespace marlit::tool {

namespace {

constexpr std::array kCommands = {
    &exports_command,    &call_command,       &getenv_command,  &reg_check_command,
    &reg_list_command,   &reg_get_command,    &reg_set_command, &reg_unset_command,
    &reg_export_command, &reg_import_command,
#if MARLIT_TOOL_TRACE
    // Only where the dynamic linker has an audit interface to trace with.
    &trace_command,
#endif
    &demo_command,       &help_command,       &version_command,
};

}  // namespace

std::span<const Command *const> commands() { return kCommands; }

std::string_view group_of(const Command &command) {
    return command.name.substr(0, command.name.find(' '));
}

}  // namespace marlit::tool
