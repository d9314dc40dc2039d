// `marlit exports` and `marlit call`: every export of the library, described
// from its own declaration and callable with arguments from the command line.
//
// The list is the export table itself; each entry's C signature comes from the
// type of the declared function, so a changed declaration changes what the
// tool prints and how it parses arguments, and a parameter type the tool does
// not know stops the build.
#include <sys/mman.h>
#include <unistd.h>
#include <csetjmp>
#include <csignal>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "marlit.h"
#include "marlit_platform.h"

namespace marlit::tool {

namespace {

// How the tool treats each C type that the exports use.
enum class Kind : uint8_t {
    kVoid,
    kInt32,
    kUint32,
    kUint16,
    kWord,        // uintptr_t: a word the export does not read
    kText,        // const char *: a string
    kBuffer,      // char *: a byte buffer the call may write
    kEndSlot,     // char **: where a parse ended
    kBytes,       // const void *: bytes to read
    kBlock,       // void *: bytes the call may write
    kAreaSlot,    // void **: an address the call stores
    kCountSlot,   // int32_t *: a count the call stores
    kWide,        // const uint16_t *: a wide string
    kWideBuffer,  // uint16_t *: a wide buffer the call may write
    kTimer,       // QKTimer *: a stopwatch record
    kCompare,     // marlit_compare_fn: the tool's own comparison
};

// Declared without a definition. entry() asks for KindOf of the result and of each parameter, so a
// type that has no specialisation below is a compile error there, not a wrong guess at run time.
template <typename T>
struct KindOf;
// Where uintptr_t is uint32_t the unused words are plain numbers.
struct NotAWord {};
using Word = std::conditional_t<std::is_same_v<uintptr_t, uint32_t>, NotAWord, uintptr_t>;
// Ties a C type to its Kind and to the spelling that signature() prints. A pointer spelling has to
// end in '*', because signature() looks at that last character to decide whether a space goes
// before the name.
#define MARLIT_KIND(type, kind, spelling)          \
    template <>                                    \
    struct KindOf<type> {                          \
        static constexpr Kind value = Kind::kind;  \
        static constexpr const char *c = spelling; \
    };
MARLIT_KIND(void, kVoid, "void")
MARLIT_KIND(int32_t, kInt32, "int32_t")
MARLIT_KIND(uint32_t, kUint32, "uint32_t")
MARLIT_KIND(uint16_t, kUint16, "uint16_t")
MARLIT_KIND(Word, kWord, "uintptr_t")
MARLIT_KIND(const char *, kText, "const char *")
MARLIT_KIND(char *, kBuffer, "char *")
MARLIT_KIND(char **, kEndSlot, "char **")
MARLIT_KIND(const void *, kBytes, "const void *")
MARLIT_KIND(void *, kBlock, "void *")
MARLIT_KIND(void **, kAreaSlot, "void **")
MARLIT_KIND(int32_t *, kCountSlot, "int32_t *")
MARLIT_KIND(const uint16_t *, kWide, "const uint16_t *")
MARLIT_KIND(uint16_t *, kWideBuffer, "uint16_t *")
MARLIT_KIND(QKTimer *, kTimer, "QKTimer *")
MARLIT_KIND(marlit_compare_fn, kCompare, "marlit_compare_fn")
#undef MARLIT_KIND

// One argument as the call receives it.
struct Value {
    // 64 bits hold the whole range from INT32_MIN to UINT32_MAX, so signed and unsigned arguments
    // share one field. as() narrows it to the parameter's type: -1 reaches a uint32_t parameter as
    // 4294967295.
    int64_t number = 0;
    void *pointer = nullptr;
};

// An extra argument of a printf-like export: an int or a string.
struct Extra {
    // Used when text is null. A non-null text marks the extra as a string, and Variadic::go()
    // chooses the argument's C type by that test alone.
    int32_t number = 0;
    const char *text = nullptr;
};

// What a call gave back, in one shape for every result type. A number leaves pointer null, a
// pointer leaves number 0, and a void export leaves both at their defaults, so the reader must
// pick the member by Export::result.
struct Outcome {
    int64_t number = 0;
    const void *pointer = nullptr;
};

// Sizes the parameter arrays in Export and the value array in run_guarded(). An export with more
// parameters fails the static_assert in entry(), so raising this number is enough to admit it.
constexpr size_t kMaxParams = 8;
// Bounds the template recursion in Variadic::go(), and conversions() refuses formats that need
// more. Each step up doubles the type combinations at the deepest level: with 6 there are 1 + 2 +
// ... + 64 = 127 versions of go() for one signature. The error text in conversions() spells the
// number out.
constexpr size_t kMaxExtras = 6;

// Declared ahead of its definition because as() below hands it out as the value of a comparison
// parameter.
int32_t compare_ints(const void *a, const void *b);

// Turns a stored Value into the exact type T of one parameter. The comparison type is tested first
// because it is a pointer type too, and static_cast cannot turn a void * into a function pointer.
template <typename T>
T as(const Value &v) {
    if constexpr (std::is_same_v<T, marlit_compare_fn>) {
        return compare_ints;
    } else if constexpr (std::is_pointer_v<T>) {
        return static_cast<T>(v.pointer);
    } else {
        // Conversion to a narrower unsigned type keeps the low bits: 0x10041 passed to a uint16_t
        // parameter arrives as 0x41.
        return static_cast<T>(v.number);
    }
}

// A signed result is sign-extended into the 64-bit field and an unsigned one stays positive.
// number() narrows it again by Kind, so both print as their own type.
template <typename R>
Outcome outcome_of(R r) {
    if constexpr (std::is_pointer_v<R>) {
        return {0, r};
    } else {
        return {static_cast<int64_t>(r), nullptr};
    }
}

template <typename R, typename... A, size_t... I>
Outcome apply(R (*f)(A...), const Value *v, std::index_sequence<I...> /*unused*/) {
    if constexpr (std::is_void_v<R>) {
        f(as<A>(v[I])...);
        return {};
    } else {
        return outcome_of(f(as<A>(v[I])...));
    }
}

// The Caller for exports without an ellipsis; the extras are there to match that type and are
// ignored. R and A must be the ones that describe() deduced for this same raw pointer, since
// calling a function through another type is undefined.
template <typename R, typename... A>
Outcome call_fixed(void (*raw)(), const Value *v, const Extra * /*extras*/, size_t /*count*/) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): back to its own type
    auto *f = reinterpret_cast<R (*)(A...)>(raw);
    return apply(f, v, std::index_sequence_for<A...>{});
}

