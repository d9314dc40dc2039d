// Helpers the commands share: errors, the reading of an invocation, "did you
// mean", and shell quoting.
#include <algorithm>

#include "marlit.h"

namespace marlit::tool {

namespace {

// Edits that turn one word into the other: insertions, deletions,
// substitutions and swaps of two neighbours, each counting one.
size_t distance(std::string_view a, std::string_view b) {
    // d[i][j] is the number of edits between the first i bytes of a and the first j bytes of b;
    // row and column 0 stand for the empty prefix.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // A swap of neighbours costs one edit where two substitutions would cost two: "dowrd"
            // is one away from "dword".
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

int report(const Error &error) {
    std::fflush(stdout);
    if (!error.message.empty()) {
        std::fprintf(stderr, "%s%s\n", error.located ? "" : "marlit: ", error.message.c_str());
    }
    return error.status;
}

bool Invocation::has(std::string_view option) const {
    return std::any_of(options.begin(), options.end(),
                       [option](const auto &o) { return o.first == option; });
}

// The first occurrence wins. An absent option and one given an empty value look the same here, so
// callers that must tell them apart ask has first.
std::string_view Invocation::value(std::string_view option) const {
    for (const auto &[name, value] : options) {
        if (name == option) return value;
    }
    return {};
}

std::string type_name(uint32_t type) {
    switch (type) {
        case 0:
            return "REG_NONE";
        case kString:
            return "REG_SZ";
        case 2:
            return "REG_EXPAND_SZ";
        case 3:
            return "REG_BINARY";
        case 4:
            return "REG_DWORD";
        case 7:
            return "REG_MULTI_SZ";
        case 11:
            return "REG_QWORD";
        default:
            return "type " + std::to_string(type);
    }
}

std::string did_you_mean(std::string_view word, const std::vector<std::string_view> &candidates) {
    // A slip: at most a third of the word, and never more than three edits.
    const size_t near = std::min<size_t>(3, std::max<size_t>(1, word.size() / 3));
    // Starts at the limit so that a candidate exactly that far away still counts; a closer one
    // lowers it and drops those found before.
    size_t best = near;
    std::vector<std::string_view> nearest;
    for (const std::string_view c : candidates) {
        const size_t d = distance(word, c);
        if (d > near) continue;
        if (d < best) {
            best = d;
            nearest.clear();
        }
        // The same candidate may come many times: select in trace.cpp passes a family once for
        // each export in it.
        if (d == best && std::find(nearest.begin(), nearest.end(), c) == nearest.end()) {
            nearest.push_back(c);
        }
    }
    if (nearest.empty()) return "";
    std::string text = "; did you mean ";
    // For "word" the limit is one edit, and the --type words give "; did you mean 'dword' or
    // 'qword'?".
    for (size_t i = 0; i < nearest.size(); ++i) {
        if (i > 0) text += i + 1 == nearest.size() ? " or " : ", ";
        text += "'" + std::string(nearest[i]) + "'";
    }
    return text + "?";
}

// Picks the lightest form that a shell reads back as the same word. An empty word is not plain and
// becomes '', since otherwise it would vanish from the command line.
std::string shell_quote(std::string_view word) {
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
               std::string_view("-_./:=+,%@").find(c) != std::string_view::npos ||
               static_cast<unsigned char>(c) >= 0x80;
    });
    if (plain) return std::string(word);
    if (word.find('\'') == std::string_view::npos) return "'" + std::string(word) + "'";
    // A single quote cannot be escaped inside single quotes, so such a word goes in double quotes,
    // with a backslash before the characters that stay special there: it's $5 becomes "it's \$5".
    std::string out = "\"";
    for (const char c : word) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// Written by length, because a string_view need not end in a zero byte.
void print(std::string_view text) { (void)std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace marlit::tool
