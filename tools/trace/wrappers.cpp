// One wrapper for each export of the table, made by templates from the
// export's own declaration: a changed signature changes what the trace shows,
// and a parameter type the trace does not know stops the build.
//
// A wrapper calls the real function with the arguments it was given, except
// that a comparison function is replaced by compare_thunk, which calls the
// caller's own and shows each call nested under the sort or search.
//
// The two variadic exports cannot be called again with "the same" variable
// arguments from C++. Their callers reach a trampoline instead (varargs.S):
// it saves the argument registers, lets marlit_trace_var_enter read the
// fixed arguments and, through a va_list built over the saved registers and
// the caller's stack, the arguments the format names; then it restores every
// register and jumps to the real function with the stack exactly as the
// caller left it, the return address aside: that one is kept on a per-thread
// shadow stack and replaced by a landing pad, which hands the result to
// marlit_trace_var_leave and returns to the caller.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <tuple>
#include <utility>

#include "trace.h"

#if defined(_WIN32) || defined(__x86_64__) || defined(__aarch64__) || \
    (defined(__arm__) && !defined(__thumb__))
#define MARLIT_TRACE_VARARGS 1
#else
#define MARLIT_TRACE_VARARGS 0
#endif

namespace marlit::trace {

namespace {

// ---- The export table, with each export's C type ----

// An export's type, as the plain function pointer type of its declaration
// (decltype would carry the declaration's attributes along).
template <typename R, typename... A>
auto bare(R (*)(A...)) -> R (*)(A...);
template <typename R, typename... A>
auto bare(R (*)(A...) noexcept) -> R (*)(A...) noexcept;
template <typename R, typename... A>
auto bare(R (*)(A..., ...)) -> R (*)(A..., ...);
#define MARLIT_TYPE_OF(name) decltype(bare(&::name))

template <typename F>
struct Shape;
template <typename R, typename... A, bool N>
struct Shape<R (*)(A...) noexcept(N)> {
    static constexpr bool variadic = false;
};
template <typename R, typename... A, bool N>
struct Shape<R (*)(A..., ...) noexcept(N)> {
    static constexpr bool variadic = true;
};

struct Entry {
    const char *name;
    uint32_t ordinal;
    bool variadic;
};

constexpr auto kTable = std::to_array<Entry>({
#define MARLIT_EXPORT(ordinal, name, family) \
    {#name, ordinal, Shape<MARLIT_TYPE_OF(name)>::variadic},
#include "exports.inc"
#undef MARLIT_EXPORT
});
constexpr size_t kCount = std::size(kTable);

constexpr bool ordinals_follow_the_table() {
    for (size_t i = 0; i < kCount; ++i) {
        if (kTable[i].ordinal != i + 1) return false;
    }
    return true;
}
static_assert(ordinals_follow_the_table(), "the wrappers are indexed by ordinal - 1");
static_assert(kCount < protocol::kMaxOrdinal, "the summary counts by ordinal");

// A variadic export's trampoline: the how-manyth variadic export it is.
constexpr size_t var_slot(size_t index) {
    size_t slot = 0;
    for (size_t i = 0; i < index; ++i) slot += kTable[i].variadic ? 1 : 0;
    return slot;
}
constexpr size_t kVarSlots = 4;  // the trampolines varargs.S lays out
static_assert(var_slot(kCount) <= kVarSlots, "varargs.S needs a trampoline per variadic export");

std::array<std::atomic<uintptr_t>, kCount> g_real{};
std::array<bool, kCount> g_selected{};

// ---- Comparison calls ----

struct Sorting {
    marlit_compare_fn user = nullptr;
    CompareView view;
    const char *of = nullptr;
};

// The sort or search running on this thread (Thread::sorting); each wrapper
// puts back the one it found, so a comparison that itself sorts nests.
const Sorting *sorting_now() { return static_cast<const Sorting *>(this_thread().sorting); }
void sorting_is(const Sorting *s) { this_thread().sorting = s; }

struct Comparison {
    const Sorting *sorting;
    const void *a;
    const void *b;
};

void describe_comparison(const Comparison &c, Call *call) {
    call->name = "compare";
    call->of = c.sorting->of;
    call->args.resize(2);
    call->args[0] = show_element(c.a, c.sorting->view);
    call->args[1] = show_element(c.b, c.sorting->view);
    call->count = 2;
}

void open_comparison(const void *self, Call *call) {
    describe_comparison(*static_cast<const Comparison *>(self), call);
}

int32_t compare_thunk(const void *a, const void *b) {
    const Sorting *sorting = sorting_now();
    const Comparison c{sorting, a, b};
    const std::array<Value, 2> elements{value_of(a), value_of(b)};
    const uint32_t depth = push_frame(&open_comparison, &c, MARLIT_TRACE_SP(),
                                      {"compare", sorting->of, elements.data(), 2, &sorting->view});
    const uint64_t start = now_ns();
    const int32_t r = sorting->user(a, b);
    const uint64_t ns = now_ns() - start;
    sorting_is(sorting);
    begin_line();
    const ArenaMark mark;
    const std::unique_ptr<Call> call(new Call);
    describe_comparison(c, call.get());
    const Value v = value_of(r);
    call->result = show_arg(&v, 1, 0);
    call->ns = ns;
    finish(depth, *call);
    return r;
}

// What a sort's or search's comparisons are shown against, from its
// arguments in the order of the C library's qsort and bsearch: the last
// address before the comparison is the array, an address before that the
// key, and the first two counts the length and the element size.
Sorting sorting_of(const Value *v, size_t count, const char *name) {
    Sorting s;
    s.of = name;
    size_t counts = 0;
    for (size_t i = 0; i < count; ++i) {
        const Kind k = v[i].kind;
        if (k == Kind::kBytes || k == Kind::kBlock) {
            s.view.key = s.view.base;
            s.view.base = static_cast<const uint8_t *>(v[i].pointer);
        } else if (k == Kind::kUint32 && counts < 2) {
            (counts++ == 0 ? s.view.count : s.view.width) = static_cast<uint32_t>(v[i].number);
        } else if (k == Kind::kCompare) {
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): back to its own type
            s.user = reinterpret_cast<marlit_compare_fn>(const_cast<void *>(v[i].pointer));
        }
    }
    return s;
}

template <typename T>
T pass(T v) {
    if constexpr (std::is_same_v<T, marlit_compare_fn>) {
        return &compare_thunk;
    } else {
        return v;
    }
}

// ---- The wrappers ----

template <size_t I, typename F>
struct Wrap;

template <size_t I, typename R, typename... A, bool N>
struct Wrap<I, R (*)(A...) noexcept(N)> {
    static constexpr bool kVariadic = false;
    static constexpr size_t kArgs = sizeof...(A);
    static constexpr bool kSorts = (std::is_same_v<A, marlit_compare_fn> || ...);
    static_assert(kArgs <= kMaxShown);
    using Args = std::tuple<A...>;
    using Values = std::array<Value, kArgs + 1>;  // + 1: no empty array for (void)

