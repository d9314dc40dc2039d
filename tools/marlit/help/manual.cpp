// marlit(1), the manual page, written in roff from the table of commands:
// every command with its options, the JSON shapes and the examples come from
// the rows that `marlit --help` shows, so the page cannot say otherwise.
#include <algorithm>
#include <array>
#include <cstdio>

#include "help.h"
#include "os.h"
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

// Text for fill mode, in source lines of at most 80 bytes where a space
// allows; roff joins them again.
std::string filled(std::string_view text) {
    std::string line = roff(text);
    std::string out;
    while (line.size() > 80) {
        const size_t space = line.rfind(' ', 80);
        if (space == std::string::npos || space == 0) break;
        out += line.substr(0, space) + "\n";
        line = line.substr(space + 1);
        if (line[0] == '.' || line[0] == '\'') line.insert(0, "\\&");
    }
    return out + line + "\n";
}

std::string literal(std::string_view text) {
    std::string out = ".RS\n.nf\n";
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        out += roff(text.substr(0, nl)) + "\n";
        text = nl == std::string_view::npos ? "" : text.substr(nl + 1);
    }
    return out + ".fi\n.RE\n";
}

// Paragraphs apart at blank lines; one whose lines all start with two
// spaces is shown as it is.
std::string paragraphs(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const size_t blank = text.find("\n\n");
        const std::string_view para = text.substr(0, blank);
        text = blank == std::string_view::npos ? "" : text.substr(blank + 2);
        if (!out.empty()) out += ".PP\n";
        bool as_is = true;
        for (size_t at = 0; at < para.size(); at = para.find('\n', at) + 1) {
            as_is = as_is && para.substr(at, 2) == "  ";
            if (para.find('\n', at) == std::string_view::npos) break;
        }
        if (as_is) {
            std::string lines;
            for (size_t at = 0; at <= para.size();) {
                const size_t nl = std::min(para.find('\n', at), para.size());
                lines += std::string(para.substr(at + 2, nl - at - 2)) + "\n";
                at = nl + 1;
            }
            out += literal(lines.substr(0, lines.size() - 1));
        } else {
            std::string joined(para);
            std::replace(joined.begin(), joined.end(), '\n', ' ');
            out += filled(joined);
        }
    }
    return out;
}

// Bold or italic text on a line of its own, where quotes are no macro's
// business.
std::string bold(std::string_view text) { return "\\fB" + roff(text) + "\\fR\n"; }
std::string italic(std::string_view text) { return "\\fI" + roff(text) + "\\fR\n"; }

// One item of a list: its tag, and the text that explains it.
std::string item(const std::string &tag, std::string_view text) {
    return ".TP\n" + tag + filled(text);
}

std::string command_section(const Command &c) {
    std::string out = ".SS \"" + roff(synopsis(c, true)) + "\"\n" + paragraphs(c.help);
    for (const Option &o : c.options) out += item(bold(option_label(o)), o.summary);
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
        ".TH MARLIT 1 " MARLIT_MANUAL_DATE " \"marlit " MARLIT_VERSION
        "\" \"User Commands\"\n"
        ".SH NAME\nmarlit \\- ask the marlit_platform library, and look after its "
        "registry file\n.SH SYNOPSIS\n.nf\n";
    for (const Command *c : commands()) out += roff(synopsis(*c, true)) + "\n";
    out += ".fi\n.SH DESCRIPTION\n" + paragraphs(kDescription) + ".SH COMMANDS\n";
    for (const Command *c : commands()) out += command_section(*c);
    out += ".SH JSON OUTPUT\n" +
           filled(
               "With --json a command prints one JSON document on one line, UTF-8 text, "
               "with these members:");
    for (const Command *c : commands()) {
        if (c->json.empty()) continue;
        out += ".SS \"" + roff(c->name) + "\"\n" + literal(c->json);
    }
    out += ".SH EXIT STATUS\n" + literal(kExitStatus) + ".SH ENVIRONMENT\n";
    out += item(bold("MARLIT_REGISTRY"),
                "The registry file the library reads, when set and not empty (ignored by "
                "set-user-ID programs).");
    out += item(bold("MARLIT_CODEPAGE"),
                "65001 makes the library's names and values UTF-8 instead of Windows-1252; "
                "other values are ignored.");
    out += ".SH FILES\n";
    out += item(italic(os::installed_registry()),
                "The registry file the library reads when MARLIT_REGISTRY names none.");
    out += item(italic(MARLIT_SAMPLE_INSTALLED), "The sample registry that marlit demo tours.");
    out += ".SH EXAMPLES\n";
    for (const Command *c : commands()) {
        for (const Example &e : c->examples) {
            out += item(bold("marlit " + std::string(e.line)), e.says);
        }
    }
    return out + ".SH SEE ALSO\n.BR man (1)\n";
}

}  // namespace marlit::tool
