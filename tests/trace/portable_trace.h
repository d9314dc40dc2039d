// The traces of portable.c, as the tests of both hosts compare them with the
// one expected trace: each line without its ids, its time and its addresses.
#ifndef MARLIT_TESTS_TRACE_PORTABLE_TRACE_H
#define MARLIT_TESTS_TRACE_PORTABLE_TRACE_H

#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace marlit::trace_test {

inline std::vector<std::string> comparable(const std::string &trace) {
    static const std::regex ids(R"(^\[[0-9]+ [0-9]+\] )");
    static const std::regex time(R"(  <[0-9]+\.[0-9]{9}>$)");
    // The unused words of the dbg_ calls are small numbers in hex, not addresses.
    static const std::regex address("0x[0-9a-f]{5,}");
    // Whether a crash dumps core is the machine's setting, not the trace's.
    static const std::regex core(R"( \(core dumped\) \+\+\+$)");
    std::vector<std::string> lines;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = std::regex_replace(line, ids, "");
        line = std::regex_replace(line, time, "");
        line = std::regex_replace(line, core, " +++");
        lines.push_back(std::regex_replace(line, address, "ADDRESS"));
    }
    return lines;
}

// The expected trace, a file of such lines. Where uintptr_t is 32 bits the
// tool shows the dbg_ calls' unused words as plain numbers.
inline std::vector<std::string> expected(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> lines = comparable(text.str());
    if constexpr (sizeof(uintptr_t) == 4) {
        static const std::regex words(
            R"(^(dbg_[a-z]+_\()0x([0-9a-f]), 0x([0-9a-f]), 0x([0-9a-f]),)");
        for (std::string &line : lines) line = std::regex_replace(line, words, "$1$2, $3, $4,");
    }
    return lines;
}

// The lines of `lines` that begin (after their nesting) with one of `names`,
// and the one of how the program ended.
inline std::vector<std::string> only(const std::vector<std::string> &lines,
                                     const std::vector<std::string> &names) {
    std::vector<std::string> kept;
    for (const std::string &line : lines) {
        const std::string bare = line.substr(line.find_first_not_of(' '));
        if (bare.rfind("+++ ", 0) == 0) kept.push_back(line);
        for (const std::string &name : names) {
            if (bare.rfind(name + "(", 0) == 0 || bare.rfind("<... " + name + " ", 0) == 0) {
                kept.push_back(line);
                break;
            }
        }
    }
    return kept;
}

}  // namespace marlit::trace_test

#endif  // MARLIT_TESTS_TRACE_PORTABLE_TRACE_H
