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

#include "core.h"
#include "marlit_platform.h"

namespace marlit::trace {

// ---- The summary's counters, shared with marlit trace ----

// What --summary counts, in a shared memory file that marlit trace makes and
// the module maps: every thread and every forked child adds to the same
// counters, lock-free, and the tool reads them once the program has ended.
constexpr size_t kMaxOrdinal = 128;
struct SummaryCounters {
    std::array<uint64_t, kMaxOrdinal> calls;
    std::array<uint64_t, kMaxOrdinal> ns;
};

inline void counter_add(uint64_t *counter, uint64_t n) {
#if defined(__arm__)
    // 32-bit ARM before v7 has no 64-bit atomic instructions; libgcc's
    // version goes through the kernel's helper, without a lock.
    __sync_fetch_and_add(counter, n);
#else
    __atomic_fetch_add(counter, n, __ATOMIC_RELAXED);
#endif
}

inline uint64_t counter_read(uint64_t *counter) {
#if defined(__arm__)
    return __sync_fetch_and_add(counter, 0);
#else
    return __atomic_load_n(counter, __ATOMIC_RELAXED);
#endif
}

// ---- The host: host_linux.cpp, or windows/host.cpp ----

// Writes text to the trace's output with one write, as far as it goes; a
// trace that cannot be written is lost, and the program goes on as it would.
void write_out(const std::string &text);
uint64_t now_ns();
int process_id();
int thread_id();

// ---- Options, read from the environment when the module is loaded ----

enum class Format : uint8_t { kText, kJson, kSummary };

struct Options {
    int fd = -1;                          // where lines go; -1: tracing is off
    SummaryCounters *counters = nullptr;  // --summary: the tool's shared counters
    uint32_t strlen = 32;                 // units of a text shown before it is cut
    Format format = Format::kText;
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
// pointer or an unterminated buffer is shown, never faulted on.

// Copies up to n bytes at p into out, stopping at the first that cannot be read.
size_t read_memory(const void *p, void *out, size_t n);

// Argument i of a call, as the call left it; pointers that fall inside an
// earlier argument are shown as an offset into it ("arg1+4").
std::string show_arg(const Value *args, size_t count, size_t i);
std::string show_result(const Value &result, const Value *args, size_t count);
// An element a comparison receives: "key", "base[i]", or its address.
struct CompareView {
    const void *key = nullptr;
    const uint8_t *base = nullptr;
    uint32_t count = 0;
    uint32_t width = 0;
};
std::string show_element(const void *p, const CompareView &view);
// The arguments that a printf format names, read from ap; appends one text
// per argument to out and returns how many it appended (at most `most`).
size_t show_format_args(const char *format, va_list ap, std::string *out, size_t most);
// Nanoseconds as seconds with nine decimals.
std::string show_seconds(uint64_t ns);
// A JSON string holding text.
std::string json_string(const std::string &text);

// ---- Calls and lines (record.cpp) ----

constexpr size_t kMaxShown = 40;

// One finished call, ready to be written.
struct Call {
    const char *name = nullptr;
    const char *of = nullptr;  // for a comparison: the sort or search it serves
    uint32_t ordinal = 0;      // 0 for a comparison
    std::array<std::string, kMaxShown> args;
    size_t count = 0;
    std::string result;  // empty for void
    uint64_t ns = 0;
};

// Before a call is shown: takes this process's id (a fork may have made a
// new one) for the line and for the reads of the program's memory.
int begin_line();
int line_pid();

// The calls in progress on this thread, outermost first. A call whose line
// comes after lines of calls nested in it (a sort and its comparisons) has
// its opening "name(args) ..." written before the first of them, by `open`.
using Opener = void (*)(const void *self, Call *call);
// Returns the new call's depth.
uint32_t push_frame(Opener open, const void *self);
// Writes the call's line and ends its frame.
void finish(uint32_t depth, const Call &call);
// For --summary: counts the call and its time for the export's ordinal.
void record(uint32_t ordinal, uint64_t ns);

// ---- The per-thread block (memory.cpp) ----

// A call in progress on the thread.
struct Frame {
    Opener open = nullptr;
    const void *self = nullptr;
    uintptr_t sp = 0;  // where the call's wrapper runs, to notice calls left by longjmp
    bool opened = false;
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

constexpr uint32_t kMaxFrames = 64;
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
    std::array<Frame, kMaxFrames> frames;
    const void *sorting = nullptr;  // the sort or search whose comparisons run now
    size_t pending = 0;
    std::array<Pending, kMaxPending> pendings;
    size_t arena_used = 0;
    alignas(16) std::array<unsigned char, kArenaBytes> arena;
};

Thread &this_thread();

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