    static Values values(const Args &args) {
        return std::apply([](A... a) { return Values{value_of(a)...}; }, args);
    }

    static void describe(const Args &args, Call *call) {
        call->name = kTable[I].name;
        call->ordinal = kTable[I].ordinal;
        const Values v = values(args);
        call->args.resize(kArgs);
        for (size_t i = 0; i < kArgs; ++i) call->args[i] = show_arg(v.data(), kArgs, i);
        call->count = kArgs;
    }

    static void open(const void *self, Call *call) {
        describe(*static_cast<const Args *>(self), call);
    }

    static R call(A... a) noexcept(N) {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the export's own address
        const auto real = reinterpret_cast<R (*)(A...)>(g_real[I].load(std::memory_order_relaxed));
        if (g_options.format == Format::kSummary) {
            record_entry(kTable[I].ordinal);
            const uint64_t start = now_ns();
            if constexpr (std::is_void_v<R>) {
                real(a...);
                record(kTable[I].ordinal, now_ns() - start);
                return;
            } else {
                const R r = real(a...);
                record(kTable[I].ordinal, now_ns() - start);
                if (g_options.iso) {
                    const ArenaMark mark;
                    const Values v = values(Args{a...});
                    if (iso_differs(kTable[I].name, v.data(), kArgs, value_of(r), nullptr)) {
                        record_iso(kTable[I].ordinal);
                    }
                }
                return r;
            }
        }
        const Args args{a...};
        const uint32_t depth =
            push_frame(&open, &args, MARLIT_TRACE_SP(),
                       {kTable[I].name, nullptr, values(args).data(), kArgs, nullptr});
        const Sorting *outer = sorting_now();
        Sorting sorting;
        if constexpr (kSorts) {
            sorting = sorting_of(values(args).data(), kArgs, kTable[I].name);
            sorting_is(&sorting);
        }
        const uint64_t start = now_ns();
        if constexpr (std::is_void_v<R>) {
            real(pass(a)...);
            const uint64_t ns = now_ns() - start;
            sorting_is(outer);
            show(depth, args, Value{}, ns, sorting);
        } else {
            const R r = real(pass(a)...);
            const uint64_t ns = now_ns() - start;
            sorting_is(outer);
            show(depth, args, value_of(r), ns, sorting);
            return r;
        }
    }

