// The registry file format, the text of the Windows registry editor's
// exports (docs/registry.md): its grammar, how names compare, and the UTF-8
// and UTF-16 coding that every reader and writer of it shares. The Linux
// registry store, the marlit tool and the fuzz targets all link this one
// component, so what one of them accepts the others accept too. An editor
// learns from the parser where every line, name and datum lies, and writes
// new values and text with the writer in the file's own encoding, so that it
// can replace one value's bytes and keep every other byte of the file.
//
// Portable C++ with no allocation and no system calls.
#ifndef MARLIT_REGFILE_REGFILE_H
#define MARLIT_REGFILE_REGFILE_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace marlit::regfile {

// ---- Limits ----

// Longest key path (below its root) and value name, in UTF-16 units; a file
// holding a longer one is malformed.
inline constexpr uint32_t kMaxKeyPath = 512;
inline constexpr uint32_t kMaxValueName = 1024;
// A larger registry file counts as missing.
inline constexpr size_t kMaxFileSize = size_t{64} * 1024 * 1024;

// The value types the format spells out; any other type is hex(N).
inline constexpr uint32_t kString = 1;        // REG_SZ: "text"
inline constexpr uint32_t kExpandString = 2;  // REG_EXPAND_SZ: hex(2):
inline constexpr uint32_t kBinary = 3;        // REG_BINARY: hex:
inline constexpr uint32_t kDword = 4;         // REG_DWORD: dword:
inline constexpr uint32_t kQword = 11;        // REG_QWORD: hex(b):

// ---- What getenv can return ----

// getenv converts a name into a buffer of this many UTF-16 units, its
// terminator included; a longer name is no variable.
inline constexpr uint32_t kGetenvNameUnits = 1024;
// It reads a value's data into this many bytes; a value whose data is larger
// is no variable.
inline constexpr uint32_t kGetenvValueBytes = 2048;
// It returns the narrow text in a buffer of this many bytes, its terminator
// included; text that needs more is no variable.
inline constexpr uint32_t kGetenvResultBytes = 1024;

// ---- Grammar ----

// The predefined roots that may head a key section.
enum class Root : uint8_t {
    kClassesRoot,
    kCurrentUser,
    kLocalMachine,
    kUsers,
    kCurrentConfig,
};
inline constexpr std::array<Root, 5> kRoots = {Root::kClassesRoot, Root::kCurrentUser,
                                               Root::kLocalMachine, Root::kUsers,
                                               Root::kCurrentConfig};
// "HKEY_LOCAL_MACHINE" and the like.
const char *root_name(Root root);

// Bytes [begin, end) of the file.
struct Span {
    size_t begin;
    size_t end;
};

// One line of the file as an editor sees it. Every byte after the
// byte-order mark lies in exactly one line's `whole`, in file order; a value
// continued over several lines is one line.
struct Line {
    enum Kind : uint8_t { kHeader, kBlank, kSection, kValue };
    Kind kind;
    // A section whose values the visitor wanted, or a value in one.
    bool wanted;
    // From the line's first byte through its line end.
    Span whole;
    // "\n" or "\r\n"; empty on a last line that has none.
    Span line_end;
    // Values only. The name as written, with its quotes, or the '@'.
    Span name;
    // The data as written, from its first character through its last
    // (through a backslash's line break that follows it, so that what
    // comes after the data is on the same line).
    Span data;
    // Blanks and a comment between the data and the line end.
    Span trailer;
    // The characters before the data on its line.
    uint32_t data_column;
};

// What the parser reports. Every member may be null. Paths and names are
// UTF-16, not terminated; a path has no root and no leading backslash.
struct Visitor {
    void *context;
    // A key section starts; returns whether its values are wanted.
    bool (*key)(void *context, Root root, const uint16_t *path, uint32_t units);
    // A value of a wanted key; returns where its data goes (up to *capacity
    // bytes), or null to skip it.
    uint8_t *(*value_start)(void *context, const uint16_t *name, uint32_t units,
                            uint32_t *capacity);
    // The end of a value that value_start took: its type and its full size,
    // which may exceed the capacity (then only the capacity was written).
    void (*value_end)(void *context, uint32_t type, uint32_t size);
    // For editors: every line once it has been read, a value's after its
    // value_end.
    void (*line)(void *context, const Line &line) = nullptr;
};

// The first error of a file, if any: 1-based line and a short English text,
// and the 1-based column (in characters) where the parser stopped.
struct ParseResult {
    bool ok;
    uint32_t line;
    const char *message;
    uint32_t column = 0;
    // The character at the column that a message about one ("bad hex digit")
    // names, else 0.
    uint32_t character = 0;
};

// Parses a whole registry file held in memory. Never reads outside
// [data, data + size); a visitor's calls made before an error stand.
ParseResult parse(const uint8_t *data, size_t size, const Visitor *visitor);

// ---- Rules every reader and writer shares ----

// How a file is encoded, from its first bytes: UTF-8 with or without a
// byte-order mark, or UTF-16LE, which always has one.
enum class Encoding : uint8_t { kUtf8, kUtf8Bom, kUtf16 };
Encoding encoding_of(const uint8_t *data, size_t size);