// A variadic export, called with each extra argument in its own C type.
template <typename R, typename... A>
struct Variadic {
    using Fn = R (*)(A..., ...);

    // The end of the recursion in go(): the named parameters come from v, then the extras follow
    // in the order they were collected.
    template <size_t... I, typename... X>
    static R finish(Fn f, const Value *v, std::index_sequence<I...> /*unused*/, X... x) {
        return f(as<A>(v[I])..., x...);
    }

    // Turns a run-time list of extras into compile-time argument types, one extra for each step.
    // With the extras 5 and "ab", go<>() calls go<int32_t>(), which calls go<int32_t, const char
    // *>(), and finish() then calls f(named..., 5, "ab").
    template <typename... X>
    static R go(Fn f, const Value *v, const Extra *e, size_t n, X... x) {
        // This test must be made at compile time. With a plain if, the compiler would go on
        // instantiating go() with ever longer packs. Extras beyond the limit would be dropped
        // here, which is why conversions() refuses them earlier.
        if constexpr (sizeof...(X) < kMaxExtras) {
            if (n > 0) {
                if (e->text != nullptr) return go(f, v, e + 1, n - 1, x..., e->text);
                return go(f, v, e + 1, n - 1, x..., e->number);
            }
        }
        return finish(f, v, std::index_sequence_for<A...>{}, x...);
    }

    // The Caller for exports with an ellipsis. The result goes straight into outcome_of(), so a
    // variadic export that returns void would not compile.
    static Outcome call(void (*raw)(), const Value *v, const Extra *e, size_t n) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): back to its own type
        return outcome_of(go(reinterpret_cast<Fn>(raw), v, e, n));
    }
};

// How an export is called: its address, back in its own type, with the
// parameters' values and a variadic export's extra arguments.
using Caller = Outcome (*)(void (*)(), const Value *, const Extra *, size_t);

// One row of the export table. raw has lost its type and may be called only through call, which
// was instantiated for that type; the two must stay together.
struct Export {
    int ordinal;
    const char *name;
    const char *family;
    Kind result;
    const char *result_c;
    // The number of named parameters, without the ellipsis. Elements of params and params_c from
    // this index on are zero-filled, that is kVoid and null, so loops have to stop at count.
    size_t count;
    std::array<Kind, kMaxParams> params;
    std::array<const char *, kMaxParams> params_c;
    bool variadic;
    void (*raw)();
    Caller call;
};

// The entry of an export whose declared type is R(A...), or R(A..., ...).
template <typename R, typename... A>
Export entry(int ordinal, const char *name, const char *family, void (*raw)(), bool variadic,
             Caller call) {
    static_assert(sizeof...(A) <= kMaxParams);
    return {ordinal,
            name,
            family,
            KindOf<R>::value,
            KindOf<R>::c,
            sizeof...(A),
            {KindOf<A>::value...},
            {KindOf<A>::c...},
            variadic,
            raw,
            call};
}

// Deduces R and A from the function pointer and keeps them alive in call_fixed<R, A...>, whose
// address goes into the row. The overload below is chosen instead when the declared type ends in
// an ellipsis.
template <typename R, typename... A>
Export describe(int ordinal, const char *name, const char *family, R (*f)(A...)) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): kept as a generic pointer
    return entry<R, A...>(ordinal, name, family, reinterpret_cast<void (*)()>(f), false,
                          call_fixed<R, A...>);
}

template <typename R, typename... A>
Export describe(int ordinal, const char *name, const char *family, R (*f)(A..., ...)) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): kept as a generic pointer
    return entry<R, A...>(ordinal, name, family, reinterpret_cast<void (*)()>(f), true,
                          Variadic<R, A...>::call);
}

// Builds the table on the first call and returns the same vector afterwards. Nothing changes it
// later, so pointers to its elements, such as the one find() returns, stay valid. Rows keep the
// order of exports.inc.
const std::vector<Export> &exports() {
    static const std::vector<Export> table = {
#define MARLIT_EXPORT(ordinal, name, family) describe(ordinal, #name, #family, &::name),
#include "exports.inc"
#undef MARLIT_EXPORT
    };
    return table;
}

std::string signature(const Export &e) {
    std::string s = e.result_c;
    // "int32_t" gets a space before the name, while "char *" does not, which gives "int32_t name("
    // and "char *name(".
    if (s.back() != '*') s += ' ';
    s += e.name;
    s += '(';
    for (size_t i = 0; i < e.count; ++i) {
        if (i > 0) s += ", ";
        s += e.params_c[i];
    }
    if (e.variadic) s += ", ...";
    if (e.count == 0) s += "void";
    return s + ')';
}

