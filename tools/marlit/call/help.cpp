// `marlit call NAME --help`: what one export takes, parameter by parameter
// with the header's names, and an example that runs.
#include <algorithm>

#include "call.h"

namespace marlit::tool::call {

namespace {

// Operands are held as the tool itself receives them, one view per word and without shell quoting,
// which print_export_help adds when it prints them. The views own nothing, so a row has to refer
// to text that lives as long as the table, as string literals do.
struct CallExample {
    // Compared in full with the signature's name; an export that matches no row gets an example
    // line with no operands.
    std::string_view name;
    std::vector<std::string_view> operands;
};

// One example per export; the tool's tests run every one of them.
const std::vector<CallExample> &examples() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. A doubled backslash or a raw string leaves the escape for the tool to decode:
    // "ab\\0cd" reaches it as six characters and a NUL escape stands third, giving the five bytes
    // that the count 5 covers. A single backslash, as in "x\xe2\x82\xacy", is decoded by the C++
    // compiler and puts the UTF-8 bytes themselves in the operand.
    static const std::vector<CallExample> table = {
        {"QKTimer_Init", {}},
        {"QKTimer_Reset", {}},
        {"QKTimer_Start", {}},
        {"QKTimer_Stop", {}},
        {"QK_atoi", {"  +42abc"}},
        {"QK_atou", {R"(\t42)"}},
        {"QK_itoa", {"255", "buf:33", "2"}},
        {"QK_stricmp", {"Hello", "HELLO"}},
        {"QK_strnicmp", {"abcx", "ABCY", "3"}},
        {"QK_utoa", {"0xdeadbeef", "buf:33", "36"}},
        {"Platform_GetByteOrder", {}},
        {"Platform_GetStringFormat", {}},
        {"Platform_NeedByteSwap", {"1"}},
        {"Platform_Swap", {R"(\x01\x02\x03\x04)", "2", "2"}},
        {"_QKTimer_ImplGetTime", {}},
        {"cstdlib_abs", {"-5"}},
        {"cstdlib_assert_", {"0"}},
        {"cstdlib_atoi", {" 123abc"}},
        {"cstdlib_atol", {"4294967297"}},
        {"cstdlib_isalnum", {"'a'"}},
        {"cstdlib_isalpha", {"'Z'"}},
        {"cstdlib_iscntrl", {"127"}},
        {"cstdlib_isdigit", {"'7'"}},
        {"cstdlib_isgraph", {"'!'"}},
        {"cstdlib_islower", {"'q'"}},
        {"cstdlib_isprint", {"' '"}},
        {"cstdlib_ispunct", {"';'"}},
        {"cstdlib_isspace", {"-247"}},
        {"cstdlib_isupper", {"'Q'"}},
        {"cstdlib_isxdigit", {"'f'"}},
        {"cstdlib_labs", {"-2147483648"}},
        {"cstdlib_memchr", {"ab\\0cd", "'d'", "5"}},
        {"cstdlib_memcmp", {"abc", "abd", "3"}},
        {"cstdlib_memcpy", {"buf:8", "hello", "5"}},
        {"cstdlib_memmove", {"buf:8", "hello", "5"}},
        {"cstdlib_memset", {"buf:4", "65", "3"}},
        {"cstdlib_strcat", {"foo", "bar"}},
        {"cstdlib_strchr", {"hello", "'l'"}},
        {"cstdlib_strcmp", {"a", "b"}},
        {"cstdlib_strcpy", {"buf:8", "copy"}},
        {"cstdlib_strcspn", {"hello, world", ", "}},
        {"cstdlib_strlen", {"hello"}},
        {"cstdlib_strncat", {"foo", "barbaz", "3"}},
        {"cstdlib_strncmp", {"abcd", "abce", "3"}},
        {"cstdlib_strncpy", {"buf:4", "ab", "3"}},
        {"cstdlib_strpbrk", {"hello", "lo"}},
        {"cstdlib_strrchr", {"hello", "'l'"}},
        {"cstdlib_strspn", {"aabbc", "ab"}},
        {"cstdlib_strstr", {"haystack", "st"}},
        {"cstdlib_strtol", {" -0x1Az", "16"}},
        {"cstdlib_strtoul", {"-1", "10"}},
        {"cstdlib_tolower", {"'A'"}},
        {"cstdlib_toupper", {"0x161"}},
        {"dbg_binwrite_", {"marlit-example.bin", "abc", "3"}},
        {"dbg_fclose_", {"marlit-example.log"}},
        {"dbg_fopen_", {"marlit-example.log", "2"}},
        {"dbg_fprintf_", {"marlit-example.log", "%s=%d\\n", "n", "7"}},
        {"dbg_fputs_", {"marlit-example.log", "text"}},
        {"dbg_printf_", {"%s=%d\\n", "n", "-7"}},
        {"dbg_puts_", {"hello\\n"}},
        {"depes_tolower", {"0x80"}},
        {"extstdlib_wcscat", {"foo", "bar"}},
        {"extstdlib_wcschr", {"x\xe2\x82\xacy", "0x20ac"}},
        {"extstdlib_wcscmp", {"a", "b"}},
        {"extstdlib_wcscpy", {"buf:8", "wide"}},
        {"extstdlib_wcslen", {"h\xc3\xa9llo"}},
        {"extstdlib_wcsncat", {"foo", "barbaz", "3"}},
        {"extstdlib_wcsncpy", {"buf:4", "ab", "3"}},
        {"getenv", {"LOG_LEVEL"}},
        {"zent_bsearch", {"8", "1", "2", "3", "5", "7", "8", "9"}},
        {"zent_qsort", {"5", "3", "8", "1", "9", "2", "7"}},
        {"zent_tolower", {"0xC9"}},
        {"zent_towlower", {"0x0410"}},
        {"velk_BorrowGlobalVarPtr", {}},
        {"wce__wremove", {"marlit-no-such-file"}},
        {"wce_bsearch", {"3", "1", "3", "5"}},
    };
    return table;
}

// What the operand of one parameter is, or what the tool puts there.
std::string_view role(const Signature &s, const Param &p) {
    // Tested before the general switch because a comparison function changes what the other kinds
    // mean: the user types only integers, and the tool builds the key, the array, the count and
    // the width from them.
    if (has_kind(s, Kind::kCompare)) {
        switch (p.kind) {
            case Kind::kBytes:
                // The address tells the key from the array, as both are kBytes in a search. This
                // works only while p refers to an element of s.params; a copy of the parameter
                // would never compare equal.
                return &p == s.params.data() ? "the tool's: the first integer given, the key"
                                             : "the tool's: the integers given (int32_t)";
            // A sort writes to its array, so the array has this kind instead of kBytes, and there
            // is no key to tell apart.
            case Kind::kBlock:
                return "the tool's: the integers given (int32_t)";
            case Kind::kCompare:
                return "the tool's: orders the integers numerically; --trace shows each call";
            default:
                // The width is recognised by its place just before the last parameter: index 3 of
                // five, or index 2 of four. The remaining number is the count.
                return &p == &s.params[s.count - 2] ? "the tool's: 4, the width of an int32_t"
                                                    : "the tool's: how many integers";
        }
    }
    // No signature with a comparison function gets this far, so these texts describe what the user
    // types or, for the slots and the timer, what the tool supplies.
    switch (p.kind) {
        case Kind::kWord:
            return "a word the call does not read (left out: 0)";
        case Kind::kText:
            return "a string, with C escapes";
        case Kind::kBytes:
            return "bytes, typed as a string with C escapes";
        case Kind::kWide:
            return "a wide string, typed as UTF-8 with C escapes";
        case Kind::kBuffer:
        case Kind::kBlock:
            return "TEXT, buf:N or buf:N:TEXT (left out: 256 zero bytes)";
        case Kind::kWideBuffer:
            return "TEXT, buf:N or buf:N:TEXT, N in units (left out: 256 zero units)";
        case Kind::kEndSlot:
            return "the tool's: where the parse ended, shown after the call";
        case Kind::kAreaSlot:
            return "the tool's: the address stored, shown after the call";
        case Kind::kCountSlot:
            return "the tool's: the count stored, shown after the call";
        case Kind::kTimer:
            return "the tool's: a zeroed timer, shown after the call";
        // Meant for the 32-bit and 16-bit integers. A kind added without its own case would also
        // be described as a number.
        default:
            return "a number: decimal, 0x hex, or a character such as 'a'";
    }
}

}  // namespace

