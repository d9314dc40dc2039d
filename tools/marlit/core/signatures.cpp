// Every export's C signature, from the export table and the declarations of
// the public header: the types come from each declared function's type, the
// parameter names from the header's text (read at configure time into
// param_names.inc). A changed declaration changes what the tool shows and
// how it reads arguments; a parameter type the tool does not know, or a
// count of names that does not match the parameters, stops the build.
//
// Only the types of the exports are taken, never their addresses: linking
// this table does not link the library.
#include <algorithm>

#include "core.h"

namespace marlit::tool {

namespace {

using Names = std::array<const char *, kMaxParams>;

// Each export's parameter names, as kNames_<export>.
#define MARLIT_PARAMS(name, ...) constexpr Names kNames_##name{__VA_ARGS__};
#include "param_names.inc"
#undef MARLIT_PARAMS

constexpr size_t named(const Names &names) {
    return static_cast<size_t>(
        std::count_if(names.begin(), names.end(), [](const char *n) { return n != nullptr; }));
}

template <typename R, typename... A>
constexpr Signature entry(int ordinal, const char *name, const char *family, const Names &names,
                          bool variadic) {
    static_assert(sizeof...(A) <= kMaxParams);
    Signature s{ordinal, name, family, KindOf<R>::value, sizeof...(A), {KindOf<A>::value...},
                variadic};
    for (size_t i = 0; i < s.count; ++i) s.params.at(i).name = names.at(i);
    return s;
}

// The entry of an export whose declared type is R(A...) or R(A..., ...),
// told by a null pointer of that type: the export itself is never named.
template <typename R, typename... A>
constexpr Signature describe(int ordinal, const char *name, const char *family, const Names &names,
                             R (* /*type*/)(A...)) {
    return entry<R, A...>(ordinal, name, family, names, false);
}

template <typename R, typename... A>
constexpr Signature describe(int ordinal, const char *name, const char *family, const Names &names,
                             R (* /*type*/)(A..., ...)) {
    return entry<R, A...>(ordinal, name, family, names, true);
}

// NOLINTNEXTLINE(bugprone-macro-parentheses): a name, not an expression
#define MARLIT_TYPE(name) static_cast<decltype(&::name)>(nullptr)

constexpr auto kSignatures = std::to_array<Signature>({
#define MARLIT_EXPORT(ordinal, name, family) \
    describe(ordinal, #name, #family, kNames_##name, MARLIT_TYPE(name)),
#include "exports.inc"
#undef MARLIT_EXPORT
});

// The header names as many parameters as each export has.
#define MARLIT_EXPORT(ordinal, name, family)                                 \
    static_assert(kSignatures.at((ordinal)-1).count == named(kNames_##name), \
                  #name ": the header names a different number of parameters");
#include "exports.inc"
#undef MARLIT_EXPORT
#undef MARLIT_TYPE

}  // namespace

std::span<const Signature> signatures() { return kSignatures; }

const Signature *find_signature(std::string_view name) {
    for (const Signature &s : kSignatures) {
        if (name == s.name) return &s;
    }
    return nullptr;
}

std::string declaration(const Signature &s, bool with_names) {
    std::string text = s.result.type;
    if (text.back() != '*') text += ' ';
    text += s.name;
    text += '(';
    for (size_t i = 0; i < s.count; ++i) {
        const Param &p = s.params.at(i);
        if (i > 0) text += ", ";
        text += p.type;
        if (with_names) {
            if (text.back() != '*') text += ' ';
            text += p.name;
        }
    }
    if (s.variadic) text += ", ...";
    if (s.count == 0) text += "void";
    return text + ')';
}

bool has_kind(const Signature &s, Kind kind) {
    return std::any_of(s.params.begin(), s.params.begin() + static_cast<std::ptrdiff_t>(s.count),
                       [kind](const Param &p) { return p.kind == kind; });
}

}  // namespace marlit::tool