// ---- Argument storage ----

// Memory for one pointer argument, placed so that its last byte is the last
// of a page and an inaccessible page follows: a call that runs past the end
// faults at once, and the tool reports it instead of crashing.
class Guarded {
public:
    // Rounds the size up to whole pages and pushes the data against the end of them. With
    // 4096-byte pages and a size of 10, data_span is 4096 and data_ is base_ + 4086, so data_[10]
    // is the first inaccessible byte. With size 0 there is no data page and the first byte already
    // faults.
    explicit Guarded(size_t size) : size_(size) {
        const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Where addresses allow, the guard covers every 32-bit count past the
        // end, so that even a copy that starts at its far end faults here.
        // ThreadSanitizer would give the whole reservation shadow memory.
#if defined(MARLIT_UNDER_TSAN)
        const size_t guard = page;
#else
        const size_t guard = sizeof(void *) == 8 ? (size_t{1} << 32U) + page : page;
#endif
        const size_t data_span = (size + page - 1) / page * page;
        span_ = data_span + guard;
        // The whole span is reserved without access first, and mprotect() then opens the data
        // pages alone. MAP_NORESERVE keeps the large guard from being counted as memory in use.
        // Anonymous pages start as zeros, which place() relies on.
        void *p =
            mmap(nullptr, span_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED ||
            (data_span > 0 && mprotect(p, data_span, PROT_READ | PROT_WRITE) != 0)) {
            std::perror("marlit: mmap");
            std::exit(kFault);
        }
        base_ = static_cast<uint8_t *>(p);
        // The start is aligned only as far as the size allows: a size that is a multiple of 4
        // gives a start fit for int32_t, and an even size one fit for UTF-16 units.
        data_ = base_ + data_span - size;
    }
    // The destructor unmaps the span, so a copy would unmap it a second time.
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;
    ~Guarded() { munmap(base_, span_); }

    [[nodiscard]] uint8_t *data() const { return data_; }
    [[nodiscard]] size_t size() const { return size_; }
    // The position just past the last byte counts as inside, because a call may return or store
    // such an end pointer. Whoever reads through p must compare it with the end first, as
    // text_of() does.
    [[nodiscard]] bool holds(const void *p) const {
        const auto *b = static_cast<const uint8_t *>(p);
        return b >= data_ && b <= data_ + size_;
    }
    // True for an address in the inaccessible part after the data, which is how report_fault()
    // tells which argument was overrun.
    [[nodiscard]] bool guards(const void *p) const {
        const auto *b = static_cast<const uint8_t *>(p);
        return b >= data_ + size_ && b < base_ + span_;
    }

private:
    uint8_t *base_ = nullptr;
    uint8_t *data_ = nullptr;
    size_t size_ = 0;
    size_t span_ = 0;
};

constexpr size_t kDefaultBuffer = 256;
// 2 to the power 24 is 16777216, the limit that read_buffer() also names in its error text.
constexpr size_t kMaxBuffer = size_t{1} << 24;

// One parameter of the call. memory is null where value points at something owned elsewhere, such
// as a member of Slots, or is a plain number. The bytes sit in their own mapping, so moving an Arg
// leaves value.pointer valid.
struct Arg {
    Kind kind = Kind::kVoid;
    std::unique_ptr<Guarded> memory;
    size_t initial = 0;  // bytes of given content
    Value value;
};

// ---- Faults during a call ----

sigjmp_buf g_fault_jump;
// Nonzero only while an export runs and g_fault_jump is filled. The handler tests it to decide
// whether there is a place to jump to.
volatile sig_atomic_t g_in_call = 0;
void *volatile g_fault_address = nullptr;

// A fault inside an export ends in a jump back to sigsetjmp() in run_guarded(), which then returns
// a second time with 1. The flag is cleared first, so another fault during the report takes the
// other path. There the default action is restored, and after the return the same instruction
// faults again and ends the process.
void on_fault(int signal, siginfo_t *info, void * /*context*/) {
    if (g_in_call != 0) {
        g_in_call = 0;
        g_fault_address = info->si_addr;
        siglongjmp(g_fault_jump, 1);
    }
    // Not the library's call: the default action, as if no handler were set.
    ::signal(signal, SIG_DFL);
}