    static void show(uint32_t depth, const Args &args, const Value &result, uint64_t ns,
                     const Sorting &sorting) {
        begin_line();
        const ArenaMark mark;
        const std::unique_ptr<Call> call(new Call);
        describe(args, call.get());
        const Values v = values(args);
        // A search's result is an element, shown as its comparisons show it.
        if (kSorts && result.pointer != nullptr) {
            call->result = show_element(result.pointer, sorting.view);
        } else {
            call->result = show_result(result, v.data(), kArgs);
        }
        call->ns = ns;
        IsoNote note;
        if (g_options.iso && iso_differs(kTable[I].name, v.data(), kArgs, result, &note)) {
            call->iso = &note;
            record_iso(kTable[I].ordinal);
        }
        finish(depth, *call);
    }
};

// ---- The variadic exports ----

#if MARLIT_TRACE_VARARGS

// The registers varargs.S saves, in the layout it stores them, and where the
// caller's stack arguments begin.
#if defined(_WIN32)
// x64 and x86 Windows (windows/stubs.S): every argument in a row above the
// return address, the four register arguments of x64 in the caller's shadow
// words, where a va_list points.
struct VarFrame {
    uintptr_t redirect;
    uintptr_t ret;
};                                        // the arguments follow
constexpr size_t kFixedInRegisters = 16;  // read as one array of words
constexpr uintptr_t kThunkStride = 16;

const uint8_t *arguments(const VarFrame *f) { return reinterpret_cast<const uint8_t *>(f + 1); }
uintptr_t word(const VarFrame *f, size_t k) {
    uintptr_t w = 0;
    std::memcpy(&w, arguments(f) + k * sizeof w, sizeof w);
    return w;
}
uintptr_t return_address(const VarFrame *f) { return f->ret; }
uintptr_t stack_key(const VarFrame *f) { return reinterpret_cast<uintptr_t>(f + 1); }
void make_va_list(const VarFrame *f, size_t fixed, va_list &ap) {
    const void *next = arguments(f) + fixed * sizeof(uintptr_t);
    static_assert(sizeof next == sizeof(va_list));
    std::memcpy(&ap, &next, sizeof next);
}
#elif defined(__x86_64__)
struct VarFrame {
    std::array<uint64_t, 6> gp;  // rdi rsi rdx rcx r8 r9: the va_list's register save area
    std::array<std::array<uint8_t, 16>, 8> vr;  // xmm0-xmm7
    uint64_t rax;                               // al: vector registers used
    uint64_t redirect;                          // set: return through the landing pad
    const uint8_t *stack;                       // the caller's stack arguments
};
static_assert(offsetof(VarFrame, rax) == 176 && offsetof(VarFrame, redirect) == 184 &&
              offsetof(VarFrame, stack) == 192 && sizeof(VarFrame) == 200);
constexpr size_t kFixedInRegisters = 6;
constexpr uintptr_t kThunkStride = 16;

uintptr_t word(const VarFrame *f, size_t k) { return f->gp.at(k); }
uintptr_t return_address(const VarFrame *f) {
    uintptr_t ret = 0;
    std::memcpy(&ret, f->stack - sizeof ret, sizeof ret);
    return ret;
}
uintptr_t stack_key(const VarFrame *f) { return reinterpret_cast<uintptr_t>(f->stack); }
void make_va_list(const VarFrame *f, size_t fixed, va_list &ap) {
    struct {
        unsigned gp_offset;
        unsigned fp_offset;
        const void *overflow_arg_area;
        const void *reg_save_area;
    } list{static_cast<unsigned>(fixed * 8), 48, f->stack, f->gp.data()};
    static_assert(sizeof list == sizeof(va_list));
    std::memcpy(&ap, &list, sizeof list);
}
#elif defined(__aarch64__)
struct VarFrame {
    std::array<uint64_t, 8> gp;                 // x0-x7
    std::array<std::array<uint8_t, 16>, 8> vr;  // q0-q7
    uint64_t fp;
    uint64_t lr;
    uint64_t redirect;
    uint64_t x8;  // the indirect result register, kept as the caller set it
};                // the caller's stack arguments follow
static_assert(offsetof(VarFrame, lr) == 200 && offsetof(VarFrame, redirect) == 208 &&
              sizeof(VarFrame) == 224);
constexpr size_t kFixedInRegisters = 8;
constexpr uintptr_t kThunkStride = 8;

uintptr_t word(const VarFrame *f, size_t k) { return f->gp.at(k); }
uintptr_t return_address(const VarFrame *f) { return f->lr; }
uintptr_t stack_key(const VarFrame *f) { return reinterpret_cast<uintptr_t>(f + 1); }
void make_va_list(const VarFrame *f, size_t fixed, va_list &ap) {
    struct {
        const void *stack;
        const void *gr_top;
        const void *vr_top;
        int gr_offs;
        int vr_offs;
    } list{f + 1, f->gp.data() + f->gp.size(), f->vr.data() + f->vr.size(),
           -static_cast<int>((8 - fixed) * 8), -128};
    static_assert(sizeof list == sizeof(va_list));
    std::memcpy(&ap, &list, sizeof list);
}
#else  // 32-bit ARM, EABI, soft-float, ARM state
struct VarFrame {
    uint32_t redirect;
    uint32_t lr;
    std::array<uint32_t, 4> r;  // r0-r3, just below the caller's stack arguments
};
static_assert(sizeof(VarFrame) == 24);
constexpr size_t kFixedInRegisters = 16;  // r0-r3 and the stack read as one array of words
constexpr uintptr_t kThunkStride = 8;

uintptr_t word(const VarFrame *f, size_t k) {
    uint32_t w = 0;
    std::memcpy(&w, reinterpret_cast<const uint8_t *>(f->r.data()) + k * 4, sizeof w);
    return w;
}
uintptr_t return_address(const VarFrame *f) { return f->lr; }
uintptr_t stack_key(const VarFrame *f) { return reinterpret_cast<uintptr_t>(f + 1); }
void make_va_list(const VarFrame *f, size_t fixed, va_list &ap) {
    const void *next = reinterpret_cast<const uint8_t *>(f->r.data()) + fixed * 4;
    static_assert(sizeof next == sizeof(va_list));
    std::memcpy(&ap, &next, sizeof next);
}
#endif

template <typename T>
T from_word(uintptr_t w) {
    if constexpr (std::is_pointer_v<T>) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr)
        return reinterpret_cast<T>(w);
    } else {
        return static_cast<T>(w);
    }
}

