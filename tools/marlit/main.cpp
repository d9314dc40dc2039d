// marlit: answers questions about the marlit_platform library and its
// registry from a terminal. It loads the library like any other caller.
//
// This file is the dispatcher: it finds the command's row in the table,
// reads the command line as that row describes it, runs the command, and
// makes sure that what the command printed reached its reader.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "help/help.h"
#include "marlit.h"
#include "os.h"

namespace marlit::tool {

namespace {

using Args = std::span<const std::string_view>;

bool is_help(std::string_view a) { return a == "--help" || a == "-h"; }

// The smallest and largest number of operands the row's synopsis allows.
std::pair<size_t, size_t> operand_counts(std::string_view synopsis) {
    size_t least = 0;
    size_t most = 0;
    while (!synopsis.empty()) {
        const size_t space = synopsis.find(' ');
        const std::string_view word = synopsis.substr(0, space);
        synopsis = space == std::string_view::npos ? "" : synopsis.substr(space + 1);
        if (word.ends_with("...") || word.ends_with("...]")) most = SIZE_MAX;
        if (most != SIZE_MAX) ++most;
        if (!word.starts_with("[")) ++least;
    }
    return {least, most};
}

// The rows whose first word is `word`: one command, or a group of them.
std::vector<const Command *> rows_named(std::string_view word) {
    std::vector<const Command *> rows;
    for (const Command *c : commands()) {
        if (group_of(*c) == word) rows.push_back(c);
    }
    return rows;
}

Result<const Command *> find_command(Args *args) {
    const std::string_view word = args->front();
    *args = args->subspan(1);
    std::vector<const Command *> rows = rows_named(word);
    if (rows.empty()) {
        std::vector<std::string_view> names;
        for (const Command *c : commands()) names.push_back(group_of(*c));
        return usage_error("unknown command '" + std::string(word) + "'" +
                           did_you_mean(word, names) + " (see marlit --help)");
    }
    if (rows.size() == 1 && rows.front()->name == word) return rows.front();
    // A group: the next word picks the command.
    std::vector<std::string_view> subs;
    subs.reserve(rows.size());
    for (const Command *c : rows) subs.push_back(c->name.substr(word.size() + 1));
    std::string list;
    for (const std::string_view s : subs) list += (list.empty() ? "" : ", ") + std::string(s);
    if (args->empty()) {
        return usage_error(std::string(word) + " needs a command: " + list);
    }
    const std::string_view sub = args->front();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (subs[i] == sub) {
            *args = args->subspan(1);
            return rows[i];
        }
    }
    return usage_error("unknown " + std::string(word) + " command '" + std::string(sub) + "'" +
                       did_you_mean(sub, subs) + " (" + list + ")");
}

// One option of the row at args[*i], with its value when it takes one
// (--type TYPE or --type=TYPE).
Result<> read_option(const Command &c, Args args, size_t *i, Invocation *inv) {
    const std::string_view a = args[*i];
    const std::string_view name = a.substr(0, a.find('='));
    const bool joined = name.size() < a.size();
    std::vector<std::string_view> names{"--help"};
    const Option *known = nullptr;
    for (const Option &o : c.options) {
        if (o.name == name || (!o.alias.empty() && o.alias == a)) known = &o;
        names.push_back(o.name);
    }
    if (known == nullptr) {
        return usage_error("unknown option '" + std::string(a) + "' for " + std::string(c.name) +
                           did_you_mean(name, names));
    }
    if (known->value.empty()) {
        if (joined) return usage_error(std::string(name) + " takes no value");
        inv->options.emplace_back(known->name, "");
        return {};
    }
    if (!joined && *i + 1 == args.size()) {
        return usage_error(std::string(name) + " needs a value, " + std::string(known->value));
    }
    inv->options.emplace_back(known->name, joined ? a.substr(name.size() + 1) : args[++*i]);
    return {};
}

bool has_alias(const Command &c, std::string_view a) {
    for (const Option &o : c.options) {
        if (!o.alias.empty() && o.alias == a) return true;
    }
    return false;
}

// Options are the row's --names (and their one-letter aliases), anywhere on
// the line until "--", or until the first operand for a row that runs
// another program; every other word, "-255" included, is an operand.
Result<Invocation> read_line(const Command &c, Args args) {
    Invocation inv;
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (options && a == "--") {
            options = false;
        } else if (options && is_help(a)) {
            inv.help = true;
        } else if (options && ((a.size() > 2 && a.starts_with("--")) || has_alias(c, a))) {
            if (Result<> r = read_option(c, args, &i, &inv); !r) return r.error();
        } else {
            inv.operands.push_back(a);
            options = options && !c.options_first;
        }
    }
    return inv;
}

int status_of(const Result<> &done) { return done ? kDone : report(done.error()); }

int dispatch(Args args) {
    if (args.empty()) {
        print_usage(stderr);
        return kUsage;
    }
    if (is_help(args.front())) return status_of(help_command.run({}));
    if (args.front() == "--version") return status_of(version_command.run({}));
    if (args.size() >= 2 && is_help(args[1])) {
        // `marlit reg --help`: every command of the group.
        const std::vector<const Command *> rows = rows_named(args.front());
        if (rows.size() > 1) {
            print_help(rows);
            return kDone;
        }
    }
    Result<const Command *> found = find_command(&args);
    if (!found) return report(found.error());
    const Command &c = **found;
    Result<Invocation> inv = read_line(c, args);
    if (!inv) return report(inv.error());
    if (inv->help && !(c.explains_operands && !inv->operands.empty())) {
        print_help(std::span<const Command *const>(&*found, 1));
        return kDone;
    }
    const auto [least, most] = operand_counts(c.operands);
    const size_t given = inv->operands.size();
    if (!inv->help && (given < least || given > most)) {
        return report(usage_error(std::string(c.name) +
                                  (given < least ? " needs more" : " takes fewer") +
                                  " arguments (usage: " + synopsis(c, true) + ")"));
    }
    return status_of(c.run(*inv));
}

// What a command printed may still sit in the buffer of standard output: a
// full disk or a closed pipe shows only when it is flushed and closed.
int finish(int status) {
    const bool flushed = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    const int flush_error = errno;
    const bool closed = std::fclose(stdout) == 0;
    if (flushed && closed) return status;
    std::fprintf(stderr, "marlit: cannot write to standard output: %s\n",
                 std::strerror(flushed ? errno : flush_error));
    return status == kDone ? kMissing : status;
}

}  // namespace

}  // namespace marlit::tool

int main(int argc, char **argv) {
    const std::vector<std::string> words = marlit::tool::os::start(argc, argv);
    const std::vector<std::string_view> args(words.begin(), words.end());
    return marlit::tool::finish(marlit::tool::dispatch(args));
}
