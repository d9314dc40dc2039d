// `marlit reg set` and `marlit reg unset`: one value of a key given or
// removed, every other byte of the file kept. A value keeps its type unless
// --type changes it.
#include <algorithm>
#include <array>

#include "reg.h"

namespace marlit::tool::reg {

namespace {

// The types reg set writes: those with a word for --type.
bool settable(uint32_t type) {
    const std::span<const ValueType> types = value_types();
    return std::any_of(types.begin(), types.end(),
                       [type](const ValueType &t) { return t.type == type && !t.word.empty(); });
}

Result<uint32_t> type_option(std::string_view word) {
    std::string upper(word);
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<std::string_view> words;
    for (const ValueType &t : value_types()) {
        if (t.word.empty()) continue;
        if (word == t.word || upper == t.name) return t.type;
        words.push_back(t.word);
    }
    std::string list;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) list += i + 1 == words.size() ? " or " : ", ";
        list += words[i];
    }
    return usage_error("unknown type '" + std::string(word) + "'" + did_you_mean(word, words) +
                       " (" + list + ")");
}

bool printable(std::string_view s) {
    if (!is_utf8(s)) return false;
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
    const auto bad = [&](const std::string &why) {
        return usage_error("not hex bytes: '" + std::string(text) + "', " + why +
                           " (such as 01,ff or 01ff)");
    };
    std::vector<uint8_t> bytes;
    std::string digits;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ',' || c == ' ') continue;
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
            // The whole character, when it is more than a byte.
            size_t n = 1;
            while (i + n < text.size() &&
                   (static_cast<unsigned char>(text[i + n]) & 0xC0U) == 0x80) {
                ++n;
            }
            return bad("'" + std::string(text.substr(i, n)) + "' is not a hex digit");
        }
        digits.push_back(c);
    }
    if (digits.size() % 2 != 0) return bad("an odd number of hex digits");
    for (size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The VALUEs read as a value of `type`: the strings of a list, one VALUE
// for any other type.
Result<StoredValue> value_of(std::u16string name, std::span<const std::string_view> texts,
                             uint32_t type) {
    StoredValue v{std::move(name), type, {}};
    if (type == kMultiString) {
        std::vector<std::u16string> strings;
        for (const std::string_view text : texts) {
            Result<std::u16string> units = utf8_to_utf16(text);
            if (!printable(text) || !units) {
                return usage_error(
                    "each string of a list is UTF-8 text without line breaks or "
                    "controls");
            }
            strings.push_back(std::move(*units));
        }
        v.data = multi_data(strings);
        return v;
    }
    if (texts.size() != 1) {
        return usage_error("a " + type_name(type) + " value takes one VALUE (--type multi, many)");
    }
    const std::string_view text = texts.front();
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
    if (name == kDefaultName) return std::u16string();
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
    // A list takes every operand after NAME as one of its strings, and its
    // FILE from --file; any other value takes one VALUE, then FILE.
    const bool list = asked == kMultiString;
    const std::span<const std::string_view> given = std::span(inv.operands).subspan(1);
    const std::span<const std::string_view> texts = list ? given : given.first(1);
    if (!list && given.size() > 2) {
        return usage_error(
            "reg set takes one VALUE and a FILE; the strings of a list come with "
            "--type multi and its FILE with --file");
    }
    if (inv.has("--file") && given.size() > texts.size()) {
        return usage_error("--file and a FILE operand do not go together");
    }
    // No type's VALUE has controls; the others are known once the file is read.
    for (const std::string_view text : texts) {
        if (!printable(text)) {
            return usage_error("a value is UTF-8 text without line breaks or controls");
        }
    }
    if (asked) {
        if (Result<StoredValue> v = value_of(*name, texts, *asked); !v) return v.error();
    }
    const std::string path = inv.has("--file") ? std::string(inv.value("--file"))
                                               : file_operand(inv, list ? inv.operands.size() : 2);
    uint32_t type = regfile::kString;
    const Change change = [&](const File &file, Edit &edit) -> Result<> {
        const std::optional<StoredValue> now = value_named(file.find(*key), *name);
        if (!asked && now && !settable(now->type)) {
            return Error{kMissing, std::string(inv.operands[0]) + " is a " + type_name(now->type) +
                                       " value in " + where(*key, path) +
                                       "; --type says which type VALUE is"};
        }
        type = asked ? *asked : now ? now->type : regfile::kString;
        Result<StoredValue> v = value_of(*name, texts, type);
        if (!v) return v.error();
        edit.set(*key, *v);
        return {};
    };
    // A last assurance, through the library itself, that getenv answers
    // with the new text.
    const Check check = [&](const std::string &written) -> Result<> {
        // The default value is no variable.
        if (!is_environment_key(*key) || type != regfile::kString || name->empty()) return {};
        const std::string variable(inv.operands[0]);
        const char *answer = library_answer(written, variable);
        if (answer != nullptr && texts.front() == answer) return {};
        return Error{kMissing, "the library would not read back " + variable +
                                   " as given (getenv returns at most " +
                                   std::to_string(regfile::kGetenvResultBytes - 1) + " bytes)"};
    };
    // Known before the edit: the read-back above switches the library to UTF-8.
    const std::vector<char32_t> lost = is_environment_key(*key) && !list
                                           ? os::library_cannot_hold(texts.front())
                                           : std::vector<char32_t>();
    const std::string code_page = os::library_code_page();
    Result<> done = edit(path, only(*key), true, change, check);
    if (done && type == regfile::kString && !lost.empty()) {
        warn(std::string(inv.operands[0]) +
             " is written as given (the file holds UTF-16), but the library's code page (" +
             code_page + ") cannot hold " + code_points(lost) +
             ": its getenv answers '?' for each" +
             (os::has_system_registry() ? "" : " (MARLIT_CODEPAGE=65001 makes it answer UTF-8)"));
    }
    return done;
}

Result<> run_unset(const Invocation &inv) {
    const Result<KeyName> key = key_of(inv);
    if (!key) return key.error();
    const Result<std::u16string> name = name_of(inv, *key);
    if (!name) return name.error();
    const std::string path = file_operand(inv, 1);
    const Change change = [&](const File &file, Edit &edit) -> Result<> {
        if (edit.unset(*key, *name)) return {};
        return Error{kMissing, std::string(inv.operands[0]) + " is not set in " +
                                   where(*key, path) + near_names(file.find(*key), *name)};
    };
    return edit(path, only(*key), false, change);
}

constexpr auto kSetOptions = std::to_array<Option>({
    {"--type", "TYPE", "string, expand, dword, qword, binary or multi (or REG_SZ, ...)"},
    {"--file", "FILE", "FILE as an option, as --type multi needs it"},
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
    {"reg set --type multi --file my.reg PATHS /usr/lib /opt/lib",
     "a list of two strings, hex(7): as the registry editor writes it"},
    {"reg set @ 'the key itself'", "the key's default value, @= in the file"},
});

constexpr auto kUnsetExamples = std::to_array<Example>({
    {"reg unset LOG_LEVEL", "LOG_LEVEL is gone; every other line stays"},
});

}  // namespace

}  // namespace marlit::tool::reg

