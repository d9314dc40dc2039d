// Reading a registry file as the library's store reads it: at most the size
// the store reads, parsed by the format component, names compared with the
// store's folding. Each key and each value is found through a table of
// folded names, so a read takes time in proportion to the file.
#include <array>
#include <cstdio>
#include <unordered_map>

#include "reg.h"

namespace marlit::tool::reg {

namespace {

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
    // A section implies each key above it, as the store reads it: one asked
    // for is a key of the file, without values of its own unless a section
    // of its own gives it some. (Keys gathered with those below them are
    // the sections the file has.)
    for (uint32_t above = g.wanted.below ? 0 : units; above > 0;) {
        above = regfile::parent_units(path, above);
        const std::u16string parent = key_id(root, units_of(path, above));
        const bool asked =
            std::find(g.wanted_ids.begin(), g.wanted_ids.end(), parent) != g.wanted_ids.end();
        if (asked && g.file.index.try_emplace(parent, g.file.keys.size()).second) {
            g.file.keys.push_back({{root, std::u16string(units_of(path, above))}, {}, 0, true});
        }
    }
    const std::u16string id = key_id(root, units_of(path, units));
    if (!g.wants(root, id)) return false;
    const auto [it, added] = g.file.index.try_emplace(id, g.file.keys.size());
    if (added) g.file.keys.push_back({{root, std::u16string(units_of(path, units))}, {}, 0});
    g.current = &g.file.keys[it->second];
    g.current->implied = false;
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
    StoredValue &v = g.current->entries.back().value;
    v.type = type;
    v.data.assign(g.scratch.data(), g.scratch.data() + std::min<size_t>(size, g.scratch.size()));
    if (g.wanted.data) g.largest = std::max<size_t>(g.largest, size);
}

void on_line(void *context, const regfile::Line &line) {
    auto &g = *static_cast<Gatherer *>(context);
    if (line.kind == regfile::Line::kHeader) {
        g.file.crlf =
            regfile::is_crlf(reinterpret_cast<const uint8_t *>(g.file.bytes.data()), line.line_end);
    }
    if (!line.wanted || g.current == nullptr) return;
    if (line.kind == regfile::Line::kValue) g.current->entries.back().line = line;
    if (line.kind == regfile::Line::kValue || line.kind == regfile::Line::kSection) {
        g.current->end = line.whole.end;
    }
}

// A character as a message names it: 'g', or U+0009 for one that does not
// show.
std::string character_name(uint32_t c) {
    if (c > 0x20 && c < 0x7F) return "'" + std::string(1, static_cast<char>(c)) + "'";
    std::array<char, 16> code{};
    std::snprintf(code.data(), code.size(), "U+%04X", c);
    if (c < 0xA0) return code.data();
    const Result<std::string> text = utf16_to_utf8(
        c < 0x10000 ? std::u16string(1, static_cast<char16_t>(c))
                    : std::u16string{static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10U)),
                                     static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FFU))});
    return "'" + text.value_or("") + "' (" + code.data() + ")";
}

// Line `number` of the file as UTF-8, with a caret under `column` on the
// line after it, as a compiler shows where it stopped; empty when the line
// is no text to show. A long line shows the stretch around the column.
std::string pointed_line(const File &file, uint32_t number, uint32_t column) {
    std::string text = file.bytes;
    if (file.encoding == regfile::Encoding::kUtf16) {
        std::u16string units;
        for (size_t i = 2; i + 1 < file.bytes.size(); i += 2) {
            units.push_back(static_cast<char16_t>(static_cast<uint8_t>(file.bytes[i]) |
                                                  (static_cast<uint8_t>(file.bytes[i + 1]) << 8U)));
        }
        text = utf16_to_utf8(units).value_or("");
    } else if (file.encoding == regfile::Encoding::kUtf8Bom) {
        text = text.substr(3);
    }
    size_t begin = 0;
    for (uint32_t n = 1; n < number && begin != std::string::npos; ++n) {
        begin = text.find('\n', begin);
        if (begin != std::string::npos) ++begin;
    }
    if (begin == std::string::npos) return "";
    std::string line = text.substr(begin, text.find('\n', begin) - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!is_utf8(line)) return "";
    // Characters, not bytes, from here: the column counts characters.
    std::vector<std::string> chars;
    for (size_t i = 0; i < line.size();) {
        size_t n = 1;
        while (i + n < line.size() && (static_cast<unsigned char>(line[i + n]) & 0xC0U) == 0x80)
            ++n;
        const auto c = static_cast<unsigned char>(line[i]);
        chars.push_back(c < 0x20 && c != '\t' ? std::string("?") : line.substr(i, n));
        i += n;
    }
    constexpr size_t kShown = 100;
    size_t at = column > 0 ? column - 1 : 0;
    size_t first = 0;
    if (chars.size() > kShown && at > kShown / 2)
        first = std::min(at - kShown / 2, chars.size() - kShown);
    std::string shown;
    std::string caret;
    for (size_t i = first; i < chars.size() && i < first + kShown; ++i) {
        shown += chars[i];
        if (i < at) caret += chars[i] == "\t" ? "\t" : " ";
    }
    return "\n  " + shown + "\n  " + caret + "^";
}