void catch_faults() {
    // The handler needs a stack of its own, since an export that exhausts the normal stack leaves
    // no room to run it. The vector is static because the system goes on using this memory after
    // catch_faults() returns.
    static std::vector<uint8_t> stack(size_t{64} * 1024);
    stack_t alt{};
    alt.ss_sp = stack.data();
    alt.ss_size = stack.size();
    (void)sigaltstack(&alt, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    // SA_SIGINFO passes the siginfo_t that holds the faulting address, and SA_ONSTACK selects the
    // stack registered above.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    (void)sigaction(SIGSEGV, &sa, nullptr);
    (void)sigaction(SIGBUS, &sa, nullptr);
}

// ---- The sort and search comparison, with its trace ----

struct Trace {
    // Controls the printing alone; calls is counted either way, because call_array() prints the
    // total.
    bool on = false;
    // array, count and key are set by call_array() before the call. element() compares addresses
    // with them, so they must describe the very memory that the export receives.
    const int32_t *array = nullptr;
    uint32_t count = 0;
    const int32_t *key = nullptr;
    uint32_t calls = 0;
};
Trace g_trace;

// Names an operand by where it lies, not by its value, so equal elements can be told apart in the
// trace. A pointer to the third element holding 8 gives "a[2]=8". An address that is neither the
// key nor in the array, such as a copy held elsewhere, prints as the bare number.
std::string element(const void *p) {
    const auto *v = static_cast<const int32_t *>(p);
    if (v == g_trace.key) return "key=" + std::to_string(*v);
    if (v >= g_trace.array && v < g_trace.array + g_trace.count) {
        return "a[" + std::to_string(v - g_trace.array) + "]=" + std::to_string(*v);
    }
    return std::to_string(*v);
}

// Comparing avoids the overflow that x - y could have. This runs inside the guarded call, so a bad
// pointer from the export faults here and is reported like a fault in the export itself.
int32_t compare_ints(const void *a, const void *b) {
    const int32_t x = *static_cast<const int32_t *>(a);
    const int32_t y = *static_cast<const int32_t *>(b);
    const int32_t r = x < y ? -1 : (x > y ? 1 : 0);
    ++g_trace.calls;
    if (g_trace.on)
        std::printf("compare(%s, %s) = %d\n", element(a).c_str(), element(b).c_str(), r);
    return r;
}

// ---- Reading the arguments ----

bool implicit(Kind k) {
    // These kinds use up no word of the command line. call() points the slots at its Slots record,
    // and as() supplies the comparison. No kind here may also be in optional(), or the counts in
    // call() would no longer add up.
    return k == Kind::kEndSlot || k == Kind::kAreaSlot || k == Kind::kCountSlot ||
           k == Kind::kTimer || k == Kind::kCompare;
}
bool optional(Kind k) {
    // These can be left out, but only together: either the command line gives them all or it gives
    // none. A word left out is passed as 0, a buffer as 256 zeroed units.
    return k == Kind::kWord || k == Kind::kBuffer || k == Kind::kBlock || k == Kind::kWideBuffer;
}
bool wide(Kind k) { return k == Kind::kWide || k == Kind::kWideBuffer; }

// Copies `bytes` into fresh guarded memory of at least `size` bytes.
void place(Arg *arg, const void *bytes, size_t length, size_t size) {
    // length must not exceed size, and callers see to that. The bytes after the copied ones are
    // zero, so a buffer with room to spare is already terminated.
    arg->memory = std::make_unique<Guarded>(size);
    std::memcpy(arg->memory->data(), bytes, length);
    arg->initial = length;
    arg->value.pointer = arg->memory->data();
}

// The bytes of a string argument: narrow text as it is, wide text as its
// UTF-16 units. Returns null on success, else why the text is not a string.
const char *parse_bytes(std::string_view text, bool is_wide, std::string *bytes) {
    if (!is_wide) return parse_string(text, bytes);
    std::u16string units;
    const char *why = parse_string(text, &units);
    // Two bytes for each unit, in the machine's own byte order: "ab" becomes 4 bytes. When parsing
    // failed the bytes are of no use, and callers look at the returned reason first.
    bytes->resize(units.size() * 2);
    std::memcpy(bytes->data(), units.data(), bytes->size());
    return why;
}

// A writable buffer: TEXT, buf:N or buf:N:TEXT (N in units of the buffer).
bool read_buffer(std::string_view text, Arg *arg, std::string *error) {
    const size_t unit = wide(arg->kind) ? 2 : 1;
    size_t size = 0;
    // "buf:8:hi" for a wide buffer gives 8 units, so size is 16 and the text takes 4 bytes. Only
    // the first colon after the number splits, so later ones belong to the text. Content that
    // itself starts with "buf:" has to be given as buf:N:buf:...
    if (text.substr(0, 4) == "buf:") {
        text.remove_prefix(4);
        const size_t colon = text.find(':');
        int64_t n = 0;
        if (!parse_integer(text.substr(0, colon), 1, kMaxBuffer, &n)) {
            *error = "bad buffer size (buf:N, N from 1 to 16777216)";
            return false;
        }
        size = static_cast<size_t>(n) * unit;
        text = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
    }
    std::string bytes;
    if (const char *why = parse_bytes(text, wide(arg->kind), &bytes)) {
        *error = why;
        return false;
    }
    const size_t length = bytes.size();
    // 0 can stand for "no size given" because buf:N starts at 1. The default leaves room for a
    // terminator after the text and is never under 256 units. With an explicit N the text may fill
    // the buffer completely and have no terminator.
    if (size == 0) size = std::max(length + unit, kDefaultBuffer * unit);
    if (length > size) {
        *error = "text longer than its buffer";
        return false;
    }
    place(arg, bytes.data(), length, size);
    return true;
}

// Fills value, and memory where the kind needs it, from one word of the command line. The slot
// kinds reach the default case untouched; call() deals with them before it gets here.
bool read_arg(std::string_view text, Arg *arg, std::string *error) {
    int64_t n = 0;
    switch (arg->kind) {
        case Kind::kInt32:
        case Kind::kUint32:
        case Kind::kUint16:
        case Kind::kWord:
            // The range joins the signed and the unsigned one, so -1 and 0xFFFFFFFF are both
            // accepted and give a 32-bit parameter the same bits.
            if (!parse_integer(text, INT32_MIN, UINT32_MAX, &n)) {
                *error = "not a 32-bit number: '" + std::string(text) + "'";
                return false;
            }
            arg->value.number = n;
            return true;
        case Kind::kText:
        case Kind::kBytes:
        case Kind::kWide: {
            std::string bytes;
            if (const char *why = parse_bytes(text, wide(arg->kind), &bytes)) {
                *error = std::string(why) + " in '" + std::string(text) + "'";
                return false;
            }
            // Each string keeps its terminator, and nothing after it is readable.
            const size_t unit = wide(arg->kind) ? 2 : 1;
            bytes.append(unit, '\0');
            place(arg, bytes.data(), bytes.size(), bytes.size());
            // The terminator is part of the memory but not of the content the user gave.
            arg->initial -= unit;
            return true;
        }
        case Kind::kBuffer:
        case Kind::kBlock:
        case Kind::kWideBuffer:
            // text is passed by value, so what read_buffer() strips from it is still there for the
            // error message below.
            if (!read_buffer(text, arg, error)) {
                *error += " in '" + std::string(text) + "'";
                return false;
            }
            return true;
        default:
            return true;
    }
}

// The conversions of a printf format: each needs an int ('i') or a string
// ('s'). Refuses what the tool cannot pass safely (%n, %p, floating point,
// long types, '*' widths).
bool conversions(std::string_view format, std::string *kinds, std::string *error) {
    // Steps over flags, digits, dots and 'h', then judges the next character. "%-5d of %s" yields
    // "is", and "%%" yields nothing. An 'l' or a '*' is not stepped over, so it arrives as the
    // conversion character and is refused.
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        ++i;
        while (i < format.size() && std::strchr("-+ #0", format[i]) != nullptr) ++i;
        while (i < format.size() &&
               (std::isdigit(static_cast<unsigned char>(format[i])) != 0 || format[i] == '.')) {
            ++i;
        }
        while (i < format.size() && format[i] == 'h') ++i;
        if (i >= format.size()) {
            *error = "format ends inside a conversion";
            return false;
        }
        const char c = format[i];
        if (c == '%') continue;
        if (std::strchr("diouxXc", c) != nullptr) {
            kinds->push_back('i');
        } else if (c == 's') {
            kinds->push_back('s');
        } else {
            *error = std::string("the tool passes only %d %i %o %u %x %X %c %s, not %") + c;
            return false;
        }
        // Checked after the push, so the sixth conversion passes and the seventh is refused.
        if (kinds->size() > kMaxExtras) {
            *error = "at most 6 conversions";
            return false;
        }
    }
    return true;
}

