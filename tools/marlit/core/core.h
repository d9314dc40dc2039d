// marlit_tool_core: what the marlit tool knows about the library's exports,
// apart from the tool itself. Each export's C signature with the parameter
// names of the public header; how a value of each C type is shown; argument
// text with C escapes; JSON output. It keeps no state, calls no export and
// prints nothing, so anything that shows the library's calls by their C
// types (the tool's commands, a tracer loaded into another program) links it.
// The error that the tool's every layer returns is here too, from the seam
// to the operating system up to the commands.
#ifndef MARLIT_TOOL_CORE_H
#define MARLIT_TOOL_CORE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "marlit_platform.h"

namespace marlit::tool {

// ---- Exit statuses and errors ----

// 1 for a negative answer (a missing value, a bad file, a write error), 2 for
// a command line the tool does not understand, 3 for a call that faulted.
inline constexpr int kDone = 0;
inline constexpr int kMissing = 1;
inline constexpr int kUsage = 2;
inline constexpr int kFault = 3;

// Why something could not be done: the exit status it leads to and one line
// for standard error. Helpers return it; only the command prints it.
struct Error {
    int status = kMissing;
    std::string message;
    // A FILE:LINE:COLUMN message stands on its own, as a compiler's does,
    // without the "marlit: " in front.
    bool located = false;
};

inline Error usage_error(std::string message) { return {kUsage, std::move(message)}; }
// The exit status alone, of a failure whose reasons were told as they came
// (each name getenv has no value for), or that is another program's.
inline Error told(int status) { return {status, {}}; }

// A value, or the error that stands in its place.
template <typename T = std::monostate>
class [[nodiscard]] Result {
public:
    Result() requires std::is_same_v<T, std::monostate>
    = default;
    Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
    Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)
    explicit operator bool() const { return v_.index() == 0; }
    T &operator*() { return std::get<0>(v_); }
    const T &operator*() const { return std::get<0>(v_); }
    T *operator->() { return &std::get<0>(v_); }
    const T *operator->() const { return &std::get<0>(v_); }
    [[nodiscard]] const Error &error() const { return std::get<1>(v_); }
    // The value, or `fallback` in place of the error.
    [[nodiscard]] T value_or(T fallback) const { return *this ? **this : std::move(fallback); }

private:
    std::variant<T, Error> v_;
};

// ---- Signatures ----

// How the tool treats each C type that the exports use.
enum class Kind : uint8_t {
    kVoid,
    kInt32,
    kUint32,
    kUint16,
    kWord,        // uintptr_t: a word the export does not read
    kText,        // const char *: a string
    kBuffer,      // char *: a byte buffer the call may write
    kEndSlot,     // char **: where a parse ended
    kBytes,       // const void *: bytes to read
    kBlock,       // void *: bytes the call may write
    kAreaSlot,    // void **: an address the call stores
    kCountSlot,   // int32_t *: a count the call stores
    kWide,        // const uint16_t *: a wide string
    kWideBuffer,  // uint16_t *: a wide buffer the call may write
    kTimer,       // QKTimer *: a stopwatch record
    kCompare,     // marlit_compare_fn: a comparison function
};

inline constexpr size_t kMaxParams = 8;

struct Param {
    Kind kind = Kind::kVoid;
    const char *type = "";  // its C spelling, "const char *"
    const char *name = "";  // as the header names it
};

// The kind of each C type the exports use, for code that has the type (the
// signature table, a tracer's wrappers): a declaration with a type not
// listed here stops the build.
template <typename T>
struct KindOf;
// Where uintptr_t is uint32_t the unused words are plain numbers.
struct NotAWord {};
using Word = std::conditional_t<std::is_same_v<uintptr_t, uint32_t>, NotAWord, uintptr_t>;
#define MARLIT_KIND(type, kind, spelling)                       \
    template <>                                                 \
    struct KindOf<type> {                                       \
        static constexpr Param value{Kind::kind, spelling, ""}; \
    };
MARLIT_KIND(void, kVoid, "void")
MARLIT_KIND(int32_t, kInt32, "int32_t")
MARLIT_KIND(uint32_t, kUint32, "uint32_t")
MARLIT_KIND(uint16_t, kUint16, "uint16_t")
MARLIT_KIND(Word, kWord, "uintptr_t")
MARLIT_KIND(const char *, kText, "const char *")
MARLIT_KIND(char *, kBuffer, "char *")
MARLIT_KIND(char **, kEndSlot, "char **")
MARLIT_KIND(const void *, kBytes, "const void *")
MARLIT_KIND(void *, kBlock, "void *")
MARLIT_KIND(void **, kAreaSlot, "void **")
MARLIT_KIND(int32_t *, kCountSlot, "int32_t *")
MARLIT_KIND(const uint16_t *, kWide, "const uint16_t *")
MARLIT_KIND(uint16_t *, kWideBuffer, "uint16_t *")
MARLIT_KIND(QKTimer *, kTimer, "QKTimer *")
MARLIT_KIND(marlit_compare_fn, kCompare, "marlit_compare_fn")
#undef MARLIT_KIND