// Collects the whole page in one string and prints it at the end. The parameters are walked twice,
// since the column widths must be known before the first row can be padded.
void print_export_help(const Signature &s) {
    const bool array = has_kind(s, Kind::kCompare);
    // A key comes first only in a search, so the kind of the first parameter separates KEY
    // INTEGER... from plain INTEGER... in the usage line.
    const bool search = array && s.params[0].kind == Kind::kBytes;
    // Empty when the export takes no operands; the usage line then also drops the space that would
    // have stood before it.
    std::string form = array ? (search ? "KEY INTEGER..." : "INTEGER...") : operand_form(s);
    std::string out = "usage: marlit call " + std::string(s.name) + (form.empty() ? "" : " ") +
                      form + (array ? " [--trace]" : "") + " [--json]\n\n" + declaration(s, true) +
                      "    (ordinal " + std::to_string(s.ordinal) + ", family " + s.family +
                      ")\n\n";
    // The longest name and the longest type set the columns: names of 3, 5 and 4 characters give a
    // width of 5.
    size_t name_width = 0;
    size_t type_width = 0;
    for (size_t i = 0; i < s.count; ++i) {
        name_width = std::max(name_width, std::string_view(s.params.at(i).name).size());
        type_width = std::max(type_width, std::string_view(s.params.at(i).type).size());
    }
    bool any_optional = false;
    for (size_t i = 0; i < s.count; ++i) {
        const Param &p = s.params.at(i);
        // Copies, because padding changes them. The width is the maximum over the same parameters,
        // so resize can only add spaces and never cuts a name or type short.
        std::string name = p.name;
        std::string type = p.type;
        name.resize(name_width, ' ');
        type.resize(type_width, ' ');
        // Numbered from 1, which matches the "argument N" labels that the outcome of a call uses.
        out.append("  ").append(std::to_string(i + 1)).append("  ").append(name).append("  ");
        out.append(type).append("  ").append(role(s, p)).append("\n");
        // Comparison exports are left out because their usage line is a plain list of integers,
        // with no brackets for the note below to explain.
        any_optional = any_optional || (!array && optional(p.kind));
    }
    // s.count does not include the variadic tail, so the loop above has printed no row for it.
    if (s.variadic) {
        out += "  ...  one argument for each conversion of the format: %d %i %o %u %x %X %c %s\n";
    }
    if (any_optional) out += "\nThe bracketed arguments are given all together or left out.\n";
    // Separates the parameter rows from the example. With no rows, the heading's own blank line
    // already does that.
    if (s.count > 0 || s.variadic) out += "\n";
    out += "example: marlit call " + std::string(s.name);
    for (const CallExample &e : examples()) {
        if (e.name != s.name) continue;
        // Quoting happens here because the table holds bare text: "  +42abc" must stay one word,
        // with its leading spaces, when the line is pasted into a shell.
        for (const std::string_view o : e.operands) out += " " + shell_quote(o);
    }
    print(out + "\n");
}

}  // namespace marlit::tool::call
