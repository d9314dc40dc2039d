// A finished call becomes one line or one JSON object, written with a single
// write so that lines of threads and of forked children do not mix, or,
// for --summary, two additions to the shared counters.
//
// Lines come when calls end, so that results and buffers can be shown. A call
// inside another (a comparison inside a sort, or a call the comparison makes)
// would then come first; the outer call's opening "name(args) ..." is written
// just before the first line nested in it, and its own line then reads
// "<... name resumed> = result".
#include "trace.h"

namespace marlit::trace {

namespace {

std::string number(int64_t v) { return std::to_string(v); }

// "[pid tid] " and two spaces per level of nesting.
std::string prefix(const Thread &t, uint32_t depth) {
    std::string out(1, '[');
    out += number(t.pid.load(std::memory_order_relaxed));
    out += ' ';
    out += number(t.tid.load(std::memory_order_relaxed));
    out += "] ";
    return out.append(size_t{depth} * 2, ' ');
}

std::string arguments(const Call &call) {
    std::string out;
    for (size_t i = 0; i < call.count; ++i) {
        if (i > 0) out += ", ";
        out += call.args[i];
    }
    return out;
}

std::string json(const Thread &t, uint32_t depth, const Call &call) {
    std::string out = R"({"pid":)" + number(t.pid.load(std::memory_order_relaxed)) + R"(,"tid":)" +
                      number(t.tid.load(std::memory_order_relaxed)) + R"(,"depth":)" +
                      number(depth) + R"(,"name":")" + call.name + '"';
    if (call.of != nullptr) out += std::string(R"(,"of":")") + call.of + '"';
    out += R"(,"args":[)";
    for (size_t i = 0; i < call.count; ++i) {
        if (i > 0) out += ",";
        out += json_string(call.args[i]);
    }
    out +=
        R"(],"result":)" + (call.result.empty() ? std::string("null") : json_string(call.result));
    return out + R"(,"ns":)" + number(static_cast<int64_t>(call.ns)) + "}\n";
}

}  // namespace

int begin_line() {
    Thread &t = this_thread();
    const int pid = process_id();
    if (pid != t.pid.load(std::memory_order_relaxed)) {
        // Forked: this thread owns its block under its new ids from now on.
        t.tid.store(thread_id(), std::memory_order_relaxed);
        t.pid.store(pid, std::memory_order_release);
    }
    return pid;
}

int line_pid() { return this_thread().pid.load(std::memory_order_relaxed); }

uint32_t push_frame(Opener open, const void *self) {
    Thread &t = this_thread();
    const auto sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    // A frame deeper in this stack than the caller is one a longjmp left.
    while (t.depth > 0 && t.depth <= kMaxFrames && t.frames[t.depth - 1].sp < sp) --t.depth;
    const uint32_t depth = t.depth;
    if (depth < kMaxFrames) t.frames[depth] = {open, self, sp, false};
    t.depth = depth + 1;
    return depth;
}

void finish(uint32_t depth, const Call &call) {
    Thread &t = this_thread();
    ArenaMark mark;
    std::string text;
    if (g_options.format == Format::kJson) {
        text = json(t, depth, call);
    } else {
        const uint32_t known = std::min(std::min(depth, t.depth), kMaxFrames);
        for (uint32_t i = 0; i < known; ++i) {
            Frame &f = t.frames[i];
            if (f.opened) continue;
            Call outer;
            f.open(f.self, &outer);
            text += prefix(t, i) + outer.name + "(" + arguments(outer) + ") ...\n";
            f.opened = true;
        }
        const bool resumed = depth < kMaxFrames && depth < t.depth && t.frames[depth].opened;
        text += prefix(t, depth);
        if (resumed) {
            text += std::string("<... ") + call.name + " resumed>";
        } else {
            text += std::string(call.name) + "(" + arguments(call) + ")";
        }
        text += " = " + (call.result.empty() ? std::string("void") : call.result) + "  <" +
                show_seconds(call.ns) + ">\n";
    }
    write_out(text);
    t.depth = depth;
}

void record(uint32_t ordinal, uint64_t ns) {
    SummaryCounters *c = g_options.counters;
    if (c == nullptr || ordinal >= kMaxOrdinal) return;
    counter_add(&c->calls.at(ordinal), 1);
    counter_add(&c->ns.at(ordinal), ns);
}

}  // namespace marlit::trace
