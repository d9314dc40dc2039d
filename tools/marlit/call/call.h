// `marlit call`: the pieces of a call of an export with arguments from the
// command line. An argument is bound from its text by the C type of its
// parameter (bind.cpp); every pointer argument lives in memory that ends at
// an inaccessible page (guarded.cpp); the call is made through the export's
// own type (invoke.cpp); sorts and searches get an array and the tool's
// comparison (array.cpp); the outcome is shown as text or JSON (show.cpp).
#ifndef MARLIT_TOOL_CALL_CALL_H
#define MARLIT_TOOL_CALL_CALL_H

#include <memory>

#include "marlit.h"
#include "marlit_platform.h"
#include "pages.h"

namespace marlit::tool::call {

// ---- Argument memory (guarded.cpp) ----

// Memory for one pointer argument, placed so that its last byte is the last
// before an inaccessible guard: a call that runs past the end faults at
// once, and the tool reports it instead of crashing.
class Memory {
public:
    // `size` bytes that start with `length` bytes copied from `bytes`; the
    // rest are zero.
    static Result<std::unique_ptr<Memory>> holding(const void *bytes, size_t length, size_t size);

    [[nodiscard]] uint8_t *data() const { return pages_.end() - size_; }
    [[nodiscard]] size_t size() const { return size_; }
    // Bytes of given content at the start.
    [[nodiscard]] size_t initial() const { return initial_; }
    // Whether p points into the memory or just past its end.
    [[nodiscard]] bool holds(const void *p) const;
    [[nodiscard]] bool guards(const void *p) const { return pages_.in_guard(p); }

private:
    explicit Memory(size_t size);
    pages::PageEnd pages_;
    size_t size_;
    size_t initial_ = 0;
};

// ---- A call, bound ----

// One argument as the call receives it.
struct Value {
    int64_t number = 0;
    void *pointer = nullptr;
    marlit_compare_fn compare = nullptr;
};

// An extra argument of a printf-like export: an int or a string.
struct Extra {
    int32_t number = 0;
    const char *text = nullptr;
};

struct Arg {
    Param param;
    std::unique_ptr<Memory> memory;  // for pointer arguments
    Value value;
};

// Storage of the slots a call fills: the same bytes as their C types.
struct Slots {
    char *end = nullptr;
    void *area = nullptr;
    int32_t count = 0;
    QKTimer timer{};
};

// Everything a call needs. It points into itself, so it stays where it was
// bound.
struct Bound {
    const Signature *signature = nullptr;
    std::vector<Arg> args;
    std::vector<std::string> texts;  // the strings the extras point to
    std::vector<Extra> extras;
    Slots slots;

    Bound() = default;
    Bound(const Bound &) = delete;
    Bound &operator=(const Bound &) = delete;
};

// What the call returned.
struct Outcome {
    int64_t number = 0;
    const void *pointer = nullptr;
};

// Parameters the tool always supplies, and those that may be left out.
bool supplied(Kind kind);
bool optional(Kind kind);

// The operands an export takes, by parameter name: "value [buf] radix".
std::string operand_form(const Signature &s);
// "QK_itoa argument 3 (radix)", for messages about one argument.
std::string where(const Signature &s, size_t index);

// Binds the operands to the parameters of an export that takes no
// comparison function (bind.cpp).
Result<> bind(const Signature &s, std::span<const std::string_view> given, Bound *call);

// Makes the call; a fault that stops it is an error that says past which
// argument it went, when it is one (invoke.cpp).
Result<Outcome> invoke(const Bound &call);

// ---- Sorts and searches (array.cpp) ----

// A call of zent_qsort, zent_bsearch or wce_bsearch on the integers given;
// --trace and --json are read from `inv`.
Result<> call_array(const Signature &s, std::span<const std::string_view> given,
                    const Invocation &inv);

// ---- Showing the outcome (show.cpp) ----

void print_outcome(const Bound &call, const Outcome &out);
void json_outcome(Json &doc, const Bound &call, const Outcome &out);

// ---- Help (help.cpp) ----

// `marlit call NAME --help`.
void print_export_help(const Signature &s);

}  // namespace marlit::tool::call

#endif  // MARLIT_TOOL_CALL_CALL_H
