// The trace module: what its files share.
//
// The dynamic linker loads the module through its audit interface into a link
// namespace of its own, with a C library of its own. So the module writes with
// write(2) on a descriptor it owns, allocates only from a per-thread arena,
// takes no lock, and leaves the traced program's errno, stdio and heap alone.
#ifndef MARLIT_TOOLS_TRACE_TRACE_H
#define MARLIT_TOOLS_TRACE_TRACE_H

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "core.h"
#include "marlit_platform.h"
#include "protocol.h"

namespace marlit::trace {

// ---- The host: host_linux.cpp, or windows/host.cpp ----

// Writes text to the trace's output with one write, as far as it goes;
// false when it could not all be written.
bool write_out(const std::string &text);
uint64_t now_ns();
int process_id();
int thread_id();

// ---- Options, read from the environment when the module is loaded ----

enum class Format : uint8_t { kText, kJson, kSummary };

struct Options {
    int fd = -1;                         // where lines go; -1: tracing is off
    protocol::Shared *shared = nullptr;  // the tool's counters, when it gave them
    uint32_t strlen = 32;                // units of a text shown before it is cut
    Format format = Format::kText;
    bool iso = false;  // compare answers with ISO C
};
extern Options g_options;

// Moves a descriptor of the module's own to a high number, out of the way of
// the numbers the program opens, closing the old one; returns the new one.
int own_fd(int fd);

// ---- The C types of the exports, as the trace shows them ----

// The kinds are the tool's own (marlit_tool_core), so the trace and
// `marlit call` show each C type alike.
using tool::Kind;
using tool::KindOf;

// One argument or result: a number or an address, with its kind.
struct Value {
    Kind kind = Kind::kVoid;
    int64_t number = 0;
    const void *pointer = nullptr;
};

template <typename T>
Value value_of(T v) {
    if constexpr (std::is_pointer_v<T>) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): only shown, never called
        return {KindOf<T>::value.kind, 0, reinterpret_cast<const void *>(v)};
    } else {
        return {KindOf<T>::value.kind, static_cast<int64_t>(v), nullptr};
    }
}

// ---- Showing values (show.cpp) ----
// Every read of the program's memory goes through read_memory, so a bad
// pointer or an unterminated buffer is shown, never faulted on. Each value
// is shown twice: as a line shows it and as a JSON value.

struct Shown {
    std::string text;  // empty: nothing (the result of a void call)
    std::string json;
};

// Copies up to n bytes at p into out, stopping at the first that cannot be
// read (readable.cpp, the one reader of the program's memory on Linux).
size_t read_memory(const void *p, void *out, size_t n);

// Argument i of a call, as the call left it; pointers that fall inside an
// earlier argument are shown as an offset into it ("arg1+4").
Shown show_arg(const Value *args, size_t count, size_t i);
Shown show_result(const Value &result, const Value *args, size_t count);
// An element a comparison receives: "key", "base[i]", or its address.
struct CompareView {
    const void *key = nullptr;
    const uint8_t *base = nullptr;
    uint32_t count = 0;
    uint32_t width = 0;
};
Shown show_element(const void *p, const CompareView &view);
// The arguments that a printf format names, read from ap; appends one value
// per argument to out and returns how many it appended (at most `most`).
size_t show_format_args(const char *format, va_list ap, Shown *out, size_t most);
// Nanoseconds as seconds with nine decimals.
std::string show_seconds(uint64_t ns);
// An address as 0x and lower-case hex digits.
std::string show_pointer(const void *p);

// ---- Comparing with ISO C (iso.cpp) ----

// What ISO C answers otherwise for a call of a pure export, and the rule of
// the library that makes the difference.
struct IsoNote {
    std::string text;  // "ISO C: end arg1+1 (RULE)"
    std::string json;  // {"answer":...,"rule":...}
};
// For the export called `name` with args that answered result: false when
// ISO C gives the same answer (or the export is not a pure one). note may
// be null.
bool iso_differs(const char *name, const Value *args, size_t count, const Value &result,
                 IsoNote *note);

// ---- Calls and lines (record.cpp) ----

constexpr size_t kMaxShown = 40;

// One finished call, ready to be written.
struct Call {
    const char *name = nullptr;
    const char *of = nullptr;  // for a comparison: the sort or search it serves
    uint32_t ordinal = 0;      // 0 for a comparison
    std::vector<Shown> args;   // from the arena: only as many as the call has
    size_t count = 0;
    Shown result;  // empty text for void
    uint64_t ns = 0;
    const IsoNote *iso = nullptr;  // what ISO C answers otherwise
};

// Before a call is shown: takes this process's id (a fork may have made a
// new one) for the line and for the reads of the program's memory.
int begin_line();
int line_pid();

