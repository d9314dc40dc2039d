// `marlit reg`: keys of a registry file, read through the registry format
// component exactly as the library's store reads it (file.cpp), shown
// (show.cpp), and edited (edit.cpp) by replacing the bytes of the values
// that change and keeping every other byte. One file per command: check,
// list, get, set and unset, export, import.
#ifndef MARLIT_TOOL_REG_REG_H
#define MARLIT_TOOL_REG_REG_H

#include <deque>
#include <functional>
#include <map>
#include <unordered_map>

#include "marlit.h"
#include "os.h"
#include "regfile.h"

namespace marlit::tool::reg {

// ---- Keys and values ----

// A key as a command names it.
struct KeyName {
    regfile::Root root = regfile::Root::kLocalMachine;
    std::u16string path;  // below the root, without a leading backslash
};

// HKEY_LOCAL_MACHINE\SOFTWARE\Quorlane\Environment, whose values getenv reads.
KeyName environment_key();
bool is_environment_key(const KeyName &key);
// The key --key names (HKEY_LOCAL_MACHINE\... or HKLM\...), else the
// environment key; a usage error for a name that is no key.
Result<KeyName> key_of(const Invocation &inv);
// The option key_of reads, for the commands that take it.
inline constexpr Option kKeyOption{"--key", "KEY",
                                   "another key than the environment key (HKLM\\SOFTWARE\\...)"};
// "HKEY_LOCAL_MACHINE\SOFTWARE\...".
std::string key_text(const KeyName &key);

// A value as the store holds it.
struct Value {
    std::u16string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

// Names as the store compares them: folded unit by unit.
std::u16string folded(std::u16string_view name);
// A key as one string to look it up by: its root, then its folded path.
std::u16string key_id(regfile::Root root, std::u16string_view path);
// Names hashed and compared as the store compares them, folded unit by unit
// on the way, so that a table of names copies none.
struct FoldedHash {
    size_t operator()(std::u16string_view name) const {
        uint64_t h = 0xcbf29ce484222325U;
        for (const char16_t u : name) h = (h ^ regfile::fold_unit(u)) * 0x100000001b3U;
        return static_cast<size_t>(h);
    }
};
struct FoldedEqual {
    bool operator()(std::u16string_view a, std::u16string_view b) const {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (regfile::fold_unit(a[i]) != regfile::fold_unit(b[i])) return false;
        }
        return true;
    }
};
template <typename T>
using NameTable = std::unordered_map<std::u16string_view, T, FoldedHash, FoldedEqual>;

// ---- Files ----

// One value line of a key: its value and where the line lies in the file.
struct Entry {
    Value value;
    regfile::Line line{};
};

// A key of a file: every value line it has, in file order, a name given
// twice included.
struct Key {
    KeyName name;
    std::deque<Entry> entries;
    // Where a value added to the key goes: after the last value of the key's
    // last section, or after that section's line.
    size_t end = 0;
};

// A registry file, read whole and found well-formed.
struct File {
    std::string bytes;
    os::Ownership ownership;
    regfile::Encoding encoding = regfile::Encoding::kUtf8;
    bool crlf = false;  // the header line ends in CR LF
    // The keys asked for that the file has, in the order they first appear.
    std::vector<Key> keys;
    std::unordered_map<std::u16string, size_t> index;  // key_id -> place in keys

