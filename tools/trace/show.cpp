// How the trace shows the values of a call: numbers in decimal, unused words
// and addresses in hex, texts quoted by the tool's own quote() and cut at the
// chosen length, slots and buffers as the call left them, and a pointer that
// falls inside an argument as an offset into it. JSON gets the same values
// as JSON: numbers as numbers, texts as strings, addresses as "0x..."
// strings, an offset as {"arg":N,"offset":K}.
//
// The program's memory is read only through read_memory (readable.cpp, on
// Windows windows/host.cpp), which copies what can be read and stops at the
// first byte that cannot: a buffer the call left unterminated next to an
// unmapped or protected page shows as cut, and the program never takes a
// fault it would not have taken untraced. Nothing here calls the system.
#include <charconv>
#include <cstring>
#include <string_view>

#include "core.h"
#include "trace.h"

namespace marlit::trace {

namespace {

// A pointer this far past an argument's start is still shown against it.
constexpr uintptr_t kNearby = uintptr_t{1} << 20;
// The most of a format string that is read to find its arguments.
constexpr size_t kMaxFormat = 4096;

std::string decimal(int64_t v) {
    std::array<char, 24> text{};
    const auto r = std::to_chars(text.data(), text.data() + text.size(), v);
    return {text.data(), r.ptr};
}

std::string hex(uint64_t v) {
    std::array<char, 24> text{'0', 'x'};
    const auto r = std::to_chars(text.data() + 2, text.data() + text.size(), v, 16);
    return {text.data(), r.ptr};
}

// The JSON form of a value is made only for a JSON trace: a line needs the
// text alone, and a comparison's line is made often.
bool as_json() { return g_options.format == Format::kJson; }

std::string json_text(const std::string &text) {
    return as_json() ? tool::Json().string(text).text() : std::string();
}

Shown number(int64_t v) {
    std::string d = decimal(v);
    return {d, d};
}

Shown word(uint64_t v) {
    std::string h = hex(v);
    return {h, json_text(h)};
}

// What a slot holds: "[TEXT]", {"slot":VALUE}. (Appended piece by piece:
// GCC 12 at -O3 warns falsely on "[" + text.)
Shown held(const Shown &v) {
    std::string out;
    out.reserve(v.text.size() + 2);
    out += '[';
    out += v.text;
    out += ']';
    if (!as_json()) return {out, {}};
    return {out, tool::Json().object().key("slot").raw(v.json).end().text()};
}

Shown address(const void *p) {
    if (p == nullptr) return {"NULL", "null"};
    return word(reinterpret_cast<uintptr_t>(p));
}

// Units of a wide character type as UTF-16, for quote() and JSON.
template <typename C>
std::u16string as_utf16(const std::basic_string<C> &units) {
    if constexpr (sizeof(C) == 2) {
        return {units.begin(), units.end()};
    } else {
        std::u16string out;
        for (const C c : units) {
            const auto u = static_cast<uint32_t>(static_cast<std::make_unsigned_t<C>>(c));
            if (u >= 0x10000 && u <= 0x10FFFF) {
                out.push_back(static_cast<char16_t>(0xD800 + ((u - 0x10000) >> 10U)));
                out.push_back(static_cast<char16_t>(0xDC00 + ((u - 0x10000) & 0x3FFU)));
            } else {
                out.push_back(static_cast<char16_t>(u > 0x10FFFF ? 0xFFFD : u));
            }
        }
        return out;
    }
}

// A text of C units at p, up to the chosen length, quoted; "..." after it
// when it goes on (or runs into memory that cannot be read). In JSON a
// string, or {"text":STRING,"cut":true,"not_utf8":true} with the flags that
// apply: not_utf8 when a \u00XX escape stands for a byte that is no UTF-8
// (or a \uXXXX for a lone surrogate).
template <typename C>
Shown text_at(const void *p) {
    if (p == nullptr) return address(p);
    const size_t limit = g_options.strlen;
    std::basic_string<C> units(limit + 1, C{});
    const size_t got = read_memory(p, units.data(), (limit + 1) * sizeof(C)) / sizeof(C);
    if (got == 0) return address(p);
    size_t n = 0;
    while (n < got && units[n] != 0) ++n;
    const bool cut = n == got;
    units.resize(std::min(n, limit));
    Shown shown;
    bool not_utf8 = false;
    const bool with_json = as_json();
    tool::Json json;
    if (cut && with_json) json.object().key("text");
    if constexpr (sizeof(C) == 1) {
        const std::string_view bytes(units.data(), units.size());
        shown.text = tool::quote(bytes);
        if (with_json) json.bytes(bytes, &not_utf8);
    } else {
        const std::u16string wide = as_utf16(units);
        shown.text = tool::quote(std::u16string_view(wide));
        if (with_json) json.units(wide, &not_utf8);
    }
    if (cut) shown.text += "...";
    if (!with_json) return shown;
    if (cut) json.key("cut").boolean(true);
    if (not_utf8) {
        if (!cut) {
            // The flag needs an object around the string.
            shown.json = R"({"text":)" + json.text() + R"(,"not_utf8":true})";
            return shown;
        }
        json.key("not_utf8").boolean(true);
    }
    if (cut) json.end();
    shown.json = json.text();
    return shown;
}

bool is_memory(Kind k) {
    return k == Kind::kText || k == Kind::kBuffer || k == Kind::kBytes || k == Kind::kBlock ||
           tool::is_wide(k);
}

// "argN+OFFSET" for a pointer at or just past the start of argument N, in
// units of that argument's type; empty when no argument holds it.
Shown relative(const void *p, const Value *args, size_t count) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    size_t best = count;
    uintptr_t best_start = 0;
    for (size_t i = 0; i < count; ++i) {
        const auto start = reinterpret_cast<uintptr_t>(args[i].pointer);
        if (!is_memory(args[i].kind) || start == 0 || start > at || at - start >= kNearby) continue;
        if (best == count || start > best_start) {
            best = i;
            best_start = start;
        }
    }
    if (best == count) return {};
    const uintptr_t unit = tool::is_wide(args[best].kind) ? 2 : 1;
    const uintptr_t offset = at - best_start;
    if (offset % unit != 0) return {};
    const auto n = static_cast<int64_t>(best + 1);
    const auto k = static_cast<int64_t>(offset / unit);
    std::string text = "arg" + decimal(n) + "+" + decimal(k);
    if (!as_json()) return {text, {}};
    return {text, tool::Json().object().key("arg").number(n).key("offset").number(k).end().text()};
}

// What a slot argument holds after the call, read as a T.
template <typename T>
bool slot(const void *p, T *value) {
    return p != nullptr && read_memory(p, value, sizeof(T)) == sizeof(T);
}

Shown timer(const void *p) {
    QKTimer t{};
    if (!slot(p, &t)) return address(p);
    std::string text = "{start=" + decimal(t.start) + ", elapsed=" + decimal(t.elapsed) +
                       ", spare=" + decimal(t.spare) + "}";
    if (!as_json()) return {text, {}};
    return {text, tool::Json()
                      .object()
                      .key("start")
                      .number(t.start)
                      .key("elapsed")
                      .number(t.elapsed)
                      .key("spare")
                      .number(t.spare)
                      .end()
                      .text()};
}

Shown floating(long double v) {
    std::array<char, 64> text{};
    const auto r = std::to_chars(text.data(), text.data() + text.size(), v);
    std::string t = r.ec == std::errc{} ? std::string(text.data(), r.ptr) : "?";
    // JSON has no number for infinities and NaN: those stay text.
    const bool finite = v == v && v - v == 0;
    return {t, finite ? t : json_text(t)};
}

}  // namespace

