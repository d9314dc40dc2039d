// The bash completion script, written from the table of commands: command
// names, each command's options and what their values complete to, and its
// operands by what each completes to (export names, files, command names,
// programs and their own arguments, value names of the registry in use).
#include <set>

#include "help.h"

namespace marlit::tool {

namespace {

std::string words(const std::vector<std::string_view> &list) {
    std::string out;
    for (const std::string_view w : list) out += (out.empty() ? "" : " ") + std::string(w);
    return out;
}

// What an option's value completes to, by the placeholder that names it in
// help: a FILE is a file, NAMES export names, and so on; "-" for nothing.
std::string_view value_kind(std::string_view placeholder) {
    if (placeholder == "FILE") return "file";
    if (placeholder == "NAMES") return "export";
    if (placeholder == "FAMILY") return "family";
    if (placeholder == "TYPE") return "type";
    return "-";
}

// One case of the script's `case "$command"`: what the command's options
// and operands complete to.
std::string command_case(const Command &c) {
    std::vector<std::string_view> options{"--help"};
    std::vector<std::string_view> valued;
    std::string values;
    for (const Option &o : c.options) {
        for (const std::string_view name : {o.name, o.alias}) {
            if (name.empty()) continue;
            options.push_back(name);
            if (o.value.empty()) continue;
            valued.push_back(name);
            values += (values.empty() ? "" : " ") + std::string(name) + ":" +
                      std::string(value_kind(o.value));
        }
    }
    return "    \"" + std::string(c.name) + "\") options=\"" + words(options) + "\" valued=\"" +
           words(valued) + "\" values=\"" + values + "\" completes=\"" + std::string(c.completes) +
           "\" first=" + (c.options_first ? "1" : "\"\"") + " ;;\n";
}

constexpr std::string_view kHelpers = R"(
# Completes $2 as a word of kind $1 (file, export, family, type, command,
# program, arg, value).
_marlit_complete() {
    local kind=$1 cur=$2 head=""
    case "$kind" in
    export | family)
        # A comma-separated list: the word after the last comma.
        [[ $cur == *,* ]] && head=${cur%,*},
        local list=$_marlit_exports
        [ "$kind" = family ] && list=$_marlit_families
        COMPREPLY=($(compgen -W "$list" -P "$head" -- "${cur##*,}"))
        ;;
    type) COMPREPLY=($(compgen -W "$_marlit_types" -- "$cur")) ;;
    command) COMPREPLY=($(compgen -W "$_marlit_commands" -- "$cur")) ;;
    file)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        ;;
    program)
        compopt -o filenames 2>/dev/null
        if [[ $cur == */* ]]; then
            COMPREPLY=($(compgen -f -- "$cur"))
        else
            COMPREPLY=($(compgen -c -- "$cur"))
        fi
        ;;
    arg)
        # The program's own completion, where bash-completion offers it.
        if declare -F _command_offset >/dev/null; then
            _command_offset "$_marlit_program_at"
        else
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
        fi
        ;;
    value)
        # The value names of the registry the command would read: its FILE
        # operand when the line has one, else the library's, and --key's key.
        local IFS=$'\n' names
        names=$("${COMP_WORDS[0]}" reg list --names "${_marlit_registry[@]}" 2>/dev/null)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -W "$names" -- "$cur"))
        ;;
    esac
}
)";

constexpr std::string_view kBody = R"(
    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W "$_marlit_commands --help --version" -- "$cur"))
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
    local options="" valued="" values="" completes="-" first=""
    case "$command" in
)";

constexpr std::string_view kTail = R"(    *) return ;;
    esac
    local kinds=($completes)
    # The line's operands and --key, all but the word being completed. An
    # option is a word the command knows as one, until "--" (or, for a
    # command that runs a program, its first operand); its value follows it
    # unless joined with "=".
    local n=0 word ended="" ended_here="" value_of="" key="" operands=() here=-1
    _marlit_program_at=""
    for ((i = start; i < ${#COMP_WORDS[@]}; i++)); do
        word=${COMP_WORDS[i]}
        if [ "$i" -eq "$COMP_CWORD" ]; then
            here=$n
            ended_here=$ended
            if [ -n "$value_of" ]; then
                here=option
            elif [[ -n $ended || $cur != -* ]]; then
                # The word being completed holds an operand's place.
                [ -z "$_marlit_program_at" ] && _marlit_program_at=$i
                n=$((n + 1))
                [ -n "$first" ] && ended=1
            fi
            value_of=""
            continue
        fi
        if [[ -n $value_of && $word == = ]]; then
            : # bash splits --type=dword at the '=' (COMP_WORDBREAKS)
        elif [ -n "$value_of" ]; then
            [ "$value_of" = --key ] && key=$word
            value_of=""
        elif [[ -z $ended && $word == -- ]]; then
            ended=1
        elif [[ -z $ended && " $options " == *" ${word%%=*} "* ]]; then
            [[ $word != *=* && " $valued " == *" $word "* ]] && value_of=$word
            [[ $word == --key=* ]] && key=${word#--key=}
        else
            [ -z "$_marlit_program_at" ] && _marlit_program_at=$i
            operands[n]=$word
            n=$((n + 1))
            [ -n "$first" ] && ended=1
        fi
    done
    # The value of the option before the word, or after its "=".
    local option="" kind
    if [ "$here" = option ]; then
        option=${COMP_WORDS[COMP_CWORD - 1]}
        if [ "$option" = = ]; then
            option=${COMP_WORDS[COMP_CWORD - 2]}
        elif [ "$cur" = = ]; then
            cur=""
        fi
    elif [[ -z $ended_here && $cur == -* ]]; then
        if [[ $cur == *=* && " $valued " == *" ${cur%%=*} "* ]]; then
            option=${cur%%=*}
            cur=${cur#*=}
        else
            COMPREPLY=($(compgen -W "$options" -- "$cur"))
            return
        fi
    fi
    if [ -n "$option" ]; then
        kind=-
        for pair in $values; do
            [ "${pair%%:*}" = "$option" ] && kind=${pair#*:}
        done
        _marlit_complete "$kind" "$cur"
        return
    fi
    kind=${kinds[here]:-${kinds[${#kinds[@]}-1]}}
    if [ "$kind" = value ]; then
        _marlit_registry=()
        [ -n "$key" ] && _marlit_registry+=(--key "$key")
        for ((i = 0; i < ${#kinds[@]}; i++)); do
            if [ "${kinds[i]}" = file ] && [ -n "${operands[i]}" ]; then
                _marlit_registry+=("${operands[i]}")
            fi
        done
    fi
    _marlit_complete "$kind" "$cur"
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
    // The words --type takes.
    std::vector<std::string_view> types;
    for (const ValueType &t : value_types()) {
        if (!t.word.empty()) types.push_back(t.word);
    }
    std::vector<std::string_view> exports;
    std::vector<std::string_view> families;
    std::set<std::string_view> seen;
    for (const Signature &s : signatures()) {
        exports.emplace_back(s.name);
        if (seen.insert(s.family).second) families.emplace_back(s.family);
    }
    std::string out =
        "# bash completion for marlit, written by marlit help --completion from the\n"
        "# tool's table of commands.\n"
        "_marlit_commands=\"" +
        words(names) + "\"\n_marlit_exports=\"" + words(exports) + "\"\n_marlit_families=\"" +
        words(families) + "\"\n_marlit_types=\"" + words(types) + "\"\n" + std::string(kHelpers) +
        "\n_marlit_subcommands() {\n    case \"$1\" in\n" + subcommands +
        "    esac\n}\n\n_marlit() {\n    local cur=${COMP_WORDS[COMP_CWORD]}\n" +
        "    local groups=\"" + words(groups) + "\"" + std::string(kBody);
    for (const Command *c : commands()) out += command_case(*c);
    return out + std::string(kTail);
}

}  // namespace marlit::tool
