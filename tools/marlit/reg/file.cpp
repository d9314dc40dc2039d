// Reading a registry file as the library's store reads it: at most the size
// the store reads, parsed by the format component, names compared with the
// store's folding. Each key and each value is found through a table of
// folded names, so a read takes time in proportion to the file.
#include <array>
#include <unordered_map>

#include "reg.h"

namespace marlit::tool::reg {

namespace {

// Parses a registry file in memory, gathers the wanted keys with their value lines, and answers
// lookups on the result. read() loads the bytes and hands the parser four callbacks that share one
// Gatherer: on_key picks the Key, on_value_start and on_value_end fill its newest Entry, and
// on_line adds where the line lies. Duplicate names are kept as they stand; values_of(),
// count_values() and value_named() settle them afterwards, the first spelling with the last data.
// Wanted and found keys both become key_id() strings, so the two sides fold names alike.
constexpr std::u16string_view kEnvironmentPath = u"SOFTWARE\\Quorlane\\Environment";

// The short names reg.exe also takes.
constexpr std::array<std::pair<std::string_view, regfile::Root>, 5> kShortRoots = {{
    {"HKCR", regfile::Root::kClassesRoot},
    {"HKCU", regfile::Root::kCurrentUser},
    {"HKLM", regfile::Root::kLocalMachine},
    {"HKU", regfile::Root::kUsers},
    {"HKCC", regfile::Root::kCurrentConfig},
}};

bool same_caseless(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

std::u16string_view units_of(const uint16_t *units, uint32_t n) {
    return {reinterpret_cast<const char16_t *>(units), n};
}

// What a parse gathers: the keys wanted, each value of theirs with where its
// line lies. A value larger than the scratch space is only measured; the
// file is then read again with room for the largest.
struct Gatherer {
    const Wanted &wanted;
    std::vector<std::u16string> wanted_ids;
    File &file;
    // Null while the parser is in a section that is not wanted. It points into file.keys, whose
    // elements may move when a key is added, so on_key sets it again after any push_back.
    Key *current = nullptr;
    std::vector<uint8_t> scratch;
    size_t largest = 0;

    [[nodiscard]] bool wants(regfile::Root root, const std::u16string &id) const {
        for (size_t i = 0; i < wanted.keys.size(); ++i) {
            const std::u16string &w = wanted_ids[i];
            if (id == w) return true;
            if (!wanted.below || wanted.keys[i].root != root) continue;
            // Below: the key's path goes on after the wanted one's, at a backslash.
            const bool at_root = w.size() == 1;
            // With A\B wanted, A\B\C matches but A\BC does not, since the unit after the prefix
            // must be a backslash. A root's id is a single unit with no backslash after it, so
            // there any longer id of that root matches.
            if (id.size() > w.size() && id.compare(0, w.size(), w) == 0 &&
                (at_root || id[w.size()] == u'\\')) {
                return true;
            }
        }
        return false;
    }
};

bool on_key(void *context, regfile::Root root, const uint16_t *path, uint32_t units) {
    auto &g = *static_cast<Gatherer *>(context);
    g.current = nullptr;
    const std::u16string id = key_id(root, units_of(path, units));
    if (!g.wants(root, id)) return false;
    // The place is the list's size before the push, which is where a new key lands. A section that
    // repeats a key finds the earlier place, and its values join the same Key.
    const auto [it, added] = g.file.index.try_emplace(id, g.file.keys.size());
    if (added) g.file.keys.push_back({{root, std::u16string(units_of(path, units))}, {}, 0});
    g.current = &g.file.keys[it->second];
    return true;
}

uint8_t *on_value_start(void *context, const uint16_t *name, uint32_t units, uint32_t *capacity) {
    auto &g = *static_cast<Gatherer *>(context);
    g.current->entries.push_back({{std::u16string(units_of(name, units)), 0, {}}, {}});
    *capacity = g.wanted.data ? static_cast<uint32_t>(g.scratch.size()) : 0;
    return g.scratch.data();
}

void on_value_end(void *context, uint32_t type, uint32_t size) {
    auto &g = *static_cast<Gatherer *>(context);
    Value &v = g.current->entries.back().value;
    v.type = type;
    // A value larger than the scratch space is cut here, not read past its end; when data is
    // wanted, read() drops that result and parses again.
    v.data.assign(g.scratch.data(), g.scratch.data() + std::min<size_t>(size, g.scratch.size()));
    if (g.wanted.data) g.largest = std::max<size_t>(g.largest, size);
}

void on_line(void *context, const regfile::Line &line) {
    auto &g = *static_cast<Gatherer *>(context);
    if (line.kind == regfile::Line::kHeader) {
        const std::string_view end(g.file.bytes.data() + line.line_end.begin,
                                   line.line_end.end - line.line_end.begin);
        // A UTF-16 little-endian line end holds NUL bytes, so its length is given; a plain literal
        // would stop at the first one.
        g.file.crlf = end == "\r\n" || end == std::string_view("\r\0\n\0", 4);
    }
    if (!line.wanted || g.current == nullptr) return;
    // The entry was pushed by on_value_start, so this needs the parser to report a value before
    // its line.
    if (line.kind == regfile::Line::kValue) g.current->entries.back().line = line;
    // Each later section or value line moves the end, so a key with two sections takes new values
    // in the second. Other kinds of line leave it where it is.
    if (line.kind == regfile::Line::kValue || line.kind == regfile::Line::kSection) {
        g.current->end = line.whole.end;
    }
}

Error located(const std::string &path, const regfile::ParseResult &r) {
    return {kMissing,
            path + ":" + std::to_string(r.line) + ":" + std::to_string(r.column) +
                ": error: " + r.message,
            true};
}

// For each name of the key, in the order names first appear: its first
// entry and its last. The names are found through a table with room for
// twice as many as there are entries, each slot the place of a name in the
// list plus one (zero is free), probed in turn from the name's hash.
std::vector<std::pair<const Entry *, const Entry *>> names_of(const Key *key) {
    std::vector<std::pair<const Entry *, const Entry *>> names;
    if (key == nullptr) return names;
    // A power of two lets the mask stand in for a remainder: 3 entries give 8 slots. At most half
    // are ever taken, so a probe reaches its name or a free slot and the loop ends.
    size_t room = 1;
    while (room < 2 * key->entries.size()) room *= 2;
    std::vector<uint32_t> slots(room);
    for (const Entry &e : key->entries) {
        for (size_t at = FoldedHash()(e.value.name) & (room - 1);; at = (at + 1) & (room - 1)) {
            if (slots[at] == 0) {
                names.emplace_back(&e, &e);
                slots[at] = static_cast<uint32_t>(names.size());
                break;
            }
            auto &[first, last] = names[slots[at] - 1];
            if (FoldedEqual()(first->value.name, e.value.name)) {
                // Entries a, B, A give the pairs (a, A) and (B, B): the first pointer keeps the
                // spelling and the order, the last one the data.
                last = &e;
                break;
            }
        }
    }
    return names;
}

}  // namespace

KeyName environment_key() {
    return {regfile::Root::kLocalMachine, std::u16string(kEnvironmentPath)};
}

bool is_environment_key(const KeyName &key) {
    return key.root == regfile::Root::kLocalMachine && folded(key.path) == folded(kEnvironmentPath);
}

Result<KeyName> key_of(const Invocation &inv) {
    if (!inv.has("--key")) return environment_key();
    const std::string_view text = inv.value("--key");
    const size_t slash = text.find('\\');
    const std::string_view head = text.substr(0, slash);
    std::optional<regfile::Root> root;
    for (const regfile::Root r : regfile::kRoots) {
        if (same_caseless(head, regfile::root_name(r))) root = r;
    }
    for (const auto &[name, r] : kShortRoots) {
        if (same_caseless(head, name)) root = r;
    }
    const std::string_view rest = slash == std::string_view::npos ? "" : text.substr(slash + 1);
    const bool empty_name = rest.starts_with('\\') || rest.ends_with('\\') ||
                            rest.find("\\\\") != std::string_view::npos;
    const Result<std::u16string> path = utf8_to_utf16(rest);
    if (!root || (slash != std::string_view::npos && rest.empty()) || empty_name || !path ||
        path->size() > regfile::kMaxKeyPath) {
        return usage_error("not a key: '" + std::string(text) +
                           "' (a root such as HKEY_LOCAL_MACHINE or HKLM, then names "
                           "separated by backslashes)");
    }
    return KeyName{*root, *path};
}

std::string key_text(const KeyName &key) {
    std::string text = regfile::root_name(key.root);
    return key.path.empty() ? text : text + "\\" + to_utf8(key.path);
}

std::u16string folded(std::u16string_view name) {
    std::u16string out(name);
    regfile::fold_units(reinterpret_cast<const uint16_t *>(name.data()),
                        static_cast<uint32_t>(name.size()),
                        reinterpret_cast<uint16_t *>(out.data()));
    return out;
}

// The root takes exactly one unit, so equal paths under different roots stay apart. wants() relies
// on this to tell a root by its length.
std::u16string key_id(regfile::Root root, std::u16string_view path) {
    return static_cast<char16_t>(u'0' + static_cast<int>(root)) + folded(path);
}

const Key *File::find(const KeyName &key) const {
    const auto it = index.find(key_id(key.root, key.path));
    return it == index.end() ? nullptr : &keys[it->second];
}

Wanted only(const KeyName &key) { return {{key}, false}; }

Wanted everything() {
    Wanted all{{}, true};
    // An empty path makes an id of one unit, which with `below` set takes in every key of that
    // root.
    for (const regfile::Root r : regfile::kRoots) all.keys.push_back({r, u""});
    return all;
}

bool is_system_registry(const std::string &path) {
    return os::has_system_registry() && path == os::registry();
}

Error not_a_file(const std::string &path) {
    return usage_error(path +
                       " is the system's registry, not a file: on Windows the reg commands "
                       "work on .reg files (name the FILE)");
}

Result<std::optional<File>> read(const std::string &path, const Wanted &wanted) {
    if (is_system_registry(path)) return not_a_file(path);
    Result<std::optional<os::FileData>> data = os::read_file(path);
    if (!data) return data.error();
    if (!*data) return std::optional<File>();
    File file;
    file.bytes = std::move((*data)->bytes);
    file.ownership = (*data)->ownership;
    if (file.bytes.size() > regfile::kMaxFileSize) {
        return Error{kMissing, path + ": " + std::to_string(file.bytes.size()) +
                                   " bytes, more than the " +
                                   std::to_string(regfile::kMaxFileSize) + " the library reads"};
    }
    const auto *bytes = reinterpret_cast<const uint8_t *>(file.bytes.data());
    file.encoding = regfile::encoding_of(bytes, file.bytes.size());
    Gatherer g{wanted, {}, file, nullptr, std::vector<uint8_t>(size_t{1} << 16U), 0};
    for (const KeyName &k : wanted.keys) g.wanted_ids.push_back(key_id(k.root, k.path));
    const regfile::Visitor visitor{&g, on_key, on_value_start, on_value_end, on_line};
    regfile::ParseResult r = regfile::parse(bytes, file.bytes.size(), &visitor);
    if (r.ok && g.largest > g.scratch.size()) {
        file.keys.clear();
        file.index.clear();
        g.scratch.resize(g.largest);
        r = regfile::parse(bytes, file.bytes.size(), &visitor);
    }
    if (!r.ok) return located(path, r);
    return std::optional<File>(std::move(file));
}

Result<File> load(const std::string &path, const Wanted &wanted) {
    Result<std::optional<File>> file = read(path, wanted);
    if (!file) return file.error();
    if (!*file) return Error{kMissing, path + ": No such file or directory"};
    return std::move(**file);
}

std::vector<Value> values_of(const Key *key) {
    std::vector<Value> values;
    for (const auto &[first, last] : names_of(key)) {
        values.push_back({first->value.name, last->value.type, last->value.data});
    }
    return values;
}

size_t count_values(const Key *key) { return names_of(key).size(); }

// Goes through all entries, as a later line may still replace the type and data; the name stays as
// the first line spells it.
std::optional<Value> value_named(const Key *key, std::u16string_view name) {
    std::optional<Value> found;
    if (key == nullptr) return found;
    for (const Entry &e : key->entries) {
        if (!FoldedEqual()(e.value.name, name)) continue;
        if (found) {
            found->type = e.value.type;
            found->data = e.value.data;
        } else {
            found = e.value;
        }
    }
    return found;
}

// `operands` counts those that come before the file: with 1, the file is the second operand.
std::string file_operand(const Invocation &inv, size_t operands) {
    return inv.operands.size() > operands ? std::string(inv.operands[operands]) : os::registry();
}

bool uses_system_registry(const Invocation &inv, size_t operands) {
    return os::has_system_registry() && inv.operands.size() <= operands;
}

Result<std::u16string> system_path(const KeyName &key) {
    if (key.root != regfile::Root::kLocalMachine) {
        return Error{kMissing, key_text(key) +
                                   ": the system's registry is reached under HKEY_LOCAL_MACHINE "
                                   "only, where the library reads it"};
    }
    return key.path;
}

}  // namespace marlit::tool::reg