// The calls in progress on this thread, outermost first. A call whose line
// comes after lines of calls nested in it (a sort and its comparisons) has
// its opening "name(args) ..." written before the first of them, by `open`.
using Opener = void (*)(const void *self, Call *call);
// Frames of calls a longjmp left (deeper in the stack than `sp`, or at
// it) are written as calls with no return and dropped first. Returns the
// new call's depth.
struct Frame;
// What a frame keeps of its call for when the call's own memory is gone (a
// longjmp left it): the name, the arguments' values, a comparison's view.
struct Kept {
    const char *name = nullptr;
    const char *of = nullptr;
    const Value *values = nullptr;
    size_t count = 0;
    const CompareView *view = nullptr;  // set: a comparison, of values[0] and values[1]
};
uint32_t push_frame(Opener open, const void *self, uintptr_t sp, const Kept &kept);
// The caller's stack pointer, roughly: its frame, for push_frame.
#define MARLIT_TRACE_SP() reinterpret_cast<uintptr_t>(__builtin_frame_address(0))
// Writes the call's line and ends its frame.
void finish(uint32_t depth, const Call &call);
// Writes every call still open on this thread as one with no return, then
// `why` (a line of its own, such as "--- SIGSEGV at 0x0 ---"), if any.
void abandon_all(const char *why);
// For --summary and the warnings at the end: a call begun, a call returned
// with its time, a call whose answer ISO C gives otherwise.
void record_entry(uint32_t ordinal);
void record(uint32_t ordinal, uint64_t ns);
void record_iso(uint32_t ordinal);
// A signal that will end the program came: writes this thread's open calls
// as calls with no return, then "--- NAME at ADDRESS ---" (the address when
// `at`).
void signal_came(const char *name, bool at, const void *address);
// The signals that end a program on a fault: the trace shows the calls they
// interrupt, then lets each take its course (faults.cpp).
void watch_faults();

// ---- The per-thread block (memory.cpp) ----

// A call in progress on the thread.
constexpr size_t kFrameValues = 8;

struct Frame {
    Opener open = nullptr;
    const void *self = nullptr;  // valid while the call runs, not after a longjmp left it
    uintptr_t sp = 0;            // where the call's wrapper runs, to notice calls left by longjmp
    bool opened = false;
    bool compare = false;
    const char *name = nullptr;
    const char *of = nullptr;
    size_t count = 0;
    std::array<Value, kFrameValues> values{};
    CompareView view;
};

// A return the trampoline's landing pad will take: where to, and what to show.
struct Pending {
    uintptr_t ret;
    uintptr_t key;  // the caller's stack pointer at the call: tells this return from others
    uint64_t start;
    Call *call;  // null under --summary
    size_t mark;
    uint32_t depth;
    uint32_t slot;
};

constexpr uint32_t kInlineFrames = 64;
constexpr size_t kMaxPending = 32;
constexpr size_t kArenaBytes = size_t{32} * 1024;

// What the module keeps for each thread. It is mapped, not allocated, on the
// thread's first traced call and only its address is thread-local, so that
// the module uses neither the program's heap nor more than a word of static
// TLS. The block of a thread that has ended is taken over by a new one.
struct Thread {
    std::atomic<int> pid{0};  // the owner; a fork gives the same thread a new pid and tid
    std::atomic<int> tid{0};
    uint32_t depth = 0;
    // frames[0, depth): inline, or mapped once a recursion outgrows them.
    std::array<Frame, kInlineFrames> inline_frames;
    Frame *frames = inline_frames.data();
    uint32_t capacity = kInlineFrames;
    const void *sorting = nullptr;  // the sort or search whose comparisons run now
    size_t pending = 0;
    std::array<Pending, kMaxPending> pendings;
    size_t arena_used = 0;
    alignas(16) std::array<unsigned char, kArenaBytes> arena;
};

Thread &this_thread();
// Room for one more frame on t, false when none can be had.
bool grow_frames(Thread &t);

// Everything allocated on this thread after a mark is given back when the
// mark goes out of scope; operator new draws from the thread's arena.
size_t arena_mark();
void arena_release(size_t mark);

class ArenaMark {
public:
    ArenaMark() : saved_(arena_mark()) {}
    ArenaMark(const ArenaMark &) = delete;
    ArenaMark &operator=(const ArenaMark &) = delete;
    ~ArenaMark() { arena_release(saved_); }

private:
    size_t saved_;
};

// ---- Binding (wrappers.cpp) ----

// The address every binding to export `name` of the library should get,
// whose real address is `real`: a wrapper when the export is traced, else
// `real` itself.
uintptr_t bind(const char *name, uintptr_t real);
// Selects the exports named in a comma-separated list; all when null.
void select_exports(const char *names);

}  // namespace marlit::trace

#endif  // MARLIT_TOOLS_TRACE_TRACE_H