// ---- Printing the outcome ----

std::string number(Kind k, int64_t v) {
    // Prints decimal and hex of the same 32 bits: an int32_t of -1 gives "-1 (0xffffffff)". Other
    // kinds are printed as unsigned.
    std::array<char, 64> text{};
    if (k == Kind::kInt32) {
        const auto s = static_cast<int32_t>(v);
        std::snprintf(text.data(), text.size(), "%" PRId32 " (0x%" PRIx32 ")", s,
                      static_cast<uint32_t>(s));
    } else {
        const auto u = static_cast<uint32_t>(v);
        std::snprintf(text.data(), text.size(), "%" PRIu32 " (0x%" PRIx32 ")", u, u);
    }
    return text.data();
}

// Text of C from p to its terminator, or to `end` when there is none before it.
template <typename C>
std::string text_of(const void *p, const void *end) {
    const auto *s = static_cast<const C *>(p);
    const auto *limit = static_cast<const C *>(end);
    // The limit is compared before the unit is read, so a full buffer without a terminator is not
    // read past its end. A null end means that the length is unknown and the terminator alone
    // stops the loop.
    size_t n = 0;
    while ((limit == nullptr || s + n < limit) && s[n] != 0) ++n;
    return quote(std::basic_string_view<C>(s, n));
}

std::string text_at(const void *p, const void *end, bool is_wide) {
    return is_wide ? text_of<char16_t>(p, end) : text_of<char>(p, end);
}

// Describes an address by its place in an argument where it can, since raw addresses differ
// between runs. An end pointer after the digits of "12abc" in argument 1 becomes "argument 1 + 2",
// followed by the text from there on. The offset counts units when the argument is wide.
std::string pointer(const void *p, Kind k, const std::vector<Arg> &args) {
    if (p == nullptr) return "null";
    for (size_t i = 0; i < args.size(); ++i) {
        const Arg &a = args[i];
        if (!a.memory || !a.memory->holds(p)) continue;
        const auto offset = static_cast<size_t>(static_cast<const uint8_t *>(p) - a.memory->data());
        const bool is_wide = wide(a.kind);
        std::string s = "argument " + std::to_string(i + 1) + " + " +
                        std::to_string(is_wide ? offset / 2 : offset) + (is_wide ? " units" : "");
        // The content follows only for kinds that point at text the call can write or stop in; for
        // the others the position is printed alone.
        if (k == Kind::kBuffer || k == Kind::kEndSlot || k == Kind::kWideBuffer) {
            s += ": " + text_at(p, a.memory->data() + a.memory->size(), is_wide);
        }
        return s;
    }
    // 19 characters of text, "0x" and up to 16 hex digits make 37, which fits with the terminator.
    std::array<char, 48> where{};
    std::snprintf(where.data(), where.size(), "library storage at %p", p);
    std::string s = where.data();
    if (k == Kind::kBuffer) s += ": " + text_at(p, nullptr, false);
    return s;
}

