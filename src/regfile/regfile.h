// The registry file format, the text of the Windows registry editor's
// exports (docs/registry.md): its grammar, how names compare, and the UTF-8
// and UTF-16 coding that every reader and writer of it shares. The Linux
// registry store, the marlit tool and the fuzz targets all link this one
// component, so what one of them accepts the others accept too.
//
// Portable C++ with no allocation and no system calls.
#ifndef MARLIT_REGFILE_REGFILE_H
#define MARLIT_REGFILE_REGFILE_H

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

// ---- Grammar ----

// The predefined roots that may head a key section.
enum class Root : uint8_t {
    kClassesRoot,
    kCurrentUser,
    kLocalMachine,
    kUsers,
    kCurrentConfig,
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
};

// The first error of a file, if any: 1-based line and a short English text,
// and the 1-based column (in characters) where the parser stopped.
struct ParseResult {
    bool ok;
    uint32_t line;
    const char *message;
    uint32_t column = 0;
};

// Parses a whole registry file held in memory. Never reads outside
// [data, data + size); a visitor's calls made before an error stand.
ParseResult parse(const uint8_t *data, size_t size, const Visitor *visitor);

// ---- Names ----

// Key paths and value names match when their folded units are equal. Simple
// case folding of ASCII, Latin-1, Latin Extended-A, Greek and basic Cyrillic;
// other units match only themselves. Folding twice changes nothing more.
uint16_t fold_unit(uint16_t unit);
// Folds n units into `out` (which may be `in`).
void fold_units(const uint16_t *in, uint32_t n, uint16_t *out);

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
