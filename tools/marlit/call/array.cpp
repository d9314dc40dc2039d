// Sorts and searches: the integers given are the array (int32_t), and the
// comparison is the tool's own, which orders them numerically and records
// each call, so that --trace shows the library's order of work.
#include <cinttypes>

#include "call.h"

namespace marlit::tool::call {

namespace {

// One comparison call, as the library made it.
struct Comparison {
    // The two addresses serve to name the operands later: element() compares them with the key and
    // the array's range and never reads through them.
    const int32_t *a;
    const int32_t *b;
    // The values are copied during the call because a sort moves elements: by the time the trace
    // is printed, a[3] may hold another number than the one compared.
    int32_t x;
    int32_t y;
    int32_t result;
};

// The comparison can be handed no context, so what it records lives here,
// for the one call this process makes.
struct Trace {
    // Borrowed, like `key`: the array belongs to call_array's Bound and the key is a local there,
    // so the trace must be printed before call_array returns.
    const int32_t *array = nullptr;
    uint32_t count = 0;
    const int32_t *key = nullptr;
    std::vector<Comparison> calls;
};
Trace g_trace;

int32_t compare_ints(const void *a, const void *b) {
    const auto *pa = static_cast<const int32_t *>(a);
    const auto *pb = static_cast<const int32_t *>(b);
    const int32_t x = *pa;
    const int32_t y = *pb;
    // Compares instead of subtracting: INT32_MIN - 1 would overflow, while this gives -1.
    const int32_t r = x < y ? -1 : (x > y ? 1 : 0);
    // Recorded as each call happens, so if the library faults later, the comparisons made up to
    // then are still there for print_trace.
    g_trace.calls.push_back({pa, pb, x, y, r});
    return r;
}

// "a[3]=1", "key=8", or the value alone for an element the tool did not give.
std::string element(const int32_t *p, int32_t v) {
    // Identity goes by address, not value: with key 8 and a[2] = 8, the element still shows as
    // "a[2]=8". In a sort `key` is null.
    if (p == g_trace.key) return "key=" + std::to_string(v);
    if (p >= g_trace.array && p < g_trace.array + g_trace.count) {
        return "a[" + std::to_string(p - g_trace.array) + "]=" + std::to_string(v);
    }
    return std::to_string(v);
}

// The integers given; a search's first one is its key, argument 1.
Result<std::vector<int32_t>> integers(const Signature &s, bool search,
                                      std::span<const std::string_view> given) {
    std::vector<int32_t> values;
    for (size_t i = 0; i < given.size(); ++i) {
        const std::string_view g = given[i];
        const Result<int64_t> n = parse_integer(g, INT32_MIN, INT32_MAX);
        if (!n) {
            const bool key = search && i == 0;
            const size_t element = search ? i : i + 1;
            return usage_error(where(s, search && !key ? 1 : 0) +
                               (key ? "" : ", element " + std::to_string(element)) +
                               ": not a 32-bit integer: '" + std::string(g) + "'");
        }
        values.push_back(static_cast<int32_t>(*n));
    }
    return values;
}

void print_trace() {
    std::string out;
    for (const Comparison &c : g_trace.calls) {
        out += "compare(" + element(c.a, c.x) + ", " + element(c.b, c.y) +
               ") = " + std::to_string(c.result) + "\n";
    }
    print(out);
}

// Adds a member to an object the caller has open; the last end() closes the array, not that
// object.
void json_trace(Json &doc) {
    doc.key("trace").array();
    for (const Comparison &c : g_trace.calls) {
        doc.object()
            .key("a")
            .string(element(c.a, c.x))
            .key("b")
            .string(element(c.b, c.y))
            .key("result")
            .number(c.result)
            .end();
    }
    doc.end();
}

// Reads the array through g_trace, where a sort has reordered it in place, so this must run after
// invoke and while call_array's memory is alive.
void show(const Signature &s, const Invocation &inv, const Outcome &out, int32_t key) {
    const bool search = s.params[0].kind == Kind::kBytes;
    const auto *hit = static_cast<const int32_t *>(out.pointer);
    const bool json = inv.has("--json");
    if (json) {
        Json doc;
        doc.object().key("export").string(s.name);
        if (search) {
            doc.key("key").number(key).key("index");
            // The pointer difference counts elements, not bytes: a hit 12 bytes into the array is
            // index 3.
            if (hit != nullptr) doc.number(hit - g_trace.array);
            if (hit == nullptr) doc.null();
        } else {
            doc.key("sorted").array();
            for (uint32_t i = 0; i < g_trace.count; ++i) doc.number(g_trace.array[i]);
            doc.end();
        }
        doc.key("comparisons").number(static_cast<int64_t>(g_trace.calls.size()));
        if (inv.has("--trace")) json_trace(doc);
        print(doc.end().text() + "\n");
        return;
    }
    if (inv.has("--trace")) print_trace();
    std::string text;
    if (search && hit == nullptr) {
        text = "result: null (no element equals " + std::to_string(key) + ")\n";
    } else if (search) {
        text = "result: a[" + std::to_string(hit - g_trace.array) + "] = " + std::to_string(*hit) +
               "\n";
    } else {
        text = "sorted:";
        for (uint32_t i = 0; i < g_trace.count; ++i) text += " " + std::to_string(g_trace.array[i]);
        text += "\n";
    }
    const size_t n = g_trace.calls.size();
    print(text + std::to_string(n) + " comparison" + (n == 1 ? "" : "s") + "\n");
}

}  // namespace

Result<> call_array(const Signature &s, std::span<const std::string_view> given,
                    const Invocation &inv) {
    const bool search = s.params[0].kind == Kind::kBytes;
    Result<std::vector<int32_t>> values = integers(s, search, given);
    if (!values) return values.error();
    if (search && values->empty()) return usage_error(std::string(s.name) + " needs a key");
    int32_t key = search ? values->front() : 0;
    if (search) values->erase(values->begin());

    Bound call;
    call.signature = &s;
    call.args.resize(s.count);
    Arg &array = call.args[search ? 1 : 0];
    const size_t bytes = values->size() * sizeof(int32_t);
    Result<std::unique_ptr<Memory>> memory = Memory::holding(values->data(), bytes, bytes);
    if (!memory) return memory.error();
    array.memory = std::move(*memory);
    const auto count = static_cast<uint32_t>(values->size());
    size_t next = 0;
    for (size_t i = 0; i < s.count; ++i) {
        Arg &a = call.args[i];
        a.param = s.params.at(i);
        if (&a == &array) {
            a.value.pointer = a.memory->data();
        } else if (a.param.kind == Kind::kBytes) {
            a.value.pointer = &key;
        } else if (a.param.kind == Kind::kUint32) {
            a.value.number = next++ == 0 ? count : int64_t{sizeof(int32_t)};
        } else if (a.param.kind == Kind::kCompare) {
            a.value.compare = compare_ints;
        }
    }
    g_trace = Trace{
        static_cast<const int32_t *>(array.value.pointer), count, search ? &key : nullptr, {}};
    const Result<Outcome> out = invoke(call);
    if (!out) {
        if (!inv.has("--json") && inv.has("--trace")) print_trace();
        return out.error();
    }
    show(s, inv, *out, key);
    return {};
}

}  // namespace marlit::tool::call
