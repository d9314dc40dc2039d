// marlit trace --iso: for a call of a pure export (character classes and
// case mapping, texts, memory blocks, wide texts, integers), what the C
// library of the module's own namespace, in the C locale, answers for the
// same arguments, and when that differs from the library's answer, the rule
// of the library that makes the difference. Where ISO C leaves a call
// undefined (a character argument outside EOF and unsigned char, the
// absolute value of the most negative number, a radix it does not know, a
// decimal text out of range) the note says so instead of asking the C
// library, which may fault there.
//
// The C library is asked about copies of the program's memory, read with
// read_memory; a text that cannot be read whole is not compared. Results
// that ISO C leaves free are compared only as far as it fixes them: the
// sign of a comparison, whether a class predicate is nonzero. Integers are
// those of a 32-bit long, as the library's are; a range error that ISO C
// reports in errno is a difference too, since the library keeps none.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string_view>

#include "trace.h"

namespace marlit::trace {

namespace {

constexpr size_t kMaxCopy = size_t{1} << 16;

// The text at p with its terminator, read in pieces; false when it cannot
// be read whole or is longer than kMaxCopy.
template <typename C>
bool copy_text(const void *p, std::basic_string<C> *out) {
    if (p == nullptr) return false;
    constexpr size_t kPiece = 256;
    out->clear();
    const auto *at = static_cast<const unsigned char *>(p);
    while (out->size() < kMaxCopy) {
        std::array<C, kPiece> piece{};
        const size_t got = read_memory(at, piece.data(), sizeof piece) / sizeof(C);
        for (size_t i = 0; i < got; ++i) {
            if (piece.at(i) == 0) {
                out->append(piece.data(), i);
                return true;
            }
        }
        if (got < kPiece) return false;
        out->append(piece.data(), got);
        at += sizeof piece;
    }
    return false;
}

bool copy_block(const void *p, size_t n, std::string *out) {
    if (n > kMaxCopy) return false;
    out->assign(n, '\0');
    return n == 0 || read_memory(p, out->data(), n) == n;
}

int sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

std::string decimal(int64_t v) { return std::to_string(v); }

// The note: "ISO C: ANSWER (library: RULE)", and as JSON
// {"answer":TEXT,"rule":TEXT}.
bool note_of(IsoNote *note, const std::string &answer, const char *rule) {
    if (note == nullptr) return true;
    note->text = "ISO C: " + answer + " (library: " + rule + ")";
    note->json =
        tool::Json().object().key("answer").string(answer).key("rule").string(rule).end().text();
    return true;
}

bool undefined(IsoNote *note, const std::string &why, const char *rule) {
    return note_of(note, "undefined, " + why, rule);
}

// An offset from the start of argument `arg` (1-based), as the trace shows
// one: "end arg1+1", "arg1+3", "NULL".
std::string at_text(const char *what, size_t arg, const void *base, const void *p) {
    std::string out = what;
    if (!out.empty()) out += ' ';
    if (p == nullptr) return out + "NULL";
    return out + "arg" + decimal(static_cast<int64_t>(arg)) + "+" +
           decimal(static_cast<const char *>(p) - static_cast<const char *>(base));
}

using Predicate = int (*)(int);

struct ClassFunction {
    std::string_view name;
    Predicate iso;
};

// Each is a function of the C library, not a macro, so it can be named.
int iso_isalpha(int c) { return std::isalpha(c); }
int iso_isdigit(int c) { return std::isdigit(c); }
int iso_isxdigit(int c) { return std::isxdigit(c); }
int iso_isspace(int c) { return std::isspace(c); }
int iso_ispunct(int c) { return std::ispunct(c); }
int iso_isalnum(int c) { return std::isalnum(c); }
int iso_isprint(int c) { return std::isprint(c); }
int iso_isgraph(int c) { return std::isgraph(c); }
int iso_iscntrl(int c) { return std::iscntrl(c); }
int iso_isupper(int c) { return std::isupper(c); }
int iso_islower(int c) { return std::islower(c); }

constexpr std::array<ClassFunction, 11> kClasses = {{
    {"cstdlib_isalpha", iso_isalpha},
    {"cstdlib_isdigit", iso_isdigit},
    {"cstdlib_isxdigit", iso_isxdigit},
    {"cstdlib_isspace", iso_isspace},
    {"cstdlib_ispunct", iso_ispunct},
    {"cstdlib_isalnum", iso_isalnum},
    {"cstdlib_isprint", iso_isprint},
    {"cstdlib_isgraph", iso_isgraph},
    {"cstdlib_iscntrl", iso_iscntrl},
    {"cstdlib_isupper", iso_isupper},
    {"cstdlib_islower", iso_islower},
}};

bool is_character(int64_t c) { return c >= EOF && c <= UCHAR_MAX; }

bool classes(std::string_view name, const Value *args, const Value &result, IsoNote *note,
             bool *handled) {
    const int64_t c = args[0].number;
    const bool mapper = name == "cstdlib_tolower" || name == "cstdlib_toupper";
    Predicate predicate = nullptr;
    for (const ClassFunction &f : kClasses) {
        if (f.name == name) predicate = f.iso;
    }
    if (!mapper && predicate == nullptr) return false;
    *handled = true;
    if (!is_character(c)) {
        return undefined(note, decimal(c) + " is neither EOF nor an unsigned char",
                         mapper
                             ? "the low eight bits decide, and a letter's whole value moves by 32"
                             : "only the low eight bits count");
    }
    const int ch = static_cast<int>(c);
    if (mapper) {
        const int iso = name == "cstdlib_tolower" ? std::tolower(ch) : std::toupper(ch);
        if (iso == static_cast<int32_t>(result.number)) return false;
        return note_of(note, "= " + decimal(iso), "ASCII letters alone have a case");
    }
    if ((predicate(ch) != 0) == (result.number != 0)) return false;
    return note_of(note, predicate(ch) != 0 ? "nonzero" : "= 0",
                   "the classes of ASCII, and none for 128 to 255");
}

// strtol and strtoul as ISO C gives them for a 32-bit long.
bool conversion(bool is_unsigned, const Value *args, const Value &result, IsoNote *note) {
    const auto *text = static_cast<const char *>(args[0].pointer);
    const auto radix = static_cast<int32_t>(args[2].number);
    if (radix < 0 || radix == 1 || radix > 36) {
        return undefined(note, "radix " + decimal(radix),
                         "a radix below 0, of 1 or above 36 gives 0, the end at the start");
    }
    std::string copy;
    if (!copy_text(text, &copy)) return false;
    char *iso_end = nullptr;
    errno = 0;
    int64_t iso = 0;
    bool range = false;  // ISO C sets errno to ERANGE
    if (!is_unsigned) {
        const long long v = std::strtoll(copy.c_str(), &iso_end, radix);
        iso = v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v);
        range = errno == ERANGE || iso != v;
    } else {
        const unsigned long long r = std::strtoull(copy.c_str(), &iso_end, radix);
        const bool overflow = errno == ERANGE;
        size_t first = 0;
        while (first < copy.size() && std::isspace(static_cast<unsigned char>(copy[first])) != 0) {
            ++first;
        }
        const bool negative = first < copy.size() && copy[first] == '-';
        const unsigned long long magnitude = negative ? 0 - r : r;
        if (overflow || magnitude > UINT32_MAX) {
            iso = UINT32_MAX;
            range = true;
        } else {
            iso = negative ? static_cast<uint32_t>(0 - static_cast<uint32_t>(magnitude))
                           : static_cast<uint32_t>(magnitude);
        }
    }
    int64_t got = static_cast<int32_t>(result.number);
    if (is_unsigned) got = static_cast<uint32_t>(result.number);
    const char *iso_at = text + (iso_end - copy.c_str());
    const char *end = nullptr;
    const auto *slot = static_cast<const char *const *>(args[1].pointer);
    const bool has_end = slot != nullptr && read_memory(slot, &end, sizeof end) == sizeof end;
    const bool end_differs = has_end && end != iso_at;
    // The library keeps no error code: a range error ISO C reports in
    // errno is a difference of its own, even where the values agree.
    if (got == iso && !end_differs && !range) return false;
    std::string answer;
    const auto add = [&answer](const std::string &part) {
        if (!answer.empty()) answer += ", ";
        answer += part;
    };
    if (got != iso) add("= " + decimal(iso));
    if (end_differs) add(at_text("end", 1, text, iso_at));
    if (range) add("errno ERANGE");
    const char *rule = "no error indicator: an out-of-range value shows only in the clamped result";
    if (end_differs) {
        rule = "a 0x prefix that no hex digit follows converts nothing: the end stays at the start";
    } else if (got != iso && is_unsigned && iso == UINT32_MAX) {
        rule = "an unsigned value past 32 bits after a '-' is the clamp 0xFFFFFFFF negated, 1";
    } else if (got != iso) {
        rule = "its own conversion";
    }
    return note_of(note, answer, rule);
}

bool decimal_text(const Value *args, const Value &result, IsoNote *note) {
    std::string copy;
    if (!copy_text(args[0].pointer, &copy)) return false;
    errno = 0;
    const long long v = std::strtoll(copy.c_str(), nullptr, 10);
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
        return undefined(note, "the value is out of range", "decimal text wraps modulo 2^32");
    }
    if (v == static_cast<int32_t>(result.number)) return false;
    return note_of(note, "= " + decimal(v), "its own conversion");
}