// Shows what the call may have changed, one line for each such parameter, and passes over the
// inputs. Buffers and blocks have memory by now, because call() allocates it even for those left
// out of the command line.
void print_after(const Export &e, const std::vector<Arg> &args) {
    for (size_t i = 0; i < e.count; ++i) {
        const Arg &a = args[i];
        const std::string label = "argument " + std::to_string(i + 1) + ": ";
        switch (a.kind) {
            case Kind::kBuffer:
            case Kind::kWideBuffer:
                std::printf(
                    "%s%s\n", label.c_str(),
                    text_at(a.memory->data(), a.memory->data() + a.memory->size(), wide(a.kind))
                        .c_str());
                break;
            case Kind::kBlock: {
                // The given bytes and whatever the call wrote after them.
                size_t n = a.initial;
                // Searches backwards for the last nonzero byte after the given content. With "ab"
                // given and a write of 'x' at offset 5, n becomes 6 and the zeros in between are
                // shown. Zeros at the very end look like untouched memory and are left out.
                for (size_t j = a.memory->size(); j > n; --j) {
                    if (a.memory->data()[j - 1] != 0) {
                        n = j;
                        break;
                    }
                }
                std::printf("%s%s\n", label.c_str(),
                            quote({reinterpret_cast<const char *>(a.memory->data()), n}).c_str());
                break;
            }
            case Kind::kEndSlot:
                std::printf(
                    "end: %s\n",
                    pointer(*static_cast<char **>(a.value.pointer), Kind::kEndSlot, args).c_str());
                break;
            // The stored address is described as a block, so its position is printed without
            // reading what it points at.
            case Kind::kAreaSlot:
                std::printf(
                    "%s%s\n", label.c_str(),
                    pointer(*static_cast<void **>(a.value.pointer), Kind::kBlock, args).c_str());
                break;
            case Kind::kCountSlot:
                std::printf("%s%" PRId32 "\n", label.c_str(),
                            *static_cast<int32_t *>(a.value.pointer));
                break;
            case Kind::kTimer: {
                const auto *t = static_cast<const QKTimer *>(a.value.pointer);
                std::printf("%stimer start=%" PRIu32 " elapsed=%" PRIu32 " spare=%" PRIu32 "\n",
                            label.c_str(), t->start, t->elapsed, t->spare);
                break;
            }
            default:
                break;
        }
    }
}

// ---- The call ----

const Export *find(std::string_view name) {
    for (const Export &e : exports()) {
        if (name == e.name) return &e;
    }
    return nullptr;
}

// Storage of the slots a call fills: the same bytes as their C types.
struct Slots {
    // The members start as null or zero, so a call that stores nothing prints as such. The record
    // lives in call() until print_after() has read it, because the arguments hold pointers into
    // it.
    char *end = nullptr;
    void *area = nullptr;
    int32_t count = 0;
    QKTimer timer{};
};

bool has_kind(const Export &e, Kind k) {
    for (size_t i = 0; i < e.count; ++i) {
        if (e.params[i] == k) return true;
    }
    return false;
}

int call_help(const Export &e) {
    std::printf("usage: marlit call %s ARG...%s\n\n", e.name,
                has_kind(e, Kind::kCompare) ? " [--trace]" : "");
    std::printf("%s    (ordinal %d, family %s)\n\n", signature(e).c_str(), e.ordinal, e.family);
    std::printf(
        "Arguments, one per parameter the call reads:\n"
        "  numbers      decimal, 0x hex, or a character such as 'a'\n"
        "  strings      text with C escapes (\\n \\t \\\\ \\xHH \\uXXXX ...); wide strings\n"
        "               are UTF-8 converted to UTF-16\n"
        "  buffers      TEXT (its initial content, 256 bytes or more), buf:N or buf:N:TEXT;\n"
        "               leave every buffer (and every unused leading word) out to get\n"
        "               empty 256-unit buffers\n"
        "End slots, stored addresses, counts, timers and comparison functions are\n"
        "supplied by the tool and printed after the call.\n");
    // The same test makes call() hand the export to call_array(), so the help and the handling
    // agree. A first parameter of kBytes means a search there as well.
    if (has_kind(e, Kind::kCompare)) {
        std::printf(
            "\nThe array is the integers given (int32_t), the comparison orders them\n"
            "numerically; --trace prints each comparison call in order.%s\n",
            e.params[0] == Kind::kBytes ? " The first integer is the key." : "");
    }
    if (e.variadic) {
        std::printf("\nThe format takes %%d %%i %%o %%u %%x %%X %%c and %%s, one argument each.\n");
    }
    return 0;
}

// Makes the call with the arguments' values; false when it faulted, with
// g_fault_address saying where.
bool run_guarded(const Export &e, const std::vector<Arg> &args, const Extra *extras, size_t count,
                 Outcome *out) {
    std::array<Value, kMaxParams> v{};
    for (size_t i = 0; i < e.count; ++i) v.at(i) = args[i].value;
    // Returns 0 now and 1 after a jump from on_fault(). The second argument saves the signal mask:
    // the handler leaves by a jump instead of a return, and without the saved mask the signal
    // would stay blocked.
    if (sigsetjmp(g_fault_jump, 1) != 0) return false;
    // Raised only once the jump buffer is filled, and lowered as soon as the export returns. After
    // a fault *out is not written and the export has stopped halfway, so callers go straight to
    // report_fault().
    g_in_call = 1;
    *out = e.call(e.raw, v.data(), extras, count);
    g_in_call = 0;
    return true;
}

int report_fault(const Export &e, const std::vector<Arg> &args) {
    void *at = g_fault_address;
    // Sends out what was printed before the fault, such as trace lines, ahead of the message on
    // stderr.
    std::fflush(stdout);
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i].memory && args[i].memory->guards(at)) {
            std::fprintf(stderr, "marlit: %s went past the end of argument %zu (%zu bytes)\n",
                         e.name, i + 1, args[i].memory->size());
            return kFault;
        }
    }
    std::fprintf(stderr, "marlit: %s faulted at address %p\n", e.name, at);
    return kFault;
}