template <size_t I, typename R, typename... A, bool N>
struct Wrap<I, R (*)(A..., ...) noexcept(N)> {
    static constexpr bool kVariadic = true;
    static constexpr size_t kArgs = sizeof...(A);
    static_assert(kArgs > 0 && kArgs <= kFixedInRegisters && kArgs < kMaxShown);
    static_assert(std::is_same_v<std::tuple_element_t<kArgs - 1, std::tuple<A...>>, const char *>,
                  "the last fixed argument of a variadic export is its format");
    static_assert(std::is_integral_v<R> && sizeof(R) <= sizeof(intptr_t));
    static_assert(((std::is_integral_v<A> || std::is_pointer_v<A>)&&...) &&
                  ((sizeof(A) <= sizeof(uintptr_t)) && ...));

    template <size_t... K>
    static std::array<Value, kArgs> values(const VarFrame *f, std::index_sequence<K...> /*k*/) {
        return {value_of(from_word<A>(word(f, K)))...};
    }

    static void describe(const VarFrame *f, Call *call) {
        call->name = kTable[I].name;
        call->ordinal = kTable[I].ordinal;
        const std::array<Value, kArgs> v = values(f, std::index_sequence_for<A...>{});
        call->args.resize(kMaxShown);
        for (size_t i = 0; i < kArgs; ++i) call->args[i] = show_arg(v.data(), kArgs, i);
        va_list ap;
        make_va_list(f, kArgs, ap);
        const auto *format = static_cast<const char *>(v[kArgs - 1].pointer);
        call->count = kArgs + show_format_args(format, ap, &call->args[kArgs], kMaxShown - kArgs);
        call->args.resize(call->count);
    }

