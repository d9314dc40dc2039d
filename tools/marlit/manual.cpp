// marlit(1), the manual page, written in roff from the table of commands:
// every command with its options, the JSON shapes and the examples come from
// the rows that `marlit --help` shows, so the page cannot say otherwise.
#include <array>
#include <cstdio>

#include "marlit.h"
#include "regfile.h"

namespace marlit::tool {

namespace {

// A line of text as roff reads it: backslashes and dashes escaped, other
// characters than ASCII by their code points, and a leading dot or quote
// kept from being read as a request.
std::string roff(std::string_view text) {
    std::string out;
    if (!text.empty() && (text[0] == '.' || text[0] == '\'')) out = "\\&";
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            bool bad = false;
            const uint32_t u = regfile::next_utf8(bytes, text.size(), &i, &bad);
            std::array<char, 16> name{};
            std::snprintf(name.data(), name.size(), "\\[u%04X]", u);
            out += name.data();
            continue;
        }
        ++i;
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Paragraphs apart at blank lines; a line that starts with two spaces is
// shown as it is, in a block of such lines.
std::string paragraphs(std::string_view text) {
    std::string out = ".PP\n";
    bool literal = false;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? "" : text.substr(nl + 1);
        const bool as_is = line.starts_with("  ");
        if (as_is != literal) out += as_is ? ".PP\n.RS\n.nf\n" : ".fi\n.RE\n.PP\n";
        literal = as_is;
        if (line.empty()) {
            if (!literal) out += ".PP\n";
            continue;
        }
        out += roff(as_is ? line.substr(2) : line) + "\n";
    }
    if (literal) out += ".fi\n.RE\n";
    return out;
}

std::string literal(std::string_view text) {
    std::string out = ".PP\n.RS\n.nf\n";
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        out += roff(text.substr(0, nl)) + "\n";
        text = nl == std::string_view::npos ? "" : text.substr(nl + 1);
    }
    return out + ".fi\n.RE\n";
}

// Bold text on a line of its own, where quotes are no macro's business.
std::string bold(std::string_view text) { return "\\fB" + roff(text) + "\\fR\n"; }

std::string command_section(const Command &c) {
    std::string out = ".SS \"" + roff(synopsis(c, true)) + "\"\n" + paragraphs(c.help);
    for (const Option &o : c.options) {
        std::string name(o.name);
        if (!o.value.empty()) name += " " + std::string(o.value);
        out += ".TP\n" + bold(name) + roff(o.summary) + "\n";
    }
    return out;
}

constexpr std::string_view kDescription =
    "marlit loads the marlit_platform library like any of its callers and answers\n"
    "questions about it and its registry without a C program: it lists and calls\n"
    "the library's exports, shows the values its getenv returns, and checks and\n"
    "edits the registry file that getenv reads.\n"
    "\n"
    "Options may come anywhere after the command; an argument that starts with\n"
    "two dashes follows \"--\". Every command explains itself with --help.";

constexpr std::string_view kExitStatus =
    "  0  done\n"
    "  1  a missing value, a bad or unreadable file, or a write error\n"
    "  2  a command line the tool does not understand (one line on standard error)\n"
    "  3  a call of the library that faulted";

}  // namespace

std::string manual_page() {
    std::string out =
        ".\\\" Written by marlit help --man from the tool's table of commands.\n"
        ".TH MARLIT 1 \"\" \"marlit " MARLIT_VERSION
        "\" \"User Commands\"\n"
        ".SH NAME\nmarlit \\- ask the marlit_platform library, and look after its "
        "registry file\n.SH SYNOPSIS\n.nf\n";
    for (const Command *c : commands()) out += roff(synopsis(*c, true)) + "\n";
    out += ".fi\n.SH DESCRIPTION\n" + paragraphs(kDescription) + ".SH COMMANDS\n";
    for (const Command *c : commands()) out += command_section(*c);
    out += ".SH JSON OUTPUT\n" +
           paragraphs(
               "With --json a command prints one JSON document on one line, UTF-8\n"
               "text, with these members:");
    for (const Command *c : commands()) {
        if (!c->json.empty())
            out += ".SS \"" + roff(std::string(c->name)) + "\"\n" + literal(c->json);
    }
    out += ".SH EXIT STATUS\n" + literal(kExitStatus);
    out += ".SH ENVIRONMENT\n.TP\n" + bold("MARLIT_REGISTRY") +
           roff(
               "The registry file the library reads, when set and not empty (ignored by "
               "set-user-ID programs).") +
           "\n.TP\n" + bold("MARLIT_CODEPAGE") +
           roff(
               "65001 makes the library's names and values UTF-8 instead of Windows-1252; "
               "other values are ignored.") +
           "\n.SH FILES\n.TP\n.I " + roff(os::installed_registry()) + "\n" +
           roff("The registry file the library reads when MARLIT_REGISTRY names none.") +
           "\n.TP\n.I " + roff(MARLIT_SAMPLE_INSTALLED) + "\n" +
           roff("The sample registry that marlit demo tours.") + "\n.SH EXAMPLES\n";
    for (const Command *c : commands()) {
        for (const Example &e : c->examples) {
            out += ".TP\n" + bold("marlit " + std::string(e.line)) + roff(e.says) + "\n";
        }
    }
    return out + ".SH SEE ALSO\n.BR man (1)\n";
}

}  // namespace marlit::tool