// A comparison's sign, or a search's offset, from the C library over
// copies of the arguments.
bool texts(std::string_view name, const Value *args, const Value &result, IsoNote *note,
           bool *handled) {
    const bool two_texts = name == "cstdlib_strcmp" || name == "cstdlib_strncmp" ||
                           name == "cstdlib_strstr" || name == "cstdlib_strspn" ||
                           name == "cstdlib_strcspn" || name == "cstdlib_strpbrk";
    const bool one_text =
        name == "cstdlib_strlen" || name == "cstdlib_strchr" || name == "cstdlib_strrchr";
    if (!two_texts && !one_text) return false;
    *handled = true;
    std::string a;
    std::string b;
    if (name == "cstdlib_strncmp") {
        // Only n bytes of each count; a text may end before them.
        const auto n = static_cast<uint32_t>(args[2].number);
        if (n == 0) return result.number != 0 && note_of(note, "= 0", "its own comparison");
        if (!copy_text(args[0].pointer, &a) || !copy_text(args[1].pointer, &b)) return false;
        const int iso = sign(std::strncmp(a.c_str(), b.c_str(), n));
        if (iso == sign(static_cast<int32_t>(result.number))) return false;
        return note_of(note, "sign " + decimal(iso), "its own comparison");
    }
    if (!copy_text(args[0].pointer, &a)) return false;
    if (two_texts && !copy_text(args[1].pointer, &b)) return false;
    const char *s = a.c_str();
    const auto *program = static_cast<const char *>(args[0].pointer);
    std::string answer;
    if (name == "cstdlib_strlen" || name == "cstdlib_strspn" || name == "cstdlib_strcspn") {
        const size_t iso = name == "cstdlib_strlen"   ? std::strlen(s)
                           : name == "cstdlib_strspn" ? std::strspn(s, b.c_str())
                                                      : std::strcspn(s, b.c_str());
        if (iso == static_cast<uint32_t>(result.number)) return false;
        answer = "= " + decimal(static_cast<int64_t>(iso));
    } else if (name == "cstdlib_strcmp") {
        const int iso = sign(std::strcmp(s, b.c_str()));
        if (iso == sign(static_cast<int32_t>(result.number))) return false;
        answer = "sign " + decimal(iso);
    } else {
        const char *found = nullptr;
        if (name == "cstdlib_strchr") {
            found = std::strchr(s, static_cast<int>(args[1].number));
        } else if (name == "cstdlib_strrchr") {
            found = std::strrchr(s, static_cast<int>(args[1].number));
        } else if (name == "cstdlib_strstr") {
            found = std::strstr(s, b.c_str());
        } else {
            found = std::strpbrk(s, b.c_str());
        }
        const char *iso = found == nullptr ? nullptr : program + (found - s);
        if (iso == result.pointer) return false;
        answer = at_text("", 1, program, iso);
    }
    return note_of(note, answer, "its own search");
}

