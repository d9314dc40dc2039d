#include "host/fake/fake_os.h"

#include "host/host.h"

namespace marlit::fake {

std::vector<std::string> calls;
ModuleScript module;
ClockScript clock;

void set_clock_seconds(int64_t unix_seconds) {
    clock.file_time = static_cast<uint64_t>(unix_seconds * 10000000LL + 116444736000000000LL);
}

// Areas scripted in other files of the fake register their reset here.
std::vector<void (*)()> &area_resets() {
    static std::vector<void (*)()> resets;
    return resets;
}

void reset() {
    calls.clear();
    module = {};
    clock = {};
    for (auto *area_reset : area_resets()) {
        area_reset();
    }
}

}  // namespace marlit::fake

namespace marlit::os {

BOOL DisableThreadLibraryCalls(void *module) {
    fake::calls.emplace_back("DisableThreadLibraryCalls");
    fake::module.disabled.push_back(module);
    return fake::module.disable_result;
}

void GetSystemTime(SYSTEMTIME *time) {
    fake::calls.emplace_back("GetSystemTime");
    *time = SYSTEMTIME{};
    fake::clock.filled = time;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME *time, FILETIME *file_time) {
    fake::calls.emplace_back("SystemTimeToFileTime");
    EXPECT_EQ(time, fake::clock.filled) << "converted a record GetSystemTime did not fill";
    file_time->dwLowDateTime = static_cast<uint32_t>(fake::clock.file_time);
    file_time->dwHighDateTime = static_cast<uint32_t>(fake::clock.file_time >> 32U);
    return 1;
}

}  // namespace marlit::os