Shown show_arg(const Value *args, size_t count, size_t i) {
    const Value &v = args[i];
    switch (v.kind) {
        case Kind::kInt32:
            return number(static_cast<int32_t>(v.number));
        case Kind::kUint32:
        case Kind::kUint16:
            return number(static_cast<uint32_t>(v.number));
        case Kind::kWord:
            return word(static_cast<uint64_t>(v.number));
        case Kind::kText:
        case Kind::kBuffer:
            return text_at<char>(v.pointer);
        case Kind::kWide:
        case Kind::kWideBuffer:
            return text_at<char16_t>(v.pointer);
        case Kind::kEndSlot: {
            const char *end = nullptr;
            if (!slot(v.pointer, &end)) return address(v.pointer);
            const Shown at = end == nullptr ? Shown() : relative(end, args, count);
            return held(at.text.empty() ? address(end) : at);
        }
        case Kind::kAreaSlot: {
            const void *area = nullptr;
            return slot(v.pointer, &area) ? held(address(area)) : address(v.pointer);
        }
        case Kind::kCountSlot: {
            int32_t n = 0;
            return slot(v.pointer, &n) ? held(number(n)) : address(v.pointer);
        }
        case Kind::kTimer:
            return timer(v.pointer);
        default:
            return address(v.pointer);
    }
}

Shown show_result(const Value &result, const Value *args, size_t count) {
    switch (result.kind) {
        case Kind::kVoid:
            return {"", "null"};
        case Kind::kBuffer:
        case Kind::kWideBuffer:
        case Kind::kBlock: {
            if (result.pointer == nullptr) return address(nullptr);
            Shown at = relative(result.pointer, args, count);
            if (!at.text.empty()) return at;
            // Not the caller's memory: the library's own, such as getenv's buffer.
            if (result.kind == Kind::kBuffer) return text_at<char>(result.pointer);
            if (result.kind == Kind::kWideBuffer) return text_at<char16_t>(result.pointer);
            return address(result.pointer);
        }
        default:
            return show_arg(&result, 1, 0);
    }
}