bool blocks(std::string_view name, const Value *args, const Value &result, IsoNote *note,
            bool *handled) {
    if (name != "cstdlib_memcmp" && name != "cstdlib_memchr") return false;
    *handled = true;
    const bool compare = name == "cstdlib_memcmp";
    const auto n = static_cast<uint32_t>(args[2].number);
    std::string a;
    if (!copy_block(args[0].pointer, n, &a)) return false;
    if (compare) {
        std::string b;
        if (!copy_block(args[1].pointer, n, &b)) return false;
        const int iso = sign(std::memcmp(a.data(), b.data(), n));
        if (iso == sign(static_cast<int32_t>(result.number))) return false;
        return note_of(note, "sign " + decimal(iso), "its own comparison");
    }
    const void *found = std::memchr(a.data(), static_cast<int>(args[1].number), n);
    const auto *program = static_cast<const char *>(args[0].pointer);
    const char *iso =
        found == nullptr ? nullptr : program + (static_cast<const char *>(found) - a.data());
    if (iso == result.pointer) return false;
    return note_of(note, at_text("", 1, program, iso), "its own search");
}

// Wide texts as the C library's wchar_t, unit by unit.
bool wide(std::string_view name, const Value *args, const Value &result, IsoNote *note,
          bool *handled) {
    if (name != "extstdlib_wcslen" && name != "extstdlib_wcscmp" && name != "extstdlib_wcschr") {
        return false;
    }
    *handled = true;
    std::u16string a16;
    if (!copy_text(args[0].pointer, &a16)) return false;
    const std::wstring a(a16.begin(), a16.end());
    if (name == "extstdlib_wcslen") {
        const size_t iso = std::wcslen(a.c_str());
        if (iso == static_cast<uint32_t>(result.number)) return false;
        return note_of(note, "= " + decimal(static_cast<int64_t>(iso)), "its own count");
    }
    if (name == "extstdlib_wcscmp") {
        std::u16string b16;
        if (!copy_text(args[1].pointer, &b16)) return false;
        const std::wstring b(b16.begin(), b16.end());
        const int iso = sign(std::wcscmp(a.c_str(), b.c_str()));
        if (iso == sign(static_cast<int32_t>(result.number))) return false;
        return note_of(note, "sign " + decimal(iso), "units compare as unsigned 16-bit numbers");
    }
    const auto c = static_cast<wchar_t>(args[1].number);
    const wchar_t *found = std::wcschr(a.c_str(), c);
    const auto *program = static_cast<const char16_t *>(args[0].pointer);
    const char16_t *iso = found == nullptr ? nullptr : program + (found - a.c_str());
    if (iso == result.pointer) return false;
    std::string answer = "NULL";
    if (iso != nullptr) answer = "arg1+" + decimal(iso - program);
    return note_of(note, answer, "the whole 32-bit argument must equal a unit");
}

}  // namespace

bool iso_differs(const char *export_name, const Value *args, size_t count, const Value &result,
                 IsoNote *note) {
    const std::string_view name = export_name;
    if (count == 0) return false;
    bool handled = false;
    if (name == "cstdlib_abs" || name == "cstdlib_labs") {
        if (static_cast<int32_t>(args[0].number) != INT32_MIN) return false;
        return undefined(note, "-2147483648 has no positive counterpart",
                         "the most negative value comes back unchanged");
    }
    if (name == "cstdlib_atol" || name == "cstdlib_atoi") return decimal_text(args, result, note);
    if (name == "cstdlib_strtol" || name == "cstdlib_strtoul") {
        return count == 3 && conversion(name == "cstdlib_strtoul", args, result, note);
    }
    using Family = bool (*)(std::string_view, const Value *, const Value &, IsoNote *, bool *);
    for (const Family family : {&classes, &texts, &blocks, &wide}) {
        const bool differs = family(name, args, result, note, &handled);
        if (handled) return differs;
    }
    return false;
}

}  // namespace marlit::trace
