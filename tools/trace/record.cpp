// A finished call becomes one line or one JSON object, written with a single
// write so that lines of threads and of forked children do not mix, or,
// for --summary, two additions to the shared counters.
//
// Lines come when calls end, so that results and buffers can be shown. A call
// inside another (a comparison inside a sort, or a call the comparison makes)
// would then come first; the outer call's opening "name(args) ..." is written
// just before the first line nested in it, and its own line then reads
// "<... name resumed> = result".
#include <algorithm>
#include <array>
#include <cstring>

#include "trace.h"

namespace marlit::trace {

namespace {

void write_all(const std::string &text) {
    // The trace is lost (the program closed the descriptor, or the disk is
    // full); the program goes on as it would, and the tool says so at the end.
    if (!write_out(text) && g_options.shared != nullptr) {
        protocol::counter_add(&g_options.shared->lost, 1);
    }
}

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
        out += call.args[i].text;
    }
    return out;
}

tool::Json &json_head(tool::Json &j, const Thread &t) {
    return j.object()
        .key("pid")
        .number(t.pid.load(std::memory_order_relaxed))
        .key("tid")
        .number(t.tid.load(std::memory_order_relaxed));
}

// One call as JSON; a call with no return has no result and no time.
std::string json(const Thread &t, uint32_t depth, const Call &call, bool returned) {
    tool::Json j;
    json_head(j, t).key("depth").number(depth).key("name").string(call.name);
    if (call.of != nullptr) j.key("of").string(call.of);
    j.key("args").array();
    for (size_t i = 0; i < call.count; ++i) j.raw(call.args[i].json);
    j.end();
    if (!returned) {
        j.key("no_return").boolean(true);
    } else {
        j.key("result").raw(call.result.json).key("ns").unsigned_number(call.ns);
    }
    if (call.iso != nullptr) j.key("iso").raw(call.iso->json);
    return j.end().text() + "\n";
}

// A frame's call from what the frame kept.
void describe_kept(const Frame &f, Call *call) {
    call->name = f.name;
    call->of = f.of;
    if (f.compare) {
        call->args.resize(2);
        call->args[0] = show_element(f.values[0].pointer, f.view);
        call->args[1] = show_element(f.values[1].pointer, f.view);
        call->count = 2;
        return;
    }
    call->count = f.count;
    call->args.resize(f.count);
    for (size_t i = 0; i < f.count; ++i) call->args[i] = show_arg(f.values.data(), f.count, i);
}

// The opening "name(args) ..." of every frame below `depth` not yet shown;
// those from `kept` on are described from what the frame kept.
void open_outer(Thread &t, uint32_t depth, std::string *text, uint32_t kept = UINT32_MAX) {
    for (uint32_t i = 0; i < depth && i < t.depth; ++i) {
        Frame &f = t.frames[i];
        if (f.opened) continue;
        Call outer;
        if (i >= kept) {
            describe_kept(f, &outer);
        } else {
            f.open(f.self, &outer);
        }
        *text += prefix(t, i) + outer.name + "(" + arguments(outer) + ") ...\n";
        f.opened = true;
    }
}