namespace marlit::tool {

const Command reg_set_command{
    .name = "reg set",
    .run = reg::run_set,
    .summary = "give a value its data (the file is replaced atomically)",
    .operands = "NAME VALUE [FILE|VALUE...]",
    .options = reg::kSetOptions,
    .help =
        "Gives NAME the data VALUE in the environment key (or KEY) of FILE; a FILE\n"
        "that does not exist is created (UTF-8), and so is the key. A value that is\n"
        "there keeps its type, its name's spelling and a comment after it; --type\n"
        "gives it another type, and a new value is a string unless --type says\n"
        "otherwise. VALUE is text for string and expand, a number in decimal or\n"
        "after 0x in hex for dword and qword, and hex bytes (01,ff or 01ff) for\n"
        "binary. With --type multi, each operand after NAME is one string of the\n"
        "list (a REG_MULTI_SZ, written as hex(7): as the registry editor writes\n"
        "it), and --file names FILE. NAME @ is the key's default value.\n"
        "\n"
        "Every other byte of the file is kept: its encoding (UTF-8, with or without\n"
        "a byte-order mark, or UTF-16LE), comments, other keys, line ends. The new\n"
        "file is written beside the old one and renamed over it: a program reading\n"
        "the file sees the old one or the new one, never half an edit. Edits by\n"
        "several marlit processes at once take turns; an edit that cannot take its\n"
        "turn (the lock file .FILE.marlit-lock cannot be made) fails with status 1.\n"
        "A string variable is read back through the library before the rename.",
    .examples = reg::kSetExamples,
    .completes = "value - file",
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
        "as reg set replaces the file. NAME @ is the key's default value.",
    .examples = reg::kUnsetExamples,
    .completes = "value file",
    .names_registry = true,
};

}  // namespace marlit::tool