    static Value result(intptr_t r) { return value_of(static_cast<R>(r)); }
};

struct VarEntry {
    size_t index = 0;
    void (*describe)(const VarFrame *, Call *) = nullptr;
    Value (*result)(intptr_t) = nullptr;
};

void open_pending(const void *self, Call *call) {
    const auto *pending = static_cast<const Call *>(self);
    call->name = pending->name;
    call->args = pending->args;
    call->count = pending->count;
}

#endif  // MARLIT_TRACE_VARARGS

// ---- From the table to the addresses handed out ----

template <typename... W>
struct List {};
struct End {};
template <size_t I, typename L>
struct At;
template <size_t I, typename H, typename... T>
struct At<I, List<H, T...>> : At<I - 1, List<T...>> {};
template <typename H, typename... T>
struct At<0, List<H, T...>> {
    using type = H;
};

using Wrappers = List<
#define MARLIT_EXPORT(ordinal, name, family) Wrap<(ordinal)-1, MARLIT_TYPE_OF(name)>,
#include "exports.inc"
#undef MARLIT_EXPORT
    End>;

template <size_t I>
using WrapAt = typename At<I, Wrappers>::type;

}  // namespace

}  // namespace marlit::trace

#if MARLIT_TRACE_VARARGS
extern "C" {
// In varargs.S: kVarSlots stubs, kThunkStride bytes apart, each loading its
// slot number and going to the common trampoline.
[[gnu::visibility("hidden")]] extern const char marlit_trace_var_thunks[];
// The trampoline's calls: the saved registers, then the real function's
// result; each returns where the trampoline goes next.
[[gnu::visibility("hidden")]] uintptr_t marlit_trace_var_enter(void *frame, uint32_t slot);
[[gnu::visibility("hidden")]] uintptr_t marlit_trace_var_leave(intptr_t result, uintptr_t key);
}
#endif

