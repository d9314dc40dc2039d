// The registry file parser on arbitrary bytes. Beyond not crashing (built with
// the address sanitizer), a parse must not depend on whether anyone listens,
// must write a value's data only within the room it was given, and the lines
// it reports to an editor must cover the file after its mark, in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
    const bool value = line.kind != marlit::regfile::Line::kValue ||
                       (line.name.begin >= line.whole.begin && line.name.end <= line.data.begin &&
                        line.data.end == line.trailer.begin &&
                        line.trailer.end == line.line_end.begin);
    if (!inside || !value) std::abort();
    l.next_line = line.whole.end;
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
    return 0;
}