// The frames [from, depth) of calls that will not return, innermost
// first: "NAME(args) <no return>", or "<... NAME resumed> <no return>"
// for one whose opening line was written. Then they are gone. `left`: a
// jump left them, and their own memory may be another call's by now.
void no_return(Thread &t, uint32_t from, bool left) {
    if (from >= t.depth) return;
    const ArenaMark mark;
    std::string text;
    if (g_options.format != Format::kJson) {
        open_outer(t, t.depth - 1, &text, left ? from : UINT32_MAX);
    }
    for (uint32_t i = t.depth; i-- > from;) {
        Frame &f = t.frames[i];
        Call call;
        if (left) {
            describe_kept(f, &call);
        } else {
            f.open(f.self, &call);
        }
        if (g_options.format == Format::kJson) {
            text += json(t, i, call, false);
        } else if (f.opened) {
            text += prefix(t, i) + "<... " + call.name + " resumed> <no return>\n";
        } else {
            text += prefix(t, i) + call.name + "(" + arguments(call) + ") <no return>\n";
        }
    }
    t.depth = from;
    write_all(text);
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

uint32_t push_frame(Opener open, const void *self, uintptr_t sp, const Kept &kept) {
    Thread &t = this_thread();
    // A frame at or below the new call's place in this stack is one a
    // longjmp (or a jump of any kind) left: the calls in it never return.
    uint32_t live = t.depth;
    while (live > 0 && t.frames[live - 1].sp <= sp) --live;
    if (live < t.depth) {
        begin_line();
        no_return(t, live, true);
    }
    const uint32_t depth = t.depth;
    if (depth == t.capacity && !grow_frames(t)) return depth;  // shown at the depth, unnested
    Frame &f = t.frames[depth];
    f.open = open;
    f.self = self;
    f.sp = sp;
    f.opened = false;
    f.compare = kept.view != nullptr;
    f.name = kept.name;
    f.of = kept.of;
    f.count = std::min(kept.count, kFrameValues);
    std::copy(kept.values, kept.values + f.count, f.values.begin());
    if (kept.view != nullptr) f.view = *kept.view;
    t.depth = depth + 1;
    return depth;
}

void finish(uint32_t depth, const Call &call) {
    Thread &t = this_thread();
    const ArenaMark mark;
    std::string text;
    if (g_options.format == Format::kJson) {
        text = json(t, depth, call, true);
    } else {
        open_outer(t, depth, &text);
        const bool resumed = depth < t.depth && t.frames[depth].opened;
        text += prefix(t, depth);
        if (resumed) {
            text += std::string("<... ") + call.name + " resumed>";
        } else {
            text += std::string(call.name) + "(" + arguments(call) + ")";
        }
        text += " = " + (call.result.text.empty() ? std::string("void") : call.result.text) +
                "  <" + show_seconds(call.ns) + ">";
        if (call.iso != nullptr) text += "  " + call.iso->text;
        text += '\n';
    }
    write_all(text);
    if (depth < t.depth) t.depth = depth;
}

void abandon_all(const char *why) {
    if (g_options.format == Format::kSummary || g_options.fd < 0) return;
    begin_line();
    Thread &t = this_thread();
    no_return(t, 0, false);
    if (why != nullptr) write_all(prefix(t, 0) + why + "\n");
}

void signal_came(const char *name, bool at, const void *address) {
    begin_line();
    Thread &t = this_thread();
    const ArenaMark mark;
    no_return(t, 0, false);
    std::string line;
    if (g_options.format == Format::kJson) {
        tool::Json j;
        json_head(j, t).key("signal").string(name);
        if (at) j.key("address").string(show_pointer(address));
        line = j.end().text() + "\n";
    } else {
        line = prefix(t, 0) + "--- " + name;
        if (at) line += " at " + show_pointer(address);
        line += " ---\n";
    }
    write_all(line);
}

void record_entry(uint32_t ordinal) {
    protocol::Shared *c = g_options.shared;
    if (c == nullptr || ordinal >= protocol::kMaxOrdinal) return;
    protocol::counter_add(&c->entered.at(ordinal), 1);
}

void record(uint32_t ordinal, uint64_t ns) {
    protocol::Shared *c = g_options.shared;
    if (c == nullptr || ordinal >= protocol::kMaxOrdinal) return;
    protocol::counter_add(&c->calls.at(ordinal), 1);
    protocol::counter_add(&c->ns.at(ordinal), ns);
}

void record_iso(uint32_t ordinal) {
    protocol::Shared *c = g_options.shared;
    if (c == nullptr || ordinal >= protocol::kMaxOrdinal) return;
    protocol::counter_add(&c->iso.at(ordinal), 1);
}

}  // namespace marlit::trace
