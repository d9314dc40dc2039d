// Binding a call's arguments: each operand is read by the C type of the
// parameter it fills. Strings and buffers get memory of their own that ends
// at an inaccessible page; end slots, stored addresses, counts and timers
// are the tool's; buffers and the unused words of the dbg_ calls may be left
// out together; a printf-like export takes one extra per conversion.
#include <cstring>

#include "call.h"

namespace marlit::tool::call {

namespace {

constexpr size_t kDefaultBuffer = 256;
constexpr size_t kMaxBuffer = size_t{1} << 24;
constexpr size_t kMaxExtras = 6;

// The bytes of a string argument: narrow text as it is, wide text as its
// UTF-16 units.
Result<std::string> parse_bytes(std::string_view text, bool wide) {
    if (!wide) return parse_string(text);
    const Result<std::u16string> units = parse_wide_string(text);
    if (!units) return units.error();
    std::string bytes(units->size() * 2, '\0');
    std::memcpy(bytes.data(), units->data(), bytes.size());
    return bytes;
}

Result<> place(Arg *arg, const std::string &bytes, size_t size) {
    Result<std::unique_ptr<Memory>> m = Memory::holding(bytes.data(), bytes.size(), size);
    if (!m) return m.error();
    arg->memory = std::move(*m);
    arg->value.pointer = arg->memory->data();
    return {};
}

// A writable buffer: TEXT, buf:N or buf:N:TEXT (N in units of the buffer).
Result<> read_buffer(std::string_view text, Arg *arg) {
    const size_t unit = is_wide(arg->param.kind) ? 2 : 1;
    size_t size = 0;
    if (text.substr(0, 4) == "buf:") {
        text.remove_prefix(4);
        const size_t colon = text.find(':');
        const Result<int64_t> n = parse_integer(text.substr(0, colon), 1, kMaxBuffer);
        if (!n) return usage_error("bad buffer size (buf:N, N from 1 to 16777216)");
        size = static_cast<size_t>(*n) * unit;
        text = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
    }
    const Result<std::string> bytes = parse_bytes(text, unit == 2);
    if (!bytes) return bytes.error();
    if (size == 0) size = std::max(bytes->size() + unit, kDefaultBuffer * unit);
    if (bytes->size() > size) return usage_error("text longer than its buffer");
    return place(arg, *bytes, size);
}

Result<> read_arg(std::string_view text, Arg *arg) {
    const Kind kind = arg->param.kind;
    if (is_number(kind)) {
        const Result<int64_t> n = parse_integer(text, INT32_MIN, UINT32_MAX);
        if (!n) return usage_error("not a 32-bit number: '" + std::string(text) + "'");
        arg->value.number = *n;
        return {};
    }
    if (kind == Kind::kText || kind == Kind::kBytes || kind == Kind::kWide) {
        const Result<std::string> bytes = parse_bytes(text, is_wide(kind));
        if (!bytes) return usage_error(bytes.error().message + " in '" + std::string(text) + "'");
        // Each string ends in its terminator, the fresh memory's zero, and
        // nothing after it is readable.
        return place(arg, *bytes, bytes->size() + (is_wide(kind) ? 2 : 1));
    }
    Result<> r = read_buffer(text, arg);
    if (!r) return usage_error(r.error().message + " in '" + std::string(text) + "'");
    return r;
}

// The conversions of a printf format: each needs an int ('i') or a string
// ('s'). Refuses what the tool cannot pass safely (%n, %p, floating point,
// long types, '*' widths).
Result<std::string> conversions(std::string_view format) {
    std::string kinds;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        ++i;
        while (i < format.size() && std::strchr("-+ #0", format[i]) != nullptr) ++i;
        while (i < format.size() &&
               (std::isdigit(static_cast<unsigned char>(format[i])) != 0 || format[i] == '.')) {
            ++i;
        }
        while (i < format.size() && format[i] == 'h') ++i;
        if (i >= format.size()) return usage_error("format ends inside a conversion");
        const char c = format[i];
        if (c == '%') continue;
        if (std::strchr("diouxXc", c) != nullptr) {
            kinds.push_back('i');
        } else if (c == 's') {
            kinds.push_back('s');
        } else {
            return usage_error(std::string("the tool passes only %d %i %o %u %x %X %c %s, not %") +
                               c);
        }
        if (kinds.size() > kMaxExtras) return usage_error("at most 6 conversions");
    }
    return kinds;
}

// Which parameters the operands fill: all that the tool does not supply, or
// all but the optional ones; and for a printf-like export, the extras.
struct Form {
    bool with_optional = true;
    size_t fixed = 0;         // operands that fill parameters
    std::string extra_kinds;  // 'i' or 's' for each extra
};

Result<Form> choose_form(const Signature &s, std::span<const std::string_view> operands) {
    const size_t given = operands.size();
    size_t all = 0;
    size_t optionals = 0;
    for (size_t i = 0; i < s.count; ++i) {
        all += supplied(s.params.at(i).kind) ? 0 : 1;
        optionals += optional(s.params.at(i).kind) ? 1 : 0;
    }
    Error why =
        usage_error(std::string(s.name) + " takes " + std::to_string(all) + " argument" +
                    (all == 1 ? "" : "s") + " (" + operand_form(s) + ")" +
                    (optionals > 0 ? " or " + std::to_string(all - optionals) : "") + ", not " +
                    std::to_string(given) + " (see marlit call " + s.name + " --help)");
    for (const bool with : {false, true}) {
        if (!with && optionals == 0) continue;
        const size_t want = with ? all : all - optionals;
        if (!s.variadic) {
            if (given == want) return Form{with, want, ""};
            continue;
        }
        if (given < want) continue;
        Result<std::string> kinds = conversions(operands[want - 1]);
        if (!kinds) {
            why = kinds.error();
            why.message = where(s, s.count - 1) + ": " + why.message;
            continue;
        }
        if (given == want + kinds->size()) return Form{with, want, *kinds};
        why =
            usage_error(std::string(s.name) + ": the format takes " +
                        std::to_string(kinds->size()) + " more argument" +
                        (kinds->size() == 1 ? "" : "s") + ", not " + std::to_string(given - want));
    }
    return why;
}

Result<> bind_extras(const Signature &s, const Form &form,
                     std::span<const std::string_view> operands, Bound *call) {
    // One string for each extra, sized once, so that the pointers stay put.
    call->texts.resize(form.extra_kinds.size());
    for (size_t j = 0; j < form.extra_kinds.size(); ++j) {
        const std::string_view g = operands[form.fixed + j];
        const std::string at = std::string(s.name) + " argument " + std::to_string(s.count + j + 1);
        Extra x;
        if (form.extra_kinds[j] == 's') {
            Result<std::string> text = parse_string(g);
            if (!text) {
                return usage_error(at + ": " + text.error().message + " in '" + std::string(g) +
                                   "'");
            }
            call->texts[j] = std::move(*text);
            x.text = call->texts[j].c_str();
        } else {
            const Result<int64_t> n = parse_integer(g, INT32_MIN, UINT32_MAX);
            if (!n) return usage_error(at + ": not a 32-bit number: '" + std::string(g) + "'");
            x.number = static_cast<int32_t>(static_cast<uint32_t>(*n));
        }
        call->extras.push_back(x);
    }
    return {};
}

}  // namespace

