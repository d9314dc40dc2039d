// `marlit reg import`: the values of another registry file merged into the
// file the library reads, in one replacement.
#include <array>

#include "reg.h"

namespace marlit::tool::reg {

namespace {

int run_import(const Invocation &inv) {
    const std::string in(inv.operands[0]);
    const std::string path = file_operand(inv, 1);
    // IN is read whole first: a malformed one changes nothing.
    const Result<File> source = load(in, everything());
    if (!source) return report(source.error());
    Wanted keys;
    for (const Key &k : source->keys) keys.keys.push_back(k.name);
    const Change change = [&source](const File & /*file*/, Edit &edit) -> Result<> {
        for (const Key &k : source->keys) {
            edit.add_key(k.name);
            for (const Value &v : values_of(&k)) edit.set(k.name, v);
        }
        return {};
    };
    const Result<> done = edit(path, keys, true, change);
    return done ? kDone : report(done.error());
}

constexpr auto kExamples = std::to_array<Example>({
    {"reg import environment.reg", "its values, with their types, in the file the library reads"},
});

}  // namespace

}  // namespace marlit::tool::reg

namespace marlit::tool {

const Command reg_import_command{
    .name = "reg import",
    .run = reg::run_import,
    .summary = "merge the values of another registry file",
    .operands = "IN [FILE]",
    .help =
        "Sets every value of IN, a registry file such as reg export or the Windows\n"
        "registry editor writes, with its type, in the same key of FILE, as reg set\n"
        "would set it; keys FILE does not have are added at its end. IN is checked\n"
        "first, and FILE is replaced once, in one rename, with all of IN's values or\n"
        "none.",
    .examples = reg::kExamples,
    .completes = "file file",
    .names_registry = true,
};

}  // namespace marlit::tool
