// The registry file parser on arbitrary bytes. Beyond not crashing (built with
// the address sanitizer), a parse must not depend on whether anyone listens,
// and must write a value's data only within the room it was given.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const marlit::regfile::ParseResult quiet = marlit::regfile::parse(data, size, nullptr);
    Listener listener{};
    const marlit::regfile::Visitor visitor{&listener, on_key, on_value_start, on_value_end};
    const marlit::regfile::ParseResult heard = marlit::regfile::parse(data, size, &visitor);
    if (quiet.ok != heard.ok || quiet.line != heard.line || quiet.message != heard.message) {
        std::abort();
    }
    if (quiet.line < 1 || quiet.line > size + 1 || quiet.ok != (quiet.message == nullptr)) {
        std::abort();
    }
    return 0;
}
