// The call itself: each export's address, called back through its own
// declared type with the bound values, a variadic export with each extra
// argument in its own C type; and the report of a call that faulted.
#include <array>
#include <type_traits>

#include "call.h"
#include "os.h"

namespace marlit::tool::call {

namespace {

constexpr size_t kMaxExtras = 6;

template <typename T>
T as(const Value &v) {
    if constexpr (std::is_same_v<T, marlit_compare_fn>) {
        return v.compare;
    } else if constexpr (std::is_pointer_v<T>) {
        return static_cast<T>(v.pointer);
    } else {
        return static_cast<T>(v.number);
    }
}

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

// A variadic export, called with each extra argument in its own C type.
template <typename R, typename... A>
struct Variadic {
    using Fn = R (*)(A..., ...);

    template <size_t... I, typename... X>
    static R finish(Fn f, const Value *v, std::index_sequence<I...> /*unused*/, X... x) {
        return f(as<A>(v[I])..., x...);
    }

    template <typename... X>
    static R go(Fn f, const Value *v, const Extra *e, size_t n, X... x) {
        if constexpr (sizeof...(X) < kMaxExtras) {
            if (n > 0) {
                if (e->text != nullptr) return go(f, v, e + 1, n - 1, x..., e->text);
                return go(f, v, e + 1, n - 1, x..., e->number);
            }
        }
        return finish(f, v, std::index_sequence_for<A...>{}, x...);
    }
};

// How an export is called: its address, back in its own type, with the
// values and a variadic export's extras.
using Caller = Outcome (*)(void (*)(), const Value *, const Extra *, size_t);

template <typename R, typename... A>
Outcome call_fixed(void (*raw)(), const Value *v, const Extra * /*e*/, size_t /*n*/) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): back to its own type
    return apply(reinterpret_cast<R (*)(A...)>(raw), v, std::index_sequence_for<A...>{});
}

template <typename R, typename... A>
Outcome call_variadic(void (*raw)(), const Value *v, const Extra *e, size_t n) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): back to its own type
    return outcome_of(Variadic<R, A...>::go(reinterpret_cast<R (*)(A..., ...)>(raw), v, e, n));
}

struct Entry {
    void (*raw)();
    Caller call;
};

// The entry of an export whose declared type is R(A...), or R(A..., ...).
template <typename R, typename... A>
Entry entry(R (*f)(A...)) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): kept as a generic pointer
    return {reinterpret_cast<void (*)()>(f), call_fixed<R, A...>};
}

template <typename R, typename... A>
Entry entry(R (*f)(A..., ...)) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): kept as a generic pointer
    return {reinterpret_cast<void (*)()>(f), call_variadic<R, A...>};
}

// In ordinal order, as signatures() is.
const Entry &entry_of(int ordinal) {
    static const auto table = std::to_array<Entry>({
#define MARLIT_EXPORT(ordinal, name, family) entry(&::name),
#include "exports.inc"
#undef MARLIT_EXPORT
    });
    return table.at(static_cast<size_t>(ordinal) - 1);
}

// The error for a fault at `address`: past which argument, when it is one.
Error fault_error(const Bound &call, const void *address) {
    const char *name = call.signature->name;
    for (size_t i = 0; i < call.args.size(); ++i) {
        const Memory *m = call.args[i].memory.get();
        if (m != nullptr && m->guards(address)) {
            return {kFault, std::string(name) + " went past the end of argument " +
                                std::to_string(i + 1) + " (" + std::to_string(m->size()) +
                                " bytes)"};
        }
    }
    return {kFault, std::string(name) + " faulted at address " + show_address(address)};
}

}  // namespace

Result<Outcome> invoke(const Bound &call) {
    std::array<Value, kMaxParams> values{};
    for (size_t i = 0; i < call.args.size(); ++i) values.at(i) = call.args[i].value;
    const Entry &e = entry_of(call.signature->ordinal);
    const Extra *extras = call.extras.data();
    const size_t count = call.extras.size();
    // Nothing with a destructor lives in here: a fault leaves it by a jump.
    Outcome out;
    auto run = [&] { out = e.call(e.raw, values.data(), extras, count); };
    std::fflush(stdout);
    const std::optional<const void *> fault = catching_faults(run);
    std::fflush(stdout);
    if (fault) return fault_error(call, *fault);
    return out;
}

}  // namespace marlit::tool::call