struct Signature {
    int ordinal;
    const char *name;
    const char *family;
    Param result;  // without a name
    size_t count;  // parameters, not counting a variadic tail
    std::array<Param, kMaxParams> params;
    bool variadic;
};

// Every export in ordinal order: ordinal n at index n - 1.
std::span<const Signature> signatures();
// The export called `name`, or null.
const Signature *find_signature(std::string_view name);
// The C declaration: "char *QK_itoa(int32_t value, char *buf, int32_t radix)",
// or with types alone, "char *QK_itoa(int32_t, char *, int32_t)".
std::string declaration(const Signature &s, bool with_names);
bool has_kind(const Signature &s, Kind kind);

// Integers, whose value is the number itself.
constexpr bool is_number(Kind kind) {
    return kind == Kind::kInt32 || kind == Kind::kUint32 || kind == Kind::kUint16 ||
           kind == Kind::kWord;
}
// Wide strings and buffers, counted in UTF-16 units.
constexpr bool is_wide(Kind kind) { return kind == Kind::kWide || kind == Kind::kWideBuffer; }

// ---- Showing values ----

// A number as its type reads it, with its 32-bit pattern:
// "-26 (0xffffffe6)", "4294967295 (0xffffffff)".
std::string show_number(Kind kind, int64_t value);
// The text at p up to its terminator, or up to `end` when there is none
// before it (null: no limit), quoted as quote() does.
std::string show_text(const void *p, const void *end, bool wide);
// A value of `kind` from the raw bits a caller passed, for one who sees a
// call from outside (a tracer): numbers as show_number shows them; a string
// or wide string as its quoted text, at most `limit` characters and then
// "..."; any other pointer as its address; a null pointer as "null". It
// reads the memory a string points to, as the call itself would.
std::string show_raw(Kind kind, uint64_t bits, size_t limit = 64);
// An address as 0x and lower-case hex digits, the same on every host (the C
// runtimes' %p differ).
std::string show_address(const void *p);
// A printable, quoted view: valid UTF-8 as it is, other bytes and controls
// as C escapes; wide text as L"..." with \u escapes for what UTF-8 cannot show.
std::string quote(std::string_view bytes);
std::string quote(std::u16string_view units);

// ---- Argument text ----

// An integer in decimal or 0x hex, with an optional sign, or a character
// literal such as 'a' or '\n'. Fails on anything else and outside [min, max].
Result<int64_t> parse_integer(std::string_view text, int64_t min, int64_t max);
// A string with C escapes (\n \t \\ \" \xHH \ooo \uXXXX \UXXXXXXXX ...).
// Narrow: the bytes as given, escapes as bytes and \u as UTF-8. Wide: UTF-8
// decoded to UTF-16, with \x and \u as single units (lone surrogates
// allowed). The error says why the text is not a string.
Result<std::string> parse_string(std::string_view text);
Result<std::u16string> parse_wide_string(std::string_view text);
// UTF-8 to UTF-16; fails on malformed UTF-8.
Result<std::u16string> utf8_to_utf16(std::string_view text);
bool is_utf8(std::string_view bytes);
// UTF-16 to UTF-8; fails on a lone surrogate.
Result<std::string> utf16_to_utf8(std::u16string_view units);

// ---- JSON ----

// One JSON document, written front to back on one line: commas and the
// escaping of strings come by themselves. Text that is not UTF-8 never
// reaches the output: each malformed byte becomes U+FFFD.
class Json {
public:
    Json &object();
    Json &array();
    Json &end();  // of the innermost object or array
    Json &key(std::string_view name);
    Json &string(std::string_view utf8);
    // Bytes that may not be UTF-8: valid sequences as they are, each byte of
    // a malformed one as \u00XX, the code point of its value, and then
    // *not_utf8 is set (it is never cleared).
    Json &bytes(std::string_view text, bool *not_utf8);
    // UTF-16 units: a lone surrogate as its \uXXXX escape, and then *lone
    // is set.
    Json &units(std::u16string_view text, bool *lone);
    // A value that is already JSON, such as one that another Json wrote.
    Json &raw(std::string_view json);
    Json &number(int64_t value);
    Json &unsigned_number(uint64_t value);
    Json &boolean(bool value);
    Json &null();
    // Bytes as lower-case hex digits, two a byte, in a string.
    Json &hex(std::string_view bytes);
    // The document so far; whole once every object and array has ended.
    [[nodiscard]] const std::string &text() const { return out_; }

private:
    struct Level {
        char closer;
        bool first;  // nothing written in it yet
    };
    void next();
    std::string out_;
    std::vector<Level> open_;
    bool after_key_ = false;
};

}  // namespace marlit::tool

#endif  // MARLIT_TOOL_CORE_H
