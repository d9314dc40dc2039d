// `marlit exports`: every export of the library, from the export table, with
// its C signature.
#include <array>

#include "marlit.h"

namespace marlit::tool {

namespace {

// Adds one object to the array that the caller has open, and closes everything it opens, so calls
// can follow one another.
void json_export(Json &doc, const Signature &s) {
    doc.object()
        .key("ordinal")
        .number(s.ordinal)
        .key("name")
        .string(s.name)
        .key("family")
        .string(s.family)
        .key("result")
        .string(s.result.type)
        .key("params")
        .array();
    // Stops at s.count, because the array has a fixed size and the slots after it hold no
    // parameter name.
    for (size_t i = 0; i < s.count; ++i) {
        doc.object()
            .key("name")
            .string(s.params.at(i).name)
            .key("type")
            .string(s.params.at(i).type)
            .end();
    }
    // This end() closes the params array; the last one in the chain closes the export's object.
    doc.end()
        .key("variadic")
        .boolean(s.variadic)
        .key("declaration")
        .string(declaration(s, true))
        .end();
}

Result<> run_exports(const Invocation &inv) {
    const bool names = inv.has("--names");
    if (names && inv.has("--json")) return usage_error("--names and --json do not go together");
    if (inv.has("--json")) {
        Json doc;
        doc.object().key("exports").array();
        for (const Signature &s : signatures()) json_export(doc, s);
        print(doc.end().end().text() + "\n");
        return {};
    }
    for (const Signature &s : signatures()) {
        if (names) {
            print(std::string(s.name) + "\n");
            continue;
        }
        std::array<char, 32> head{};
        std::snprintf(head.data(), head.size(), "%2d  %-13s ", s.ordinal, s.family);
        print(head.data() + declaration(s, false) + "\n");
    }
    return {};
}

constexpr auto kOptions = std::to_array<Option>({
    {"--names", "", "the names alone, one a line"},
    {"--json", "", "every export with its parameters, as JSON"},
});

constexpr auto kExamples = std::to_array<Example>({
    {"exports", "76 lines: ordinal, family and C signature"},
    {"exports --json | jq -r '.exports[] | select(.family == \"radix\") | .declaration'",
     "the radix family's declarations, with their parameter names"},
});

}  // namespace

// The .json text describes by hand the keys that json_export writes, in the same order, so a
// change to one needs the other changed too.
const Command exports_command{
    .name = "exports",
    .run = run_exports,
    .summary = "the library's exports: ordinal, family, C signature",
    .options = kOptions,
    .help =
        "Lists the library's exports in ordinal order: ordinal, family and C signature.\n"
        "The list is the library's own export table; each signature is the type of the\n"
        "declared function, and the parameter names are the public header's.",
    .json =
        "{\"exports\": [{\"ordinal\": N, \"name\": NAME, \"family\": FAMILY,\n"
        "  \"result\": C TYPE, \"params\": [{\"name\": NAME, \"type\": C TYPE}, ...],\n"
        "  \"variadic\": BOOL, \"declaration\": C DECLARATION}, ...]}",
    .examples = kExamples,
    .completes = "-",
};

}  // namespace marlit::tool