// The header line a writer starts a file with; the parser also takes the
// older "REGEDIT4".
inline constexpr const char *kHeaderLine = "Windows Registry Editor Version 5.00";
// Whether `n` units (blanks after them not counted) are a header line.
bool is_header_line(const uint16_t *units, uint32_t n);

// The line end whose '\n' starts at byte `newline` of a file in
// `encoding`: that '\n', and the '\r' just before it if there is one.
Span line_end_at(const uint8_t *data, size_t newline, Encoding encoding);
// Whether a line end (as line_end_at gives it) is CR LF, in either encoding.
bool is_crlf(const uint8_t *data, const Span &line_end);

// A key's parent: the length of the path above the last backslash of
// `path`, or 0 (the root) for a key right below its root. Every key above a
// section is a key of the file too, with no values of its own unless a
// section of its own gives it some; walking from a section's path to 0
// visits each.
uint32_t parent_units(const uint16_t *path, uint32_t units);

// A value name defined more than once in a key (names compared folded, the
// key's sections taken together): the last definition is the value, its type
// and data, as the registry editor leaves it after an import. A listing keeps
// the name where it first appears. Readers apply the rule through this.
template <typename Definition>
void redefine(Definition &kept, const Definition &later) {
    kept = later;
}

// ---- Names ----

// Key paths and value names match when their folded units are equal. Simple
// case folding of ASCII, Latin-1, Latin Extended-A, Greek and basic Cyrillic;
// other units match only themselves. Folding twice changes nothing more.
uint16_t fold_unit(uint16_t unit);
// 'A' to 'Z' folded and every other unit kept: fold_unit below 0x80.
inline uint16_t fold_ascii(uint16_t unit) {
    return static_cast<uint16_t>(unit + (unit - uint32_t{'A'} < 26U ? 0x20U : 0U));
}
// Folds n units into `out` (which may be `in`).
void fold_units(const uint16_t *in, uint32_t n, uint16_t *out);

// ---- Writing ----

// Where a writer's text goes, already in the output's encoding.
struct Output {
    void *context;
    void (*put)(void *context, const uint8_t *bytes, size_t size);
    Encoding encoding;
    // The line end a value continued over lines uses.
    bool crlf;
};

// The byte-order mark of the output's encoding, if it has one.
void write_mark(const Output &out);
// The mark, the header line and its line end: what a new file starts with.
void write_header(const Output &out);
// Text given as UTF-8, re-encoded; a malformed sequence is written as U+FFFD
// and makes the result false.
bool write_text(const Output &out, const char *utf8, size_t size);
void write_line_end(const Output &out);
// "[HKEY_LOCAL_MACHINE\path]", without a line end.
void write_section(const Output &out, Root root, const uint16_t *path, uint32_t units);
// A value's data as the registry editor writes it: "text" (\\ and \"
// escaped), dword:0000002a, hex(2): for an expandable string, hex(b): for a
// qword, hex: for bytes, hex(N): for any other type. A string that a quoted
// form cannot carry (no terminator, a NUL or a line break inside, a lone
// surrogate) is written hex(1):. A hex list that would pass 80 characters is
// continued with a backslash on lines indented by two spaces; `column` is
// where on its line the data starts.
void write_data(const Output &out, uint32_t type, const uint8_t *data, size_t size,
                uint32_t column);
// A whole value line without its line end: "Name"=data, or @=data for the
// empty name. False, with nothing written, when the file cannot hold the
// name (a NUL, a '\n' or a lone surrogate in it); no name that a parse
// reports is such a name.
bool write_value(const Output &out, const uint16_t *name, uint32_t units, uint32_t type,
                 const uint8_t *data, size_t size);

// ---- UTF-8 and UTF-16 ----

// Decodes one UTF-8 sequence at text[*i], i < size, and advances *i past it.
// A malformed sequence (truncated, overlong, a surrogate, above U+10FFFF)
// sets *bad and gives U+FFFD, with *i at the first byte that did not belong.
uint32_t next_utf8(const uint8_t *text, size_t size, size_t *i, bool *bad);

// Encodes a code point (at most U+10FFFF, not a surrogate) as UTF-8 into
// `out`, which has room for 4 bytes; returns the byte count.
size_t put_utf8(uint32_t c, uint8_t *out);

// What next_utf16 gives for a surrogate without its partner.
inline constexpr uint32_t kLoneSurrogate = 0xFFFFFFFF;

// Decodes the code point at wide[*i], i < units, a surrogate pair included,
// and advances *i past it; kLoneSurrogate for a lone surrogate.
uint32_t next_utf16(const uint16_t *wide, size_t units, size_t *i);

// Encodes a code point as UTF-16 into `out` (room for 2 units); returns the
// unit count. A code point below U+10000 is one unit, a surrogate included.
size_t put_utf16(uint32_t c, uint16_t *out);

// Strict UTF-16 to UTF-8: a lone surrogate fails. Writes at most `capacity`
// bytes and nothing on failure; returns the byte count, or -1 on failure or
// when the result does not fit. With a null `out` it only measures.
int64_t utf16_to_utf8(const uint16_t *wide, size_t units, char *out, size_t capacity);

}  // namespace marlit::regfile

#endif  // MARLIT_REGFILE_REGFILE_H
