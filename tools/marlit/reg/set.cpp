// `marlit reg set` and `marlit reg unset`: one value of a key given or
// removed, every other byte of the file kept. A value keeps its type unless
// --type changes it.
#include <algorithm>
#include <array>

#include "reg.h"

namespace marlit::tool::reg {

namespace {

// Turns a command line into one edit of a registry file. Both commands work out the key and the
// name first, then pass edit a change function that gets the parsed file and an object to record
// the change in. When setting, VALUE goes through value_of, which encodes text, a number or hex
// digits as the bytes to store. The type is the one asked for, else the one already stored, else
// string. The change function leaves that choice in a local variable which the check function
// reads, so the change has to run first. Failures travel as Results and become the exit status
// through report.
struct TypeName {
    // Matched exactly, in lower case; type_option also draws its suggestions from these words.
    std::string_view word;
    std::string_view registry;  // as reg.exe and the type's name say it
    uint32_t type;
};

// type_option and settable both work from this list. A type added here also needs a branch in
// value_of, or it falls to the last one and its VALUE is read as hex bytes.
constexpr std::array<TypeName, 5> kTypes = {{
    {"string", "REG_SZ", regfile::kString},
    {"expand", "REG_EXPAND_SZ", regfile::kExpandString},
    {"dword", "REG_DWORD", regfile::kDword},
    {"qword", "REG_QWORD", regfile::kQword},
    {"binary", "REG_BINARY", regfile::kBinary},
}};

// Whether value_of has a reading for this type. Without this test, run_set would let a stored
// REG_MULTI_SZ reach the last branch of value_of and take VALUE as hex bytes.
bool settable(uint32_t type) {
    return std::any_of(kTypes.begin(), kTypes.end(),
                       [type](const TypeName &t) { return t.type == type; });
}

// The short word must be in lower case, the registry name may be in any case: reg_dword is raised
// to REG_DWORD and matches, while DWORD matches neither column.
Result<uint32_t> type_option(std::string_view word) {
    std::string upper(word);
    // std::toupper is defined only for EOF and the values of unsigned char, and a plain char
    // holding a UTF-8 byte may be negative.
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const TypeName &t : kTypes) {
        if (word == t.word || upper == t.registry) return t.type;
    }
    std::vector<std::string_view> words;
    words.reserve(kTypes.size());
    for (const TypeName &t : kTypes) words.push_back(t.word);
    return usage_error("unknown type '" + std::string(word) + "'" + did_you_mean(word, words) +
                       " (string, expand, dword, qword or binary)");
}

bool printable(std::string_view s) {
    if (!is_utf8(s)) return false;
    // Without the cast, a platform with signed char would see bytes from 0x80 up as negative and
    // refuse all non-ASCII text.
    return std::none_of(s.begin(), s.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// A number in decimal or after 0x in hex, of `bits` bits.
Result<uint64_t> unsigned_number(std::string_view text, int bits) {
    const uint64_t max = bits == 32 ? UINT32_MAX : UINT64_MAX;
    const std::string_view given = text;
    const auto bad = [&] {
        return usage_error("not a " + std::to_string(bits) + "-bit unsigned number: '" +
                           std::string(given) + "' (decimal, or hex after 0x)");
    };
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex) text.remove_prefix(2);
    if (text.empty()) return bad();
    const uint64_t radix = hex ? 16 : 10;
    uint64_t n = 0;
    for (const char c : text) {
        const auto lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        uint64_t d = 16;
        if (c >= '0' && c <= '9') d = static_cast<uint64_t>(c - '0');
        if (hex && lower >= 'a' && lower <= 'f') d = static_cast<uint64_t>(lower - 'a') + 10;
        if (d >= radix || n > (max - d) / radix) return bad();
        n = n * radix + d;
    }
    return n;
}

// Bytes as pairs of hex digits, with or without commas or blanks between.
Result<std::vector<uint8_t>> hex_bytes(std::string_view text) {
    const auto bad = [&] {
        return usage_error("not hex bytes: '" + std::string(text) + "' (such as 01,ff or 01ff)");
    };
    std::vector<uint8_t> bytes;
    std::string digits;
    for (const char c : text) {
        if (c == ',' || c == ' ') continue;
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return bad();
        digits.push_back(c);
    }
    if (digits.size() % 2 != 0) return bad();
    for (size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// VALUE read as a value of `type`.
Result<Value> value_of(std::u16string name, std::string_view text, uint32_t type) {
    Value v{std::move(name), type, {}};
    const auto little_endian = [&v](uint64_t n, size_t bytes) {
        for (size_t i = 0; i < bytes; ++i) v.data.push_back(static_cast<uint8_t>(n >> (8 * i)));
    };
    if (type == regfile::kString || type == regfile::kExpandString) {
        const Result<std::u16string> units = utf8_to_utf16(text);
        if (!printable(text) || !units) {
            return usage_error("a string value is UTF-8 text without line breaks or controls");
        }
        for (const char16_t u : *units) little_endian(u, 2);
        little_endian(0, 2);
    } else if (type == regfile::kDword || type == regfile::kQword) {
        const bool dword = type == regfile::kDword;
        const Result<uint64_t> n = unsigned_number(text, dword ? 32 : 64);
        if (!n) return n.error();
        little_endian(*n, dword ? 4 : 8);
    } else {
        Result<std::vector<uint8_t>> bytes = hex_bytes(text);
        if (!bytes) return bytes.error();
        v.data = std::move(*bytes);
    }
    return v;
}

// The name operand, as the key's values may be named: any UTF-8 text without
// controls, and no '=' in a variable's name.
Result<std::u16string> name_of(const Invocation &inv, const KeyName &key) {
    const std::string_view name = inv.operands[0];
    Result<std::u16string> units = utf8_to_utf16(name);
    const bool variable = is_environment_key(key);
    if (name.empty() || !printable(name) ||
        (variable && name.find('=') != std::string_view::npos) || !units ||
        units->size() > regfile::kMaxValueName) {
        return usage_error(std::string(variable ? "a variable name" : "a value name") +
                           " is UTF-8 text without controls" + (variable ? " or '='" : "") + ": '" +
                           std::string(name) + "'");
    }
    return units;
}

std::string where(const KeyName &key, const std::string &path) {
    return is_environment_key(key) ? path : key_text(key) + " of " + path;
}

Result<> run_set(const Invocation &inv) {
    const Result<KeyName> key = key_of(inv);
    if (!key) return key.error();
    const Result<std::u16string> name = name_of(inv, *key);
    if (!name) return name.error();
    std::optional<uint32_t> asked;
    if (inv.has("--type")) {
        const Result<uint32_t> t = type_option(inv.value("--type"));
        if (!t) return t.error();
        asked = *t;
    }
    const std::string_view text = inv.operands[1];
    // No type's VALUE has controls; the others are known once the file is read.
    if (!printable(text)) {
        return usage_error("a value is UTF-8 text without line breaks or controls");
    }
    if (asked) {
        if (Result<Value> v = value_of(*name, text, *asked); !v) return v.error();
    }
    const std::string path = file_operand(inv, 2);
    uint32_t type = regfile::kString;
    const Change change = [&](const File &file, Edit &edit) -> Result<> {
        const std::optional<Value> now = value_named(file.find(*key), *name);
        if (!asked && now && !settable(now->type)) {
            return Error{kMissing, std::string(inv.operands[0]) + " is a " + type_name(now->type) +
                                       " value in " + where(*key, path) +
                                       "; --type says which type VALUE is"};
        }
        type = asked ? *asked : now ? now->type : regfile::kString;
        Result<Value> v = value_of(*name, text, type);
        if (!v) return v.error();
        edit.set(*key, *v);
        return {};
    };
    // A last assurance, through the library itself, that getenv answers
    // with the new text.
    const Check check = [&](const std::string &written) -> Result<> {
        if (!is_environment_key(*key) || type != regfile::kString) return {};
        const std::string given(inv.operands[0]);
        const char *answer = library_answer(written, given);
        if (answer != nullptr && text == answer) return {};
        return Error{kMissing, "the library would not read back " + given +
                                   " as given (getenv returns at most 1023 bytes)"};
    };
    return edit(path, only(*key), true, change, check);
}

Result<> run_unset(const Invocation &inv) {
    const Result<KeyName> key = key_of(inv);
    if (!key) return key.error();
    const Result<std::u16string> name = name_of(inv, *key);
    if (!name) return name.error();
    const std::string path = file_operand(inv, 1);
    const Change change = [&](const File & /*file*/, Edit &edit) -> Result<> {
        if (edit.unset(*key, *name)) return {};
        return Error{kMissing,
                     std::string(inv.operands[0]) + " is not set in " + where(*key, path)};
    };
    return edit(path, only(*key), false, change);
}

// The type words appear here, in kTypes, in the message of type_option and in the help below; a
// new type has to be added to each.
constexpr auto kSetOptions = std::to_array<Option>({
    {"--type", "TYPE", "string, expand, dword, qword or binary (or REG_SZ, ...)"},
    kKeyOption,
});

constexpr auto kUnsetOptions = std::to_array<Option>({
    kKeyOption,
});

constexpr auto kSetExamples = std::to_array<Example>({
    {"reg set LOG_LEVEL debug", "the value, in the file the library reads (created if need be)"},
    {"reg set RETRIES 7", "a REG_DWORD stays one: \"RETRIES\"=dword:00000007"},
    {"reg set --type expand HOME_TEMPLATE '%HOME%\\data'", "an expandable string, hex(2):"},
    {"reg set DATA_DIR /srv/quorlane my.reg", "the same, in my.reg"},
});

constexpr auto kUnsetExamples = std::to_array<Example>({
    {"reg unset LOG_LEVEL", "LOG_LEVEL is gone; every other line stays"},
});

}  // namespace

}  // namespace marlit::tool::reg

namespace marlit::tool {

// The help repeats rules that run_set and value_of carry out, such as the default type and the
// accepted forms of VALUE, so a change to either belongs in both.
const Command reg_set_command{
    .name = "reg set",
    .run = reg::run_set,
    .summary = "give a value its data (the file is replaced atomically)",
    .operands = "NAME VALUE [FILE]",
    .options = reg::kSetOptions,
    .help =
        "Gives NAME the data VALUE in the environment key (or KEY) of FILE; a FILE\n"
        "that does not exist is created (UTF-8), and so is the key. A value that is\n"
        "there keeps its type, its name's spelling and a comment after it; --type\n"
        "gives it another type, and a new value is a string unless --type says\n"
        "otherwise. VALUE is text for string and expand, a number in decimal or\n"
        "after 0x in hex for dword and qword, and hex bytes (01,ff or 01ff) for\n"
        "binary.\n"
        "\n"
        "Every other byte of the file is kept: its encoding (UTF-8, with or without\n"
        "a byte-order mark, or UTF-16LE), comments, other keys, line ends. The new\n"
        "file is written beside the old one and renamed over it: a program reading\n"
        "the file sees the old one or the new one, never half an edit. Edits by\n"
        "several marlit processes at once take turns; an edit that cannot take its\n"
        "turn (the lock file .FILE.marlit-lock cannot be made) fails with status 1.\n"
        "A string variable is read back through the library before the rename.",
    .examples = reg::kSetExamples,
    .completes = "- - file",
    .names_registry = true,
};

const Command reg_unset_command{
    .name = "reg unset",
    .run = reg::run_unset,
    .summary = "remove a value",
    .operands = "NAME [FILE]",
    .options = reg::kUnsetOptions,
    .help =
        "Removes NAME, each line of it, from the environment key (or KEY) of FILE,\n"
        "as reg set replaces the file.",
    .examples = reg::kUnsetExamples,
    .completes = "- file",
    .names_registry = true,
};

}  // namespace marlit::tool
