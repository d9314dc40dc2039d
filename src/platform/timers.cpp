#include "host/host.h"
#include "marlit_platform.h"
#include "platform/platform.h"

namespace {

// 100-ns intervals from 1601-01-01 to 1970-01-01.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;
constexpr uint64_t kFileTimeTicksPerSecond = 10000000ULL;
constexpr uint32_t kMicrosecondsPerSecond = 1000000U;

// The clock counts whole seconds, so readings move in steps of 1000000 and
// wrap every 2^32 microseconds; intervals are taken modulo 2^32.
uint32_t reading_from(uint64_t seconds) {
    return static_cast<uint32_t>(seconds) * kMicrosecondsPerSecond;
}

}  // namespace

namespace marlit {

uint64_t _QKTimer_ImplGetSeconds(uint64_t *seconds) {
    os::SYSTEMTIME now{};
    os::GetSystemTime(&now);
    os::FILETIME file_time{};
    (void)os::SystemTimeToFileTime(&now, &file_time);
    const uint64_t ticks =
        (static_cast<uint64_t>(file_time.dwHighDateTime) << 32U) | file_time.dwLowDateTime;
    // A clock before 1970 wraps here rather than going negative.
    const uint64_t result = (ticks - kUnixEpochAsFileTime) / kFileTimeTicksPerSecond;
    if (seconds != nullptr) {
        *seconds = result;
    }
    return result;
}

}  // namespace marlit

void QKTimer_Init(QKTimer *timer) {
    timer->start = 0;
    timer->elapsed = 0;
    timer->spare = 0;
}

void QKTimer_Reset(QKTimer *timer) {
    timer->start = 0;
    timer->elapsed = 0;
}

uint32_t QKTimer_Start(QKTimer *timer) {
    const uint64_t seconds = marlit::_QKTimer_ImplGetSeconds(nullptr);
    timer->start = reading_from(seconds);
    return static_cast<uint32_t>(seconds);
}

uint32_t QKTimer_Stop(QKTimer *timer) {
    const uint32_t interval = reading_from(marlit::_QKTimer_ImplGetSeconds(nullptr)) - timer->start;
    timer->elapsed += interval;
    return interval;
}

uint32_t _QKTimer_ImplGetTime(void) {
    return reading_from(marlit::_QKTimer_ImplGetSeconds(nullptr));
}