bool supplied(Kind kind) {
    return kind == Kind::kEndSlot || kind == Kind::kAreaSlot || kind == Kind::kCountSlot ||
           kind == Kind::kTimer || kind == Kind::kCompare;
}

bool optional(Kind kind) {
    return kind == Kind::kWord || kind == Kind::kBuffer || kind == Kind::kBlock ||
           kind == Kind::kWideBuffer;
}

std::string where(const Signature &s, size_t index) {
    return std::string(s.name) + " argument " + std::to_string(index + 1) + " (" +
           s.params.at(index).name + ")";
}

std::string operand_form(const Signature &s) {
    std::string form;
    for (size_t i = 0; i < s.count; ++i) {
        const Param &p = s.params.at(i);
        if (supplied(p.kind)) continue;
        if (!form.empty()) form += ' ';
        form += optional(p.kind) ? "[" + std::string(p.name) + "]" : std::string(p.name);
    }
    if (s.variadic) form += " ARG...";
    return form;
}

Result<> bind(const Signature &s, std::span<const std::string_view> given, Bound *call) {
    call->signature = &s;
    call->args.resize(s.count);
    const Result<Form> form = choose_form(s, given);
    if (!form) return form.error();
    size_t next = 0;
    for (size_t i = 0; i < s.count; ++i) {
        Arg &a = call->args[i];
        a.param = s.params.at(i);
        switch (a.param.kind) {
            case Kind::kEndSlot:
                a.value.pointer = &call->slots.end;
                continue;
            case Kind::kAreaSlot:
                a.value.pointer = &call->slots.area;
                continue;
            case Kind::kCountSlot:
                a.value.pointer = &call->slots.count;
                continue;
            case Kind::kTimer:
                a.value.pointer = &call->slots.timer;
                continue;
            default:
                break;
        }
        Result<> r;
        if (optional(a.param.kind) && !form->with_optional) {
            if (a.param.kind != Kind::kWord) r = read_buffer("", &a);
        } else {
            r = read_arg(given[next++], &a);
        }
        if (!r) return Error{r.error().status, where(s, i) + ": " + r.error().message};
    }
    return bind_extras(s, *form, given, call);
}

}  // namespace marlit::tool::call