// A sort or a search: the integers given are the array.
int call_array(const Export &e, const std::vector<std::string_view> &given,
               std::vector<Arg> &args) {
    // A search takes the key as its first parameter, of kind kBytes, while a sort starts with the
    // writable array.
    const bool search = e.params[0] == Kind::kBytes;
    std::vector<int32_t> values;
    for (const std::string_view g : given) {
        int64_t n = 0;
        if (!parse_integer(g, INT32_MIN, INT32_MAX, &n)) {
            return usage_error("not a 32-bit integer: '" + std::string(g) + "'");
        }
        values.push_back(static_cast<int32_t>(n));
    }
    if (search && values.empty()) return usage_error(std::string(e.name) + " needs a key");
    // The first integer is copied out before it is erased from the list. "5 1 3 5 9" becomes key 5
    // and the array 1 3 5 9 with count 4. The array is passed in the order given; nothing here
    // sorts it for a search.
    int32_t key = search ? values.front() : 0;
    if (search) values.erase(values.begin());
    Arg array;
    array.kind = Kind::kBlock;
    // 4 bytes for each element, and the block ends at the guard, so reading one element too many
    // faults. No integers at all give an empty block.
    place(&array, values.data(), values.size() * 4, values.size() * 4);
    const auto count = static_cast<uint32_t>(values.size());
    size_t next = 0;
    for (size_t i = 0; i < e.count; ++i) {
        Arg &a = args[i];
        if (a.kind == Kind::kBlock || (a.kind == Kind::kBytes && i > 0)) {
            a.value.pointer = array.value.pointer;
        } else if (a.kind == Kind::kBytes) {
            a.value.pointer = &key;
        } else if (a.kind == Kind::kUint32) {
            // The first uint32_t parameter receives the element count and a later one the element
            // size, 4. An export that takes them in the other order would need its own case.
            a.value.number = next++ == 0 ? count : 4;
        }
    }
    g_trace.array = static_cast<const int32_t *>(array.value.pointer);
    g_trace.count = count;
    g_trace.key = search ? &key : nullptr;
    Outcome out;
    if (!run_guarded(e, args, nullptr, 0, &out)) return report_fault(e, args);
    const auto *a = static_cast<const int32_t *>(array.value.pointer);
    if (search) {
        const auto *hit = static_cast<const int32_t *>(out.pointer);
        if (hit == nullptr) {
            std::printf("result: null (no element equals %" PRId32 ")\n", key);
        } else {
            // Subtracting the pointers gives the index, since the export returns an address inside
            // the array it was given.
            std::printf("result: a[%td] = %" PRId32 "\n", hit - a, *hit);
        }
    } else {
        std::printf("sorted:");
        for (uint32_t i = 0; i < count; ++i) std::printf(" %" PRId32, a[i]);
        std::printf("\n");
    }
    std::printf("%" PRIu32 " comparison%s\n", g_trace.calls, g_trace.calls == 1 ? "" : "s");
    return 0;
}

