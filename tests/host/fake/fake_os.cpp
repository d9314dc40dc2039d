#include "host/fake/fake_os.h"

#include <atomic>
#include <thread>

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

namespace marlit::os {

// The fake's lock is a real one (a spin lock in the lock's storage), so the
// families can be driven from several threads; it is not logged as a call.
void AcquireLock(Lock *lock) {
    auto *flag = reinterpret_cast<std::atomic<uint32_t> *>(lock->storage.data());
    uint32_t expected = 0;
    while (!flag->compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
        expected = 0;
        std::this_thread::yield();
    }
}

void ReleaseLock(Lock *lock) {
    reinterpret_cast<std::atomic<uint32_t> *>(lock->storage.data())->store(0, std::memory_order_release);
}

}  // namespace marlit::os
