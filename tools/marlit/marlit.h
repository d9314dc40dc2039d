// The marlit command-line tool: the pieces its commands share.
#ifndef MARLIT_TOOL_MARLIT_H
#define MARLIT_TOOL_MARLIT_H

#include <cstdint>
#include <string>
#include <string_view>

namespace marlit::tool {

// Exit statuses: 1 for a negative answer (a missing variable, a malformed
// file), 2 for a command line the tool does not understand, 3 for a call of
// the library that faulted.
inline constexpr int kMissing = 1;
inline constexpr int kUsage = 2;
inline constexpr int kFault = 3;

// ---- Argument text ----

// An integer in decimal or 0x hex, with an optional sign, or a character
// literal such as 'a' or '\n'. Fails on anything else and outside [min, max].
bool parse_integer(std::string_view text, int64_t min, int64_t max, int64_t *value);

// A string with C escapes (\n \t \\ \" \xHH \ooo \uXXXX \UXXXXXXXX ...).
// Narrow: the bytes as given, escapes as bytes and \u as UTF-8. Wide: UTF-8
// decoded to UTF-16, with \x and \u as single units (lone surrogates
// allowed). Returns null on success, else why the text is not a string.
const char *parse_string(std::string_view text, std::string *narrow);
const char *parse_string(std::string_view text, std::u16string *wide);

// UTF-8 to UTF-16; fails on malformed UTF-8.
bool utf8_to_utf16(std::string_view text, std::u16string *wide);

// A printable, quoted view: valid UTF-8 as it is, other bytes and controls
// as C escapes.
std::string quote(std::string_view bytes);
std::string quote(std::u16string_view units);

// ---- Commands (arguments after the command's name) ----

int run_exports(int argc, char **argv);
int run_call(int argc, char **argv);
int run_reg(int argc, char **argv);
int run_getenv(int argc, char **argv);
int run_demo(int argc, char **argv);
int run_trace(int argc, char **argv);

// Prints "marlit: <message>" on standard error and returns kUsage.
int usage_error(const std::string &message);
// True when argv[0..argc) asks for help.
bool wants_help(int argc, char **argv);

// The registry file the library reads: $MARLIT_REGISTRY, else the installed one.
std::string default_registry();

}  // namespace marlit::tool

#endif  // MARLIT_TOOL_MARLIT_H
