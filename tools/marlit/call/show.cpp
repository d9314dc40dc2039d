// The outcome of a call: its result, then what it left in the arguments it
// could write. A pointer is shown as an offset into the argument it points
// into; in text, as the tool has always printed it, or as one JSON document.
#include <cinttypes>

#include "call.h"

namespace marlit::tool::call {

namespace {

// Where p points: into which argument, at which offset in its units.
struct Place {
    // Points into the args of the Bound that was searched, so a Place must not outlive it or be
    // used after args changes.
    const Arg *arg = nullptr;
    // Counts from 0; both the text and the JSON output add 1.
    size_t index = 0;
    size_t offset = 0;
};

// Takes the first argument whose memory holds p. Memory::holds accepts the address just past the
// end too, so in memory of 6 bytes a parse that stopped at the very end is still reported as
// offset 6 of that argument.
std::optional<Place> place_of(const Bound &call, const void *p) {
    for (size_t i = 0; i < call.args.size(); ++i) {
        const Arg &a = call.args[i];
        // Numbers and other arguments without memory of their own cannot contain p and are passed
        // over.
        if (!a.memory || !a.memory->holds(p)) continue;
        const auto offset = static_cast<size_t>(static_cast<const uint8_t *>(p) - a.memory->data());
        // Wide arguments count in 16-bit units, so a distance of 6 bytes becomes offset 3.
        return Place{&a, i, is_wide(a.param.kind) ? offset / 2 : offset};
    }
    return std::nullopt;
}

// A number as its C type reads it: signed only for int32_t.
int64_t as_c(Kind k, int64_t v) {
    // The same low 32 bits read differently by kind: -1 stays -1 as kInt32 and becomes 4294967295
    // as kUint32.
    if (k == Kind::kInt32) return static_cast<int32_t>(v);
    return static_cast<uint32_t>(v);
}

// Pointers of these kinds point at text worth showing.
bool shows_text(Kind k) {
    // kBlock is absent because its bytes need not be text; such a pointer is reported by position
    // alone.
    return k == Kind::kBuffer || k == Kind::kEndSlot || k == Kind::kWideBuffer;
}

// k is the kind of the pointer itself, a result or a slot, and decides whether text follows. Null
// is handled first, then pointers into an argument, and what remains is shown by address.
std::string pointer(const Bound &call, const void *p, Kind k) {
    if (p == nullptr) return "null";
    if (const std::optional<Place> at = place_of(call, p)) {
        // Width comes from the argument pointed into, not from k: a kEndSlot says nothing about
        // the units of the text it points to.
        const bool wide = is_wide(at->arg->param.kind);
        std::string s = "argument " + std::to_string(at->index + 1) + " + " +
                        std::to_string(at->offset) + (wide ? " units" : "");
        const Memory &m = *at->arg->memory;
        if (shows_text(k)) s += ": " + show_text(p, m.data() + m.size(), wide);
        return s;
    }
    std::string s = "library storage at " + show_address(p);
    // The size of this storage is unknown, so the text is read up to its terminator with no other
    // limit. Only kBuffer is read this way; other kinds give no promise of a terminated string.
    if (k == Kind::kBuffer) s += ": " + show_text(p, nullptr, false);
    return s;
}

// A block's bytes: the given ones and whatever the call wrote after them.
std::string_view block_bytes(const Memory &m) {
    // Starts from the given length and grows to the last non-zero byte after it. With size 8,
    // nothing given and "hello" written at the front, j falls from 8 to 5 and n becomes 5. Zeros
    // written after that point look the same as untouched ones and are not counted.
    size_t n = m.initial();
    // j is one more than the index it tests, so the unsigned counter stops at n without wrapping,
    // even when n is 0.
    for (size_t j = m.size(); j > n; --j) {
        if (m.data()[j - 1] != 0) {
            n = j;
            break;
        }
    }
    // A view into the argument's memory, valid only while m exists.
    return {reinterpret_cast<const char *>(m.data()), n};
}

// Text of C from p to its terminator or the end of its memory, as UTF-8 in
// "text", else as its bytes in "hex".
template <typename C>
void json_text(Json &doc, const void *p, const void *end) {
    const auto *s = static_cast<const C *>(p);
    size_t n = 0;
    while ((end == nullptr || s + n < static_cast<const C *>(end)) && s[n] != 0) ++n;
    std::string utf8;
    bool ok = false;
    if constexpr (sizeof(C) == 1) {
        utf8.assign(reinterpret_cast<const char *>(s), n);
        ok = is_utf8(utf8);
    } else {
        const Result<std::string> text = utf16_to_utf8({reinterpret_cast<const char16_t *>(s), n});
        ok = static_cast<bool>(text);
        utf8 = ok ? *text : std::string(reinterpret_cast<const char *>(s), n * 2);
    }
    doc.key(ok ? "text" : "hex");
    if (ok) {
        doc.string(utf8);
    } else {
        doc.hex(utf8);
    }
}

// Adds keys to an object that the caller has already opened and will close. Which keys appear
// tells the reader the case: "pointer" for null, "address" outside the arguments, "argument" with
// "offset" inside one.
void json_pointer(Json &doc, const Bound &call, const void *p, Kind k) {
    if (p == nullptr) {
        doc.key("pointer").null();
        return;
    }
    const std::optional<Place> at = place_of(call, p);
    if (!at) {
        doc.key("address").string(show_address(p));
        if (k == Kind::kBuffer) json_text<char>(doc, p, nullptr);
        return;
    }
    doc.key("argument").number(static_cast<int64_t>(at->index + 1));
    doc.key("offset").number(static_cast<int64_t>(at->offset));
    const Memory &m = *at->arg->memory;
    // The position is complete by now; kinds without text add nothing more.
    if (!shows_text(k)) return;
    if (is_wide(at->arg->param.kind)) {
        json_text<char16_t>(doc, p, m.data() + m.size());
    } else {
        json_text<char>(doc, p, m.data() + m.size());
    }
}

// Writes one object per argument, whatever its kind, so the array keeps the order and number of
// the parameters.
void json_arg(Json &doc, const Bound &call, const Arg &a) {
    doc.object().key("name").string(a.param.name).key("type").string(a.param.type);
    // Null for an argument without memory; only the string, buffer and byte cases below
    // dereference it.
    const Memory *m = a.memory.get();
    switch (a.param.kind) {
        case Kind::kText:
        case Kind::kBuffer:
            json_text<char>(doc, m->data(), m->data() + m->size());
            break;
        case Kind::kWide:
        case Kind::kWideBuffer:
            json_text<char16_t>(doc, m->data(), m->data() + m->size());
            break;
        case Kind::kBytes:
        case Kind::kBlock:
            doc.key("hex").hex(block_bytes(*m));
            break;
        case Kind::kEndSlot:
            json_pointer(doc, call, call.slots.end, Kind::kEndSlot);
            break;
        case Kind::kAreaSlot:
            // Passing kBlock asks for the position alone, with no attempt to read the stored
            // address as text.
            json_pointer(doc, call, call.slots.area, Kind::kBlock);
            break;
        case Kind::kCountSlot:
            doc.key("value").number(call.slots.count);
            break;
        case Kind::kTimer:
            doc.key("start").number(call.slots.timer.start);
            doc.key("elapsed").number(call.slots.timer.elapsed);
            doc.key("spare").number(call.slots.timer.spare);
            break;
        case Kind::kCompare:
        case Kind::kVoid:
            break;
        // Integers show the value that was passed in, which the call cannot have changed.
        default:
            doc.key("value").number(as_c(a.param.kind, a.value.number));
    }
    doc.end();
}

}  // namespace

// Reports the result and only those arguments that the call could write; json_outcome lists all of
// them.
void print_outcome(const Bound &call, const Outcome &out) {
    const Signature &s = *call.signature;
    std::string text;
    if (is_number(s.result.kind)) {
        text += "result: " + show_number(s.result.kind, out.number) + "\n";
    } else if (s.result.kind != Kind::kVoid) {
        text += "result: " + pointer(call, out.pointer, s.result.kind) + "\n";
    }
    for (size_t i = 0; i < call.args.size(); ++i) {
        const Arg &a = call.args[i];
        const std::string label = "argument " + std::to_string(i + 1) + ": ";
        const Memory *m = a.memory.get();
        switch (a.param.kind) {
            case Kind::kBuffer:
            case Kind::kWideBuffer:
                text += label + show_text(m->data(), m->data() + m->size(), is_wide(a.param.kind)) +
                        "\n";
                break;
            case Kind::kBlock:
                text += label + quote(block_bytes(*m)) + "\n";
                break;
            case Kind::kEndSlot:
                text += "end: " + pointer(call, call.slots.end, Kind::kEndSlot) + "\n";
                break;
            case Kind::kAreaSlot:
                text += label + pointer(call, call.slots.area, Kind::kBlock) + "\n";
                break;
            case Kind::kCountSlot:
                text += label + std::to_string(call.slots.count) + "\n";
                break;
            // The braces limit the scope of t. Without them the jump to default would cross its
            // initialization, which C++ does not allow.
            case Kind::kTimer: {
                const QKTimer &t = call.slots.timer;
                text += label + "timer start=" + std::to_string(t.start) +
                        " elapsed=" + std::to_string(t.elapsed) +
                        " spare=" + std::to_string(t.spare) + "\n";
                break;
            }
            default:
                break;
        }
    }
    print(text);
}

// Expects an object to be open in doc and leaves it open, so the caller can add keys of its own. A
// void export has no "result" key, while "arguments" is present even when it is empty.
void json_outcome(Json &doc, const Bound &call, const Outcome &out) {
    const Signature &s = *call.signature;
    doc.key("export").string(s.name);
    if (s.result.kind != Kind::kVoid) {
        doc.key("result").object().key("type").string(s.result.type);
        if (is_number(s.result.kind)) {
            doc.key("value").number(as_c(s.result.kind, out.number));
        } else {
            json_pointer(doc, call, out.pointer, s.result.kind);
        }
        doc.end();
    }
    doc.key("arguments").array();
    for (const Arg &a : call.args) json_arg(doc, call, a);
    doc.end();
}

}  // namespace marlit::tool::call
