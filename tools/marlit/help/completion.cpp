// The bash completion script, written from the table of commands: command
// names, each command's options, and its operands by what each completes to
// (export names, files, command names).
#include "help.h"

namespace marlit::tool {

namespace {

std::string words(const std::vector<std::string_view> &list) {
    std::string out;
    for (const std::string_view w : list) out += (out.empty() ? "" : " ") + std::string(w);
    return out;
}

// One case of the script's `case "$command"`: what the command's options
// and operands complete to.
std::string command_case(const Command &c) {
    std::vector<std::string_view> options{"--help"};
    std::vector<std::string_view> valued;
    for (const Option &o : c.options) {
        for (const std::string_view name : {o.name, o.alias}) {
            if (name.empty()) continue;
            options.push_back(name);
            if (!o.value.empty()) valued.push_back(name);
        }
    }
    return "    \"" + std::string(c.name) + "\") options=\"" + words(options) + "\" valued=\"" +
           words(valued) + "\" completes=\"" + std::string(c.completes) + "\" ;;\n";
}

constexpr std::string_view kBody = R"(
    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi
    local command=${COMP_WORDS[1]} start=2 i
    for group in $groups; do
        if [ "$command" = "$group" ]; then
            if [ "$COMP_CWORD" -eq 2 ]; then
                COMPREPLY=($(compgen -W "$(_marlit_subcommands "$group") --help" -- "$cur"))
                return
            fi
            command="$group ${COMP_WORDS[2]}"
            start=3
        fi
    done
    local options="" valued="" completes="-"
    case "$command" in
)";

constexpr std::string_view kTail = R"(    *) return ;;
    esac
    if [[ $cur == --* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    # Which operand this is: options and their values do not count.
    local n=0 word previous=""
    for ((i = start; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == --* || $word == -h ]]; then
            :
        elif [[ -n $previous && " $valued " == *" $previous "* ]]; then
            :
        else
            n=$((n + 1))
        fi
        previous=$word
    done
    local kinds=($completes)
    local kind=${kinds[n]:-${kinds[${#kinds[@]}-1]}}
    case "$kind" in
    export) COMPREPLY=($(compgen -W "$exports" -- "$cur")) ;;
    command) COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
    file)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        ;;
    esac
}
complete -F _marlit marlit
)";

}  // namespace

std::string bash_completion() {
    std::vector<std::string_view> names;
    std::vector<std::string_view> groups;
    std::vector<std::vector<std::string_view>> subs;  // per group
    for (const Command *c : commands()) {
        const std::string_view g = group_of(*c);
        if (names.empty() || names.back() != g) names.push_back(g);
        if (g.size() == c->name.size()) continue;
        if (groups.empty() || groups.back() != g) {
            groups.push_back(g);
            subs.emplace_back();
        }
        subs.back().push_back(c->name.substr(g.size() + 1));
    }
    std::string subcommands;
    for (size_t i = 0; i < groups.size(); ++i) {
        subcommands += "    " + std::string(groups[i]) + ") echo \"" + words(subs[i]) + "\" ;;\n";
    }
    std::vector<std::string_view> exports;
    for (const Signature &s : signatures()) exports.emplace_back(s.name);
    std::string out =
        "# bash completion for marlit, written by marlit help --completion from the\n"
        "# tool's table of commands.\n"
        "_marlit_subcommands() {\n    case \"$1\" in\n" +
        subcommands + "    esac\n}\n\n_marlit() {\n    local cur=${COMP_WORDS[COMP_CWORD]}\n" +
        "    local commands=\"" + words(names) + "\"\n    local groups=\"" + words(groups) +
        "\"\n    local exports=\"" + words(exports) + "\"" + std::string(kBody);
    for (const Command *c : commands()) out += command_case(*c);
    return out + std::string(kTail);
}

}  // namespace marlit::tool