    [[nodiscard]] const Key *find(const KeyName &key) const;
};

// The keys a read gathers: these, and with `below` every key under them;
// their values' data too, unless only names and types are wanted.
struct Wanted {
    std::vector<KeyName> keys;
    bool below = false;
    bool data = true;
};
Wanted only(const KeyName &key);
// Every key of the file.
Wanted everything();

// Reads and validates the file at `path`, gathering the keys wanted;
// nullopt when there is no such file. A malformed file is an error at its
// FILE:LINE:COLUMN. Reading never waits: a FIFO, a device or a folder is
// refused at once.
Result<std::optional<File>> read(const std::string &path, const Wanted &wanted);
// The same, for a file that must be there.
Result<File> load(const std::string &path, const Wanted &wanted);

// Each name of the key once, as first spelled, with its last type and data,
// in the order names first appear: what the store answers from.
std::vector<Value> values_of(const Key *key);
size_t count_values(const Key *key);
// The value of `name` as values_of() gives it, or nullopt.
std::optional<Value> value_named(const Key *key, std::u16string_view name);

// The file named after a command's operands, else the one the library reads.
std::string file_operand(const Invocation &inv, size_t operands);

// ---- The system's registry (Windows) ----

// Whether the path is the name of the system's registry, which the library
// reads on Windows, rather than of a file; and the error a command that
// wants a file gets for it instead of a confusing file error.
bool is_system_registry(const std::string &path);
Error not_a_file(const std::string &path);

// Whether a command that names no file after its operands works on the
// system's registry, as reg export and reg import do where the library
// reads one.
bool uses_system_registry(const Invocation &inv, size_t operands);
// The key's path below HKEY_LOCAL_MACHINE, the one root the tool reaches in
// the system's registry; an error for a key of another root.
Result<std::u16string> system_path(const KeyName &key);

// ---- Showing ----

// A name or text as UTF-8, or its wide form L"..." when it has none.
std::string to_utf8(std::u16string_view units);
// The data as `reg list` shows it: "text", 3 (0x3), hex:01,02.
std::string show(const Value &v);
// `reg list` and `reg get`: a line per value, name, type and data in columns.
std::string rows(const std::vector<Value> &values);
// {"file": FILE, "key": KEY, "values": [{"name", "type", "data"}, ...]}
std::string json_values(const std::string &file, const KeyName &key,
                        const std::vector<Value> &values);
extern const std::string_view kJsonShape;

// ---- Editing ----

// Whether a value line can carry the name: the system's registry allows
// names (a NUL or a line break in them) that a registry file cannot hold.
bool file_can_hold(std::u16string_view name);

// Text in a file's encoding and line ends, written by the format component.
class Writer {
public:
    Writer(regfile::Encoding encoding, bool crlf);
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    Writer &mark();  // the byte-order mark, if the encoding has one
    Writer &text(std::string_view utf8);
    Writer &line_end();
    Writer &section(const KeyName &key);
    Writer &value(const Value &v);
    // Only the data, which starts at `column` of its line.
    Writer &data(const Value &v, uint32_t column);
    [[nodiscard]] const std::string &bytes() const { return text_; }

private:
    std::string text_;
    regfile::Output out_;
};

// Changes to a file, made in memory and written in one piece.
class Edit {
public:
    explicit Edit(const File &file) : file_(file) {}

    // Gives the value its data and type. An existing value keeps its line,
    // its name's spelling and what follows its data (a comment); only the
    // data is written anew. A name given more than once keeps its first line,
    // and the later ones, which the store would read instead, go. A new value
    // goes after the key's last value, and a new key at the file's end.
    void set(const KeyName &key, const Value &value);
    // Drops every line of the name; false when the key has none.
    bool unset(const KeyName &key, std::u16string_view name);
    // Adds the key, with no values, when the file has none.
    void add_key(const KeyName &key);
    // The edited file.
    [[nodiscard]] std::string text() const;

private:
    struct Added {
        Value value;
        bool gone;  // unset again
    };
    struct KeyEdit {
        KeyName name;
        const Key *key;  // null for a key the file does not have
        // Its entries by name, and what becomes of them: a new value, or
        // nullopt when the line goes.
        NameTable<std::vector<size_t>> lines;
        std::map<size_t, std::optional<Value>> changes;
        // New values, in order, by name. The table's names are those of
        // `added`, whose names never change.
        std::deque<Added> added;
        NameTable<size_t> added_index;
    };
    KeyEdit &edit_of(const KeyName &key);

    const File &file_;
    std::deque<KeyEdit> keys_;
    std::unordered_map<std::u16string, size_t> key_index_;
};

// Edits the file at `path` in one replacement: under the file's edit lock
// the file is read (the keys wanted; a missing file is new when `create`
// allows), `change` edits it, the result is written to a temporary file in
// the same folder, synced, checked with `check` when given, and renamed over
// the file. Edits by marlit processes take turns; an edit that cannot take
// its lock fails. The file keeps its mode and owner.
using Change = std::function<Result<>(const File &file, Edit &edit)>;
using Check = std::function<Result<>(const std::string &written)>;
Result<> edit(const std::string &path, const Wanted &wanted, bool create, const Change &change,
              const Check &check = nullptr);
// Writes `bytes` as the whole file at `path`, replaced as edit() replaces it.
Result<> write_whole(const std::string &path, const std::string &bytes);

}  // namespace marlit::tool::reg

#endif  // MARLIT_TOOL_REG_REG_H