int call(const Export &e, const std::vector<std::string_view> &given) {
    std::vector<Arg> args(e.count);
    // For parameters int32_t, char * and int32_t, explicit_count is 3 and optional_count is 1, so
    // either 3 or 2 words fit. Optional kinds are counted in both, so the difference cannot go
    // below zero.
    size_t explicit_count = 0;
    size_t optional_count = 0;
    for (size_t i = 0; i < e.count; ++i) {
        args[i].kind = e.params[i];
        if (!implicit(e.params[i])) ++explicit_count;
        if (optional(e.params[i])) ++optional_count;
    }
    if (has_kind(e, Kind::kCompare)) return call_array(e, given, args);

    // Which parameters the given arguments fill: all that the tool does not
    // supply, or all but the optional ones.
    std::string extra_kinds;
    size_t fixed = given.size();
    bool with_optional = true;
    if (e.variadic) {
        std::string why;
        // Tests one reading of the command line. The format must be the last named parameter, so
        // it is found at want - 1, and its conversions must account for exactly the words that
        // remain. For a leading word and a format, the input "%d" and 5 fits the short form: want
        // is 1, with one conversion.
        const auto try_form = [&](bool all) {
            const size_t want = all ? explicit_count : explicit_count - optional_count;
            if (given.size() < want) return false;
            std::string kinds;
            if (!conversions(given[want - 1], &kinds, &why)) return false;
            if (given.size() != want + kinds.size()) return false;
            extra_kinds = kinds;
            fixed = want;
            with_optional = all;
            return true;
        };
        // The short form is tried first and wins when both would fit. why is filled only when a
        // format was refused, and that reason is more useful than the general message.
        if (!try_form(false) && !try_form(true)) {
            if (!why.empty()) return usage_error(why);
            return usage_error(std::string(e.name) + ": the arguments do not match the format");
        }
    } else if (given.size() == explicit_count - optional_count && optional_count > 0) {
        with_optional = false;
    } else if (given.size() != explicit_count) {
        std::string counts = std::to_string(explicit_count);
        if (optional_count > 0) counts += " or " + std::to_string(explicit_count - optional_count);
        return usage_error(std::string(e.name) + " takes " + counts + " argument" +
                           (explicit_count == 1 && optional_count == 0 ? "" : "s") + ", not " +
                           std::to_string(given.size()) + " (see marlit call " + e.name +
                           " --help)");
    }

    Slots slots;
    // Counts words used from given, not parameters: the slots below continue the loop without
    // advancing it. The checks above have matched the counts, so it stays within given.
    size_t next = 0;
    for (size_t i = 0; i < e.count; ++i) {
        Arg &a = args[i];
        std::string error;
        switch (a.kind) {
            case Kind::kEndSlot:
                a.value.pointer = &slots.end;
                continue;
            case Kind::kAreaSlot:
                a.value.pointer = &slots.area;
                continue;
            case Kind::kCountSlot:
                a.value.pointer = &slots.count;
                continue;
            case Kind::kTimer:
                a.value.pointer = &slots.timer;
                continue;
            default:
                break;
        }
        // An omitted word keeps its default of 0. An omitted buffer goes through read_buffer()
        // with empty text, which gives it the default size.
        if (optional(a.kind) && !with_optional) {
            if (a.kind != Kind::kWord) (void)read_buffer("", &a, &error);
            continue;
        }
        if (!read_arg(given[next++], &a, &error)) {
            return usage_error(std::string(e.name) + " argument " + std::to_string(i + 1) + ": " +
                               error);
        }
    }
    // One string for each extra, sized once, so that the pointers stay put.
    std::vector<std::string> texts(extra_kinds.size());
    std::vector<Extra> extras;
    for (size_t j = 0; j < extra_kinds.size(); ++j) {
        const std::string_view g = given[fixed + j];
        Extra x;
        if (extra_kinds[j] == 's') {
            if (const char *why = parse_string(g, &texts[j])) {
                return usage_error(std::string(why) + " in '" + std::string(g) + "'");
            }
            x.text = texts[j].c_str();
        } else {
            int64_t n = 0;
            if (!parse_integer(g, INT32_MIN, UINT32_MAX, &n)) {
                return usage_error("not a 32-bit number: '" + std::string(g) + "'");
            }
            // Going through uint32_t keeps the 32 bits: 4294967295 becomes -1 here, and %u still
            // prints it as 4294967295.
            x.number = static_cast<int32_t>(static_cast<uint32_t>(n));
        }
        extras.push_back(x);
    }

    std::fflush(stdout);
    Outcome out;
    if (!run_guarded(e, args, extras.data(), extras.size(), &out)) {
        return report_fault(e, args);
    }
    std::fflush(stdout);
    // The declared result type says which member of out was filled: numbers are read from number,
    // and pointer results go to the default case.
    switch (e.result) {
        case Kind::kVoid:
            break;
        case Kind::kInt32:
        case Kind::kUint32:
        case Kind::kUint16:
            std::printf("result: %s\n", number(e.result, out.number).c_str());
            break;
        default:
            std::printf("result: %s\n", pointer(out.pointer, e.result, args).c_str());
            break;
    }
    print_after(e, args);
    return 0;
}

}  // namespace

int run_exports(int argc, char **argv) {
    if (wants_help(argc, argv)) {
        std::printf(
            "usage: marlit exports [--names]\n\n"
            "Lists the library's exports: ordinal, family and C signature.\n"
            "--names prints the names alone, one a line.\n");
        return 0;
    }
    // argv starts after the subcommand's own name. "--names" followed by another word leaves names
    // false, and the next line then refuses it.
    const bool names = argc == 1 && std::strcmp(argv[0], "--names") == 0;
    if (argc > (names ? 1 : 0)) return usage_error("exports takes no arguments but --names");
    for (const Export &e : exports()) {
        if (names) {
            std::printf("%s\n", e.name);
        } else {
            std::printf("%2d  %-13s %s\n", e.ordinal, e.family, signature(e).c_str());
        }
    }
    return 0;
}

int run_call(int argc, char **argv) {
    // Clears the comparison count and any earlier array before the options below set the trace
    // again.
    g_trace = Trace{};
    std::vector<std::string_view> given;
    bool help = false;
    bool options = true;
    for (int i = 0; i < argc; ++i) {
        const std::string_view a = argv[i];
        // The first "--" ends the options and is dropped; a second one is an ordinary argument. A
        // word such as -5 needs no "--", because unknown options are recognised by two dashes.
        if (options && a == "--") {
            options = false;
        } else if (options && (a == "--help" || a == "-h")) {
            help = true;
        } else if (options && a == "--trace") {
            g_trace.on = true;
        } else if (options && a.size() > 2 && a.substr(0, 2) == "--") {
            return usage_error("unknown option '" + std::string(a) + "'");
        } else {
            given.push_back(a);
        }
    }
    if (given.empty()) {
        if (help) {
            std::printf(
                "usage: marlit call NAME ARG... [--trace]\n\n"
                "Calls the export NAME with arguments from the command line and prints\n"
                "its result. marlit call NAME --help shows what NAME takes; marlit exports\n"
                "lists the names. Put -- before an argument that starts with --.\n\n"
                "Each call runs in a fresh process: nothing (an open debug file, the getenv\n"
                "buffer, the global area) carries over from one marlit call to the next.\n");
            return 0;
        }
        return usage_error("call needs an export name (see marlit exports)");
    }
    // The first word that is not an option is the name, so --trace and --help may stand before or
    // after it.
    const Export *e = find(given.front());
    if (e == nullptr) {
        return usage_error("no export named '" + std::string(given.front()) +
                           "' (see marlit exports)");
    }
    if (help) return call_help(*e);
    // From here on given[0] is the first argument of the export, which is what the indexes in
    // call() and call_array() expect.
    given.erase(given.begin());
    // The handlers must be in place before run_guarded() makes the call; otherwise an overrun
    // would end the tool without a report.
    catch_faults();
    return call(*e, given);
}

}  // namespace marlit::tool
