// Text on POSIX: the library's code page (Windows-1252, or UTF-8 with
// MARLIT_CODEPAGE=65001) and the terminal's encoding (the user's locale),
// converted with iconv.
#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "os.h"

namespace marlit::tool::os {

namespace {

// What stands in the output for the bytes at which iconv stopped: how many
// of them it takes, and the text written in their place.
struct Stand {
    size_t skip = 1;
    std::string text;
};

// Converts with iconv. Where the source has a byte it cannot read or the
// target cannot hold a character, stuck(rest, errno) says what stands for
// it, or nullopt to give the whole conversion up.
template <typename Stuck>
Result<std::string> convert(const char *to, const char *from, std::string_view text, Stuck stuck) {
    iconv_t cd = ::iconv_open(to, from);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's own mark of failure
    if (cd == reinterpret_cast<iconv_t>(-1)) return detail::failed(std::string("iconv ") + from);
    std::string out;
    std::array<char, 256> chunk{};
    char *in = const_cast<char *>(text.data());  // iconv's type; it only reads
    size_t left = text.size();
    while (left > 0) {
        char *o = chunk.data();
        size_t room = chunk.size();
        const size_t r = ::iconv(cd, &in, &left, &o, &room);
        out.append(chunk.data(), static_cast<size_t>(o - chunk.data()));
        if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
        const std::optional<Stand> s = stuck(std::string_view(in, left), errno);
        if (!s) {
            (void)::iconv_close(cd);
            return usage_error(std::string("not text that ") + to + " holds");
        }
        out += s->text;
        in += s->skip;
        left -= s->skip;
    }
    (void)::iconv_close(cd);
    return out;
}

// A character that is not there in UTF-8, or its first byte when it is cut
// short, stands as '?'.
std::optional<Stand> unknown_as_question_mark(std::string_view rest, int why) {
    size_t skip = 1;
    while (why == EILSEQ && skip < rest.size() &&
           (static_cast<unsigned char>(rest[skip]) & 0xC0U) == 0x80) {
        ++skip;
    }
    return Stand{skip, "?"};
}

// The five bytes Windows-1252 leaves undefined are U+0081 and the like to
// the library, both ways: UTF-8 of one of them is that byte.
std::optional<Stand> undefined_in_1252(std::string_view rest, int why) {
    const auto second = rest.size() >= 2 ? static_cast<unsigned char>(rest[1]) : 0U;
    if (why == EILSEQ && static_cast<unsigned char>(rest[0]) == 0xC2 &&
        (second == 0x81 || second == 0x8D || second == 0x8F || second == 0x90 || second == 0x9D)) {
        return Stand{2, std::string(1, static_cast<char>(second))};
    }
    return std::nullopt;
}

std::optional<Stand> none(std::string_view /*rest*/, int /*why*/) { return std::nullopt; }

bool library_text_is_utf8() {
    const char *setting = ::secure_getenv("MARLIT_CODEPAGE");
    return setting != nullptr && std::strcmp(setting, "65001") == 0;
}

// The encoding of the user's locale, without changing this process's own.
std::string terminal_codeset() {
    locale_t user = ::newlocale(LC_CTYPE_MASK, "", nullptr);
    if (user == nullptr) return "ANSI_X3.4-1968";
    std::string codeset = ::nl_langinfo_l(CODESET, user);
    ::freelocale(user);
    return codeset;
}

}  // namespace

std::vector<std::string> start(int argc, char **argv) {
    return {argv + std::min(argc, 1), argv + argc};
}

std::string library_text_to_utf8(std::string_view bytes) {
    if (library_text_is_utf8()) return std::string(bytes);
    // The five bytes Windows-1252 leaves undefined read as U+0081 and the
    // like, as the library reads them.
    return convert("UTF-8", "WINDOWS-1252", bytes,
                   [](std::string_view rest, int /*why*/) {
                       const auto b = static_cast<unsigned char>(rest[0]);
                       std::string c(2, '\0');
                       c[0] = static_cast<char>(0xC0U | (b >> 6U));
                       c[1] = static_cast<char>(0x80U | (b & 0x3FU));
                       return std::optional<Stand>(Stand{1, c});
                   })
        .value_or(std::string(bytes));
}

std::string library_text_for_terminal(std::string_view bytes) {
    const std::string codeset = terminal_codeset();
    // The C locale has no encoding to convert to: bytes pass as they are.
    if (codeset == "ANSI_X3.4-1968") return std::string(bytes);
    std::string utf8 = library_text_to_utf8(bytes);
    if (codeset == "UTF-8") return utf8;
    return convert(codeset.c_str(), "UTF-8", utf8, unknown_as_question_mark).value_or(utf8);
}

Result<std::string> library_text_from_terminal(std::string_view typed) {
    const std::string codeset = terminal_codeset();
    // The C locale says nothing of the bytes: they pass as they are, as the
    // library's text comes back to it.
    if (codeset == "ANSI_X3.4-1968") return std::string(typed);
    Result<std::string> utf8 = codeset != "UTF-8" ? convert("UTF-8", codeset.c_str(), typed, none)
                               : is_utf8(typed)   ? Result<std::string>(std::string(typed))
                                                  : usage_error("not UTF-8 text");
    if (utf8 && !library_text_is_utf8()) {
        utf8 = convert("WINDOWS-1252", "UTF-8", *utf8, undefined_in_1252);
    }
    if (!utf8) return usage_error("the library's code page cannot hold it");
    return *utf8;
}

std::string library_text_from_utf8(std::string_view utf8) {
    if (library_text_is_utf8()) return std::string(utf8);
    return convert("WINDOWS-1252", "UTF-8", utf8,
                   [](std::string_view rest, int why) {
                       std::optional<Stand> s = undefined_in_1252(rest, why);
                       return s ? s : unknown_as_question_mark(rest, why);
                   })
        .value_or(std::string(utf8));
}

}  // namespace marlit::tool::os
