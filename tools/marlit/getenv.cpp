// `marlit getenv`: values as the library's getenv returns them, shown in the
// terminal's encoding (the library's bytes with --raw), and for a name
// without one, why: no such value, or a value that is not a string.
//
// The library's getenv is the registry one, and this program binds to it.
#include <array>

#include "marlit.h"
#include "marlit_platform.h"
#include "os.h"

namespace marlit::tool {

namespace {

// Why `name` has no value, from the registry the library reads.
std::string why_none(const std::string &name) {
    const Result<std::optional<uint32_t>> type = stored_type(name);
    if (!type || !*type) return "no value in " + os::registry();
    if (**type == kString) {
        return "a REG_SZ value in " + os::registry() +
               " that getenv does not return (its text takes more than 1023 bytes)";
    }
    return "a " + type_name(**type) + " value in " + os::registry() +
           ", not a string (getenv answers REG_SZ values only)";
}

Result<> run_getenv(const Invocation &inv) {
    const bool json = inv.has("--json");
    const bool raw = inv.has("--raw");
    if (json && raw) return usage_error("--raw and --json do not go together");
    // The library takes names in its code page: each typed name is asked in
    // those bytes, and one it cannot hold is no name to ask for.
    std::vector<std::string> names;
    for (const std::string_view operand : inv.operands) {
        Result<std::string> name = os::library_text_from_terminal(operand);
        if (!name) {
            return usage_error("the library's code page cannot hold the name '" +
                               std::string(operand) + "'");
        }
        names.push_back(std::move(*name));
    }
    Json doc;
    doc.object().key("registry").string(os::registry()).key("values").array();
    bool missing = false;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string &name = names[i];
        const std::string typed(inv.operands[i]);
        const char *value = ::getenv(name.c_str());
        missing = missing || value == nullptr;
        if (json) {
            doc.object().key("name").string(typed).key("value");
            if (value != nullptr) {
                doc.string(os::library_text_to_utf8(value));
            } else {
                doc.null();
                const Result<std::optional<uint32_t>> type = stored_type(name);
                if (type && *type) doc.key("type").string(type_name(**type));
            }
            doc.end();
        } else if (value == nullptr) {
            (void)report({kMissing, typed + ": " + why_none(name)});
        } else {
            print((raw ? std::string(value) : os::library_text_for_terminal(value)) + "\n");
        }
    }
    if (json) print(doc.end().end().text() + "\n");
    if (missing) return told(kMissing);
    return {};
}

constexpr auto kOptions = std::to_array<Option>({
    {"--json", "", "one JSON document for all the names"},
    {"--raw", "", "the bytes exactly as getenv returned them"},
});

constexpr auto kExamples = std::to_array<Example>({
    {"getenv LOG_LEVEL DATA_DIR", "the two values, one a line"},
    {"getenv --raw CITY | od -c", "the library's own bytes: Z 374 r i c h in code page 1252"},
    {"getenv --json CITY RETRIES", "CITY's value as UTF-8; RETRIES null, with its type REG_DWORD"},
});

}  // namespace

const Command getenv_command{
    .name = "getenv",
    .run = run_getenv,
    .summary = "the values the library's getenv returns",
    .operands = "NAME...",
    .options = kOptions,
    .help =
        "Prints each value as the library's getenv returns it, one a line. The\n"
        "library's text is in its code page (Windows-1252, or UTF-8 with\n"
        "MARLIT_CODEPAGE=65001); it is shown in the terminal's encoding, so that\n"
        "Zürich reads right under a UTF-8 locale. A character the code page could\n"
        "not hold stays '?', as the library returned it; under the C locale, and\n"
        "with --raw, the bytes are printed as they are. Each NAME is asked for in the\n"
        "library's code page, so Größe typed under a UTF-8 locale finds Größe; a name\n"
        "the code page cannot hold is refused (exit status 2).\n"
        "\n"
        "On Windows the library reads the system's registry in the system's ANSI code\n"
        "page (MARLIT_CODEPAGE does not apply there), and the terminal's encoding is\n"
        "the console's code page; a process without a console gets the bytes as they\n"
        "are.\n"
        "\n"
        "A name without a value gets a line on standard error saying why (no such\n"
        "value, or a value that is not a string: getenv answers REG_SZ values only),\n"
        "and the exit status is 1.",
    .json =
        "{\"registry\": FILE, \"values\": [{\"name\": NAME, \"value\": TEXT}, ...]}\n"
        "TEXT is the value as UTF-8, or null when the name has none; then \"type\"\n"
        "(\"REG_DWORD\", ...) says when a value of another type has the name.",
    .examples = kExamples,
    .completes = "-",
    .names_registry = true,
};

}  // namespace marlit::tool