namespace marlit::trace {

namespace {

template <size_t I>
uintptr_t target() {
    using W = WrapAt<I>;
    if constexpr (W::kVariadic) {
#if MARLIT_TRACE_VARARGS
        return reinterpret_cast<uintptr_t>(marlit_trace_var_thunks) + var_slot(I) * kThunkStride;
#else
        return 0;
#endif
    } else {
        return reinterpret_cast<uintptr_t>(&W::call);
    }
}

template <size_t... I>
std::array<uintptr_t, kCount> targets(std::index_sequence<I...> /*i*/) {
    return {target<I>()...};
}

// Filled when the module is loaded, before the dynamic linker asks for a binding.
const std::array<uintptr_t, kCount> g_targets = targets(std::make_index_sequence<kCount>{});

#if MARLIT_TRACE_VARARGS
template <size_t I>
void add_var_entry(std::array<VarEntry, kVarSlots> *entries) {
    using W = WrapAt<I>;
    if constexpr (W::kVariadic) entries->at(var_slot(I)) = {I, &W::describe, &W::result};
}

template <size_t... I>
std::array<VarEntry, kVarSlots> var_entries(std::index_sequence<I...> /*i*/) {
    std::array<VarEntry, kVarSlots> entries{};
    (add_var_entry<I>(&entries), ...);
    return entries;
}

const std::array<VarEntry, kVarSlots> g_var_entries =
    var_entries(std::make_index_sequence<kCount>{});
#endif

}  // namespace

uintptr_t bind(const char *name, uintptr_t real) {
    if (g_options.fd < 0) return real;
    for (size_t i = 0; i < kCount; ++i) {
        if (std::strcmp(kTable[i].name, name) != 0) continue;
        if (!g_selected[i] || g_targets[i] == 0) return real;
        g_real[i].store(real, std::memory_order_release);
        return g_targets[i];
    }
    return real;
}

void select_exports(const char *names) {
    for (size_t i = 0; i < kCount; ++i) {
        if (names == nullptr) {
            g_selected[i] = true;
            continue;
        }
        const size_t n = std::strlen(kTable[i].name);
        for (const char *p = names; *p != '\0';) {
            const char *comma = std::strchr(p, ',');
            const size_t len = comma == nullptr ? std::strlen(p) : static_cast<size_t>(comma - p);
            if (len == n && std::strncmp(p, kTable[i].name, n) == 0) g_selected[i] = true;
            if (comma == nullptr) break;
            p = comma + 1;
        }
    }
}

}  // namespace marlit::trace

#if MARLIT_TRACE_VARARGS

uintptr_t marlit_trace_var_enter(void *frame, uint32_t slot) {
    using namespace marlit::trace;
    auto *f = static_cast<VarFrame *>(frame);
    const VarEntry &entry = g_var_entries.at(slot);
    const uintptr_t real = g_real.at(entry.index).load(std::memory_order_acquire);
    f->redirect = 0;
    Thread &t = this_thread();
    // No room (only left-over entries of longjmps fill it): the call goes
    // through untimed, as it would untraced.
    if (t.pending == kMaxPending) return real;
    Pending &e = t.pendings.at(t.pending++);
    e = {return_address(f), stack_key(f), 0, nullptr, arena_mark(), 0, slot};
    if (g_options.format != Format::kSummary) {
        begin_line();
        e.call = new Call;
        entry.describe(f, e.call);
        e.depth = push_frame(&open_pending, e.call, stack_key(f), {e.call->name});
    } else {
        record_entry(static_cast<uint32_t>(entry.index + 1));
    }
    f->redirect = 1;
    e.start = now_ns();
    return real;
}

uintptr_t marlit_trace_var_leave(intptr_t result, uintptr_t key) {
    using namespace marlit::trace;
    const uint64_t end = now_ns();
    Thread &t = this_thread();
    // Entries above this return's own are of calls a longjmp left.
    while (t.pending > 0 && t.pendings.at(t.pending - 1).key != key) --t.pending;
    if (t.pending == 0) __builtin_trap();  // every redirected return has its entry
    const Pending e = t.pendings.at(--t.pending);
    const VarEntry &entry = g_var_entries.at(e.slot);
    if (e.call == nullptr) {
        record(static_cast<uint32_t>(entry.index + 1), end - e.start);
    } else {
        const Value v = entry.result(result);
        e.call->result = show_arg(&v, 1, 0);
        e.call->ns = end - e.start;
        finish(e.depth, *e.call);
        delete e.call;
    }
    arena_release(e.mark);
    return e.ret;
}

#endif  // MARLIT_TRACE_VARARGS
