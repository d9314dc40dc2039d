// `marlit call`: calls one export with arguments from the command line and
// shows what it returned and what it left in its arguments.
#include <array>

#include "call.h"
#include "os.h"

namespace marlit::tool {

namespace {

using call::Bound;
using call::Outcome;

Result<> call_plain(const Signature &s, std::span<const std::string_view> given, bool json) {
    Bound bound;
    if (Result<> r = call::bind(s, given, &bound); !r) return r.error();
    if (!json) {
        const Result<Outcome> out = call::invoke(bound);
        if (!out) return out.error();
        call::print_outcome(bound, *out);
        return {};
    }
    // What the export prints would break the document: it is taken aside.
    Result<Outcome> out = Outcome{};
    auto run = [&] { out = call::invoke(bound); };
    const Result<std::string> output = capturing_stdout(run);
    if (!output) return output.error();
    if (!out) return out.error();
    Json doc;
    doc.object();
    call::json_outcome(doc, bound, *out);
    doc.key("output").string(*output);
    print(doc.end().text() + "\n");
    return {};
}

Result<> run_call(const Invocation &inv) {
    const std::string_view name = inv.operands.front();
    const Signature *s = find_signature(name);
    if (s == nullptr) {
        std::vector<std::string_view> names;
        for (const Signature &e : signatures()) names.emplace_back(e.name);
        return usage_error("no export named '" + std::string(name) + "'" +
                           did_you_mean(name, names) + " (see marlit exports)");
    }
    if (inv.help) {
        call::print_export_help(*s);
        return {};
    }
    const std::span<const std::string_view> given = std::span(inv.operands).subspan(1);
    if (has_kind(*s, Kind::kCompare)) {
        return call::call_array(*s, given, inv);
    }
    return call_plain(*s, given, inv.has("--json"));
}

// The names must match the strings given to inv.has(), here and in array.cpp.
constexpr auto kOptions = std::to_array<Option>({
    {"--trace", "", "a sort or search: each comparison call, in order"},
    {"--json", "", "the outcome as one JSON document"},
});

// In the first example the buffer is left out: two operands fit the form without optional
// parameters, and the result still points into argument 2. -255 as 32 bits is 0xffffff01. In the
// second, the space, sign, prefix and digits 1A take offsets 0 to 5, so parsing stops at offset 6,
// the "z", with -26.
constexpr auto kExamples = std::to_array<Example>({
    {"call QK_itoa -255 16", "result: argument 2 + 0: \"ffffff01\""},
    {"call cstdlib_strtol ' -0x1Az' 16", "result: -26 (0xffffffe6), end: argument 1 + 6: \"z\""},
    {"call zent_qsort 5 3 8 1 9 2 7 --trace", "each compare(a[i]=x, a[j]=y) call, in order"},
    {"call extstdlib_wcslen 'h\\u00e9'", "wide strings are typed as UTF-8 text"},
    {"call --json QK_itoa 255 buf:33 2 | jq -r .result.text", "11111111"},
});

}  // namespace

// Designated initialisers must keep the order in which Command declares its members. The help and
// JSON texts describe behaviour coded elsewhere, such as operand forms in bind.cpp and the sort
// and search members in array.cpp, so a change there needs a matching change here.
const Command call_command{
    .name = "call",
    .run = run_call,
    .summary = "call an export with arguments from the command line",
    .operands = "NAME [ARG...]",
    .options = kOptions,
    .help =
        "Calls the export NAME with arguments from the command line and prints its\n"
        "result, then what the call left in its buffers and slots. marlit call NAME\n"
        "--help shows what NAME takes, with an example; marlit exports lists the names.\n"
        "\n"
        "Each argument is read by the C type of its parameter: numbers in decimal, 0x\n"
        "hex or as a character ('a'); strings with C escapes (\\n \\t \\\\ \\xHH \\uXXXX ...),\n"
        "wide strings as UTF-8 text; buffers as their initial text, buf:N or buf:N:TEXT.\n"
        "End slots, stored addresses, counts, timers and comparison functions are the\n"
        "tool's; the buffers and the three unused words of the dbg_ calls may all be\n"
        "left out. A sort or search takes the integers of its array (a search, its key\n"
        "first). Put -- before an argument that starts with --.\n"
        "\n"
        "A returned pointer is shown as an offset into the argument it points into.\n"
        "Every pointer argument ends at an inaccessible page, so a call that runs past\n"
        "its argument is reported (went past the end of argument 1, exit status 3)\n"
        "instead of crashing the tool. Each call runs in a fresh process: nothing (an\n"
        "open debug file, the getenv buffer, the global area) carries over from one\n"
        "marlit call to the next.",
    .json =
        "{\"export\": NAME, \"result\": VIEW, \"arguments\": [VIEW, ...], \"output\": TEXT}\n"
        "\"result\" is left out for a void export; \"arguments\" has one VIEW per\n"
        "parameter, as the call left it; \"output\" is what the call printed. A VIEW is\n"
        "{\"name\": PARAMETER, \"type\": C TYPE} (the result has no name) with:\n"
        "  \"value\": N                  a number, or a count the call stored\n"
        "  \"pointer\": null             a null pointer\n"
        "  \"argument\": N, \"offset\": N  a pointer into argument N, in its units\n"
        "  \"address\": \"0x...\"          a pointer into the library's own storage\n"
        "and, for text, \"text\": UTF-8 (\"hex\": BYTES when it is not UTF-8); for\n"
        "bytes and blocks \"hex\"; for a timer \"start\", \"elapsed\" and \"spare\".\n"
        "A sort: {\"export\": NAME, \"sorted\": [N, ...], \"comparisons\": N}; a search:\n"
        "{\"export\": NAME, \"key\": N, \"index\": N or null, \"comparisons\": N}; with\n"
        "--trace, \"trace\": [{\"a\": \"a[0]=5\", \"b\": \"a[3]=1\", \"result\": 1}, ...].",
    .examples = kExamples,
    .completes = "export -",
    .explains_operands = true,
};

}  // namespace marlit::tool
