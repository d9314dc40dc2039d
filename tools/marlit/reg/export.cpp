// `marlit reg export`: a key and the keys below it, in a registry file of
// their own that the library and the Windows registry editor both read;
// taken from a registry file, or on Windows from the system's registry.
#include <algorithm>
#include <array>

#include "reg.h"

namespace marlit::tool::reg {

namespace {

// One key of an export, with each of its values once.
struct Section {
    KeyName key;
    std::vector<Value> values;
};
using Sections = std::vector<Section>;

// As the registry editor writes an export: the header, then each key after
// a blank line, and a blank line at the end. UTF-16 files have CR LF line
// ends, as its own do.
std::string exported(const Sections &sections, bool utf16) {
    Writer out(utf16 ? regfile::Encoding::kUtf16 : regfile::Encoding::kUtf8, utf16);
    out.mark().text("Windows Registry Editor Version 5.00").line_end();
    for (const Section &s : sections) {
        out.line_end().section(s.key).line_end();
        for (const Value &v : s.values) out.value(v).line_end();
    }
    return out.line_end().bytes();
}

// The key first, then the keys below it in file order, each value with its
// last data, as the store reads them.
Result<Sections> from_file(const std::string &path, const KeyName &key) {
    const Result<File> file = load(path, {{key}, true});
    if (!file) return file.error();
    if (file->keys.empty()) return Error{kMissing, key_text(key) + ": no such key in " + path};
    const Key *top = file->find(key);
    Sections sections{{top != nullptr ? top->name : key, values_of(top)}};
    for (const Key &k : file->keys) {
        if (&k != top) sections.push_back({k.name, values_of(&k)});
    }
    return sections;
}

// One key's values; nullopt when the key is none (gone since its parent
// listed it, or never there).
Result<std::optional<Section>> system_key(const KeyName &key, std::vector<std::u16string> *below) {
    const Result<std::u16string> path = system_path(key);
    if (!path) return path.error();
    Result<std::optional<std::vector<std::u16string>>> names = os::registry_subkeys(*path);
    if (!names) return names.error();
    if (!*names) return std::optional<Section>();
    *below = std::move(**names);
    const Result<std::vector<os::RegistryValue>> values = os::registry_values(*path);
    if (!values) return values.error();
    Section s{key, {}};
    for (const os::RegistryValue &v : *values) {
        if (!file_can_hold(v.name)) {
            return Error{kMissing, key_text(key) + ": a registry file cannot hold the name of " +
                                       "its value '" + to_utf8(v.name) + "'"};
        }
        s.values.push_back({v.name, v.type, v.data});
    }
    return std::optional<Section>(std::move(s));
}

// Each key before the keys below it, as reg.exe exports them.
Result<Sections> from_system(const KeyName &top) {
    Sections sections;
    std::vector<KeyName> pending{top};
    while (!pending.empty()) {
        const KeyName key = pending.back();
        pending.pop_back();
        std::vector<std::u16string> below;
        Result<std::optional<Section>> s = system_key(key, &below);
        if (!s) return s.error();
        if (!*s) {
            if (sections.empty()) {
                return Error{kMissing, key_text(key) + ": no such key in the system's registry"};
            }
            continue;
        }
        sections.push_back(std::move(**s));
        const auto first = static_cast<ptrdiff_t>(pending.size());
        for (const std::u16string &name : below) {
            pending.push_back({key.root, key.path.empty() ? name : key.path + u"\\" + name});
        }
        // Taken from the back: the first subkey comes next.
        std::reverse(pending.begin() + first, pending.end());
    }
    return sections;
}

Result<> run_export(const Invocation &inv) {
    const Result<KeyName> key = key_of(inv);
    if (!key) return key.error();
    const Result<Sections> sections =
        uses_system_registry(inv, 1) ? from_system(*key) : from_file(file_operand(inv, 1), *key);
    if (!sections) return sections.error();
    return write_whole(std::string(inv.operands[0]), exported(*sections, inv.has("--utf16")));
}

constexpr auto kOptions = std::to_array<Option>({
    kKeyOption,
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
        "rename if it exists. reg import reads it back.\n"
        "\n"
        "On Windows, without FILE, the key and the keys below it are read from the\n"
        "system's registry, as reg.exe export reads them: a key under\n"
        "HKEY_LOCAL_MACHINE, in the registry view of the tool's width, which is the\n"
        "one the library reads (marlit.exe for win32 sees Wow6432Node on 64-bit\n"
        "Windows).",
    .examples = reg::kExamples,
    .completes = "file file",
    .names_registry = true,
};

}  // namespace marlit::tool