Shown show_element(const void *p, const CompareView &view) {
    if (p == view.key && p != nullptr) return {"key", R"({"key":true})"};
    const auto *b = static_cast<const uint8_t *>(p);
    const size_t span = size_t{view.count} * view.width;
    if (view.base != nullptr && view.width > 0 && b >= view.base && b < view.base + span &&
        static_cast<size_t>(b - view.base) % view.width == 0) {
        const auto i = static_cast<int64_t>((b - view.base) / view.width);
        std::string text = "base[" + decimal(i) + "]";
        if (!as_json()) return {text, {}};
        return {text, tool::Json().object().key("base").number(i).end().text()};
    }
    return address(p);
}

size_t show_format_args(const char *format, va_list ap, Shown *out, size_t most) {
    std::string f(kMaxFormat, '\0');
    f.resize(read_memory(format, f.data(), f.size()));
    f.resize(std::strlen(f.c_str()));
    size_t n = 0;
    const auto take = [&](Shown value) {
        if (n < most) out[n++] = std::move(value);
    };
    for (size_t i = 0; i < f.size() && n < most; ++i) {
        if (f[i] != '%') continue;
        if (++i < f.size() && f[i] == '%') continue;
        // Arguments by position ("%2$d") are not followed: the walk stops.
        size_t j = i;
        while (j < f.size() && f[j] >= '0' && f[j] <= '9') ++j;
        if (j < f.size() && f[j] == '$') break;
        while (i < f.size() && std::strchr("-+ #0'I", f[i]) != nullptr) ++i;
        for (int part = 0; part < 2; ++part) {  // width, then precision
            if (part == 1) {
                if (i >= f.size() || f[i] != '.') break;
                ++i;
            }
            if (i < f.size() && f[i] == '*') {
                take(number(va_arg(ap, int)));
                ++i;
            }
            while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
        }
        int longs = 0;  // l counts 1, ll/q/L/j 2, h or hh 0 (promoted to int anyway)
        bool size_like = false;
        bool long_double = false;
        for (; i < f.size() && std::strchr("hlLqjzt", f[i]) != nullptr; ++i) {
            if (f[i] == 'l') ++longs;
            if (f[i] == 'q' || f[i] == 'j') longs = 2;
            if (f[i] == 'L') {
                long_double = true;
                longs = 2;
            }
            if (f[i] == 'z' || f[i] == 't') size_like = true;
        }
        if (i >= f.size()) break;
        const char c = f[i];
        // An integer takes the slot of a long long or of an int: long, size_t
        // and ptrdiff_t are the one or the other on every target (long is 32
        // bits on 64-bit Windows, size_t is not).
        const bool wide =
            longs >= 2 || (longs == 1 && sizeof(long) == 8) || (size_like && sizeof(size_t) == 8);
        if (c == 'd' || c == 'i') {
            take(number(wide ? va_arg(ap, long long) : va_arg(ap, int)));
        } else if (std::strchr("ouxX", c) != nullptr) {
            const uint64_t u = wide ? va_arg(ap, unsigned long long) : va_arg(ap, unsigned int);
            if (c == 'u') {
                std::string d = std::to_string(u);
                take({d, d});
            } else {
                take(word(u));
            }
        } else if (c == 'c' || c == 'C') {
            take(number(va_arg(ap, int)));
        } else if (c == 's' && longs == 0) {
            take(text_at<char>(va_arg(ap, const char *)));
        } else if (c == 'S' || (c == 's' && longs == 1)) {
            take(text_at<wchar_t>(va_arg(ap, const wchar_t *)));
        } else if (c == 's' || c == 'p' || c == 'n') {
            take(address(va_arg(ap, const void *)));
        } else if (std::strchr("fFeEgGaA", c) != nullptr) {
            take(long_double ? floating(va_arg(ap, long double)) : floating(va_arg(ap, double)));
        } else if (c != 'm') {
            break;  // a conversion this walk does not know: its type is unknown
        }
    }
    return n;
}

std::string show_pointer(const void *p) { return hex(reinterpret_cast<uintptr_t>(p)); }

std::string show_seconds(uint64_t ns) {
    std::string frac = decimal(static_cast<int64_t>(ns % 1000000000U));
    return decimal(static_cast<int64_t>(ns / 1000000000U)) + "." +
           std::string(9 - frac.size(), '0') + frac;
}

}  // namespace marlit::trace