Error located(const std::string &path, const regfile::ParseResult &r, const File &file) {
    std::string message = path + ":" + std::to_string(r.line) + ":" + std::to_string(r.column) +
                          ": error: " + r.message;
    if (r.character != 0) message += " " + character_name(r.character);
    return {kMissing, message + pointed_line(file, r.line, r.column), true};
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

Result<std::vector<std::u16string>> multi_strings(const std::vector<uint8_t> &data) {
    std::u16string units;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8U)));
    }
    // The last string's NUL and the list's own; an empty list is the one NUL.
    const size_t n = units.size();
    if (data.size() % 2 != 0 || n == 0 || units[n - 1] != 0 || (n >= 2 && units[n - 2] != 0)) {
        return Error{kMissing, "not a list of NUL-terminated strings"};
    }
    std::vector<std::u16string> strings;
    for (std::u16string_view rest(units.data(), n - 1); !rest.empty();) {
        const size_t nul = rest.find(u'\0');
        strings.emplace_back(rest.substr(0, nul));
        rest.remove_prefix(nul + 1);
    }
    return strings;
}

std::vector<uint8_t> multi_data(const std::vector<std::u16string> &strings) {
    std::vector<uint8_t> data;
    const auto put = [&data](char16_t u) {
        data.push_back(static_cast<uint8_t>(u & 0xFFU));
        data.push_back(static_cast<uint8_t>(u >> 8U));
    };
    for (const std::u16string &s : strings) {
        for (const char16_t u : s) put(u);
        put(0);
    }
    put(0);
    return data;
}

std::u16string folded(std::u16string_view name) {
    std::u16string out(name);
    regfile::fold_units(reinterpret_cast<const uint16_t *>(name.data()),
                        static_cast<uint32_t>(name.size()),
                        reinterpret_cast<uint16_t *>(out.data()));
    return out;
}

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
    if (!r.ok) return located(path, r, file);
    return std::optional<File>(std::move(file));
}

Result<File> load(const std::string &path, const Wanted &wanted) {
    Result<std::optional<File>> file = read(path, wanted);
    if (!file) return file.error();
    if (!*file) return Error{kMissing, path + ": No such file or directory"};
    return std::move(**file);
}

std::vector<StoredValue> values_of(const Key *key) {
    std::vector<StoredValue> values;
    if (key == nullptr) return values;
    NameTable<size_t> index;
    index.reserve(key->entries.size());
    for (const Entry &e : key->entries) {
        const auto [it, added] = index.try_emplace(e.value.name, values.size());
        if (added) {
            values.push_back(e.value);
            continue;
        }
        // The name stays as first spelled, where it first appears.
        StoredValue &kept = values[it->second];
        StoredValue later = e.value;
        later.name = kept.name;
        regfile::redefine(kept, later);
    }
    return values;
}

size_t count_values(const Key *key) { return values_of(key).size(); }

std::optional<StoredValue> value_named(const Key *key, std::u16string_view name) {
    for (StoredValue &v : values_of(key)) {
        if (FoldedEqual()(v.name, name)) return std::move(v);
    }
    return std::nullopt;
}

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
