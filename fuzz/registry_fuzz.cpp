// The registry file parser on arbitrary bytes. Beyond not crashing (built with
// the address sanitizer), a parse must not depend on whether anyone listens,
// must write a value's data only within the room it was given, and the lines
// it reports to an editor must cover the file after its mark, in order. The
// writer is checked against it: each value of a file that parses, written
// anew in UTF-8 and in UTF-16, parses back to the same name, type and bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "regfile.h"

namespace {

constexpr uint32_t kRoom = 8;
constexpr uint8_t kGuard = 0xA5;

struct Listener {
    uint8_t buffer[kRoom + 8];
    bool taken;
    size_t next_line;  // where the next line must start
};

bool on_key(void *, marlit::regfile::Root, const uint16_t *, uint32_t units) {
    if (units > marlit::regfile::kMaxKeyPath) std::abort();
    return true;
}

uint8_t *on_value_start(void *context, const uint16_t *, uint32_t units, uint32_t *capacity) {
    auto &l = *static_cast<Listener *>(context);
    if (units > marlit::regfile::kMaxValueName || l.taken) std::abort();
    l.taken = true;
    std::memset(l.buffer, kGuard, sizeof l.buffer);
    *capacity = kRoom;
    return l.buffer;
}

void on_value_end(void *context, uint32_t, uint32_t) {
    auto &l = *static_cast<Listener *>(context);
    for (uint32_t i = kRoom; i < sizeof l.buffer; ++i) {
        if (l.buffer[i] != kGuard) std::abort();
    }
    l.taken = false;
}

void on_line(void *context, const marlit::regfile::Line &line) {
    auto &l = *static_cast<Listener *>(context);
    if (l.next_line == SIZE_MAX) l.next_line = line.whole.begin;  // after the mark
    const bool inside = line.whole.begin == l.next_line && line.whole.begin < line.whole.end &&
                        line.line_end.end == line.whole.end &&
                        line.line_end.begin >= line.whole.begin;
    const bool value =
        line.kind != marlit::regfile::Line::kValue ||
        (line.name.begin >= line.whole.begin && line.name.end <= line.data.begin &&
         line.data.end == line.trailer.begin && line.trailer.end == line.line_end.begin);
    if (!inside || !value) std::abort();
    l.next_line = line.whole.end;
}

struct Value {
    std::u16string name;
    uint32_t type;
    std::vector<uint8_t> data;
};

// Every value of a file, whole.
struct Values {
    std::vector<Value> all;
    std::vector<uint8_t> room;
};

uint8_t *on_whole_value_start(void *context, const uint16_t *name, uint32_t units,
                              uint32_t *capacity) {
    auto &v = *static_cast<Values *>(context);
    v.all.push_back({std::u16string(name, name + units), 0, {}});
    *capacity = static_cast<uint32_t>(v.room.size());
    return v.room.data();
}

void on_whole_value_end(void *context, uint32_t type, uint32_t size) {
    auto &v = *static_cast<Values *>(context);
    v.all.back().type = type;
    v.all.back().data.assign(v.room.begin(), v.room.begin() + size);
}

Values values_of(const uint8_t *data, size_t size) {
    Values v{{}, std::vector<uint8_t>(2 * size + 2)};  // no value's data is larger
    const marlit::regfile::Visitor visitor{&v, on_key, on_whole_value_start, on_whole_value_end};
    if (!marlit::regfile::parse(data, size, &visitor).ok) std::abort();
    return v;
}

void append(void *context, const uint8_t *bytes, size_t size) {
    static_cast<std::vector<uint8_t> *>(context)->insert(
        static_cast<std::vector<uint8_t> *>(context)->end(), bytes, bytes + size);
}

void round_trip(const Values &values, marlit::regfile::Encoding encoding) {
    std::vector<uint8_t> file;
    const marlit::regfile::Output out{&file, append, encoding,
                                      encoding == marlit::regfile::Encoding::kUtf16};
    marlit::regfile::write_mark(out);
    (void)marlit::regfile::write_text(out, "REGEDIT4", 8);
    marlit::regfile::write_line_end(out);
    marlit::regfile::write_section(out, marlit::regfile::Root::kUsers, nullptr, 0);
    marlit::regfile::write_line_end(out);
    for (const Value &v : values.all) {
        const auto *name = reinterpret_cast<const uint16_t *>(v.name.data());
        if (!marlit::regfile::write_value(out, name, static_cast<uint32_t>(v.name.size()), v.type,
                                          v.data.data(), v.data.size())) {
            std::abort();
        }
        marlit::regfile::write_line_end(out);
    }
    const Values back = values_of(file.data(), file.size());
    if (back.all.size() != values.all.size()) std::abort();
    for (size_t i = 0; i < back.all.size(); ++i) {
        const Value &a = values.all[i];
        const Value &b = back.all[i];
        if (a.name != b.name || a.type != b.type || a.data != b.data) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const marlit::regfile::ParseResult quiet = marlit::regfile::parse(data, size, nullptr);
    Listener listener{};
    listener.next_line = SIZE_MAX;
    const marlit::regfile::Visitor visitor{&listener, on_key, on_value_start, on_value_end,
                                           on_line};
    const marlit::regfile::ParseResult heard = marlit::regfile::parse(data, size, &visitor);
    if (heard.ok && listener.next_line != SIZE_MAX && listener.next_line != size) std::abort();
    if (quiet.ok != heard.ok || quiet.line != heard.line || quiet.message != heard.message) {
        std::abort();
    }
    if (quiet.line < 1 || quiet.line > size + 1 || quiet.ok != (quiet.message == nullptr)) {
        std::abort();
    }
    if (quiet.ok) {
        const Values values = values_of(data, size);
        round_trip(values, marlit::regfile::Encoding::kUtf8);
        round_trip(values, marlit::regfile::Encoding::kUtf16);
    }
    return 0;
}
