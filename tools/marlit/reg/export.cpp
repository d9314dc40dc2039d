// `marlit reg export`: a key and the keys below it, in a registry file of
// their own that the library and the Windows registry editor both read.
#include <array>

#include "reg.h"

namespace marlit::tool::reg {

namespace {

// As the registry editor writes an export: the header, then each key after
// a blank line, each value once with its last data, and a blank line at the
// end. UTF-16 files have CR LF line ends, as its own do.
std::string exported(const File &file, const KeyName &key, bool utf16) {
    Writer out(utf16 ? regfile::Encoding::kUtf16 : regfile::Encoding::kUtf8, utf16);
    out.mark().text("Windows Registry Editor Version 5.00").line_end();
    const Key *top = file.find(key);
    const auto write_key = [&out](const KeyName &name, const Key *k) {
        out.line_end().section(name).line_end();
        for (const Value &v : values_of(k)) out.value(v).line_end();
    };
    write_key(top != nullptr ? top->name : key, top);
    for (const Key &k : file.keys) {
        if (&k != top) write_key(k.name, &k);
    }
    return out.line_end().bytes();
}

int run_export(const Invocation &inv) {
    const Result<KeyName> key = key_of(inv);
    if (!key) return report(key.error());
    const std::string out(inv.operands[0]);
    const std::string path = file_operand(inv, 1);
    const Result<File> file = load(path, {{*key}, true});
    if (!file) return report(file.error());
    if (file->keys.empty()) return report({kMissing, key_text(*key) + ": no such key in " + path});
    const Result<> done = write_whole(out, exported(*file, *key, inv.has("--utf16")));
    return done ? kDone : report(done.error());
}

constexpr auto kOptions = std::to_array<Option>({
    {"--key", "KEY", "another key than the environment key (HKLM\\SOFTWARE\\...)"},
    {"--utf16", "", "UTF-16LE with CR LF line ends, as the registry editor writes"},
});

constexpr auto kExamples = std::to_array<Example>({
    {"reg export environment.reg", "the environment key in a file of its own"},
    {"reg export --utf16 --key 'HKCU\\Software\\Tools' tools.reg my.reg",
     "a key of my.reg and the keys below it, as regedit would export them"},
});

}  // namespace

}  // namespace marlit::tool::reg

namespace marlit::tool {

const Command reg_export_command{
    .name = "reg export",
    .run = reg::run_export,
    .summary = "write a key to a registry file of its own",
    .operands = "OUT [FILE]",
    .options = reg::kOptions,
    .help =
        "Writes the environment key (or KEY) of FILE and every key below it to OUT,\n"
        "a registry file of its own: each value once, with its type and its last\n"
        "data, as the store reads it. OUT is UTF-8 with LF line ends, or with\n"
        "--utf16 what the Windows registry editor writes; it is replaced in one\n"
        "rename if it exists. reg import reads it back.",
    .examples = reg::kExamples,
    .completes = "file file",
    .names_registry = true,
};

}  // namespace marlit::tool
