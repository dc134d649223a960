/*
 * Reads the Windows tick counter and system time and sleeps; the functions share no state and need
 * no call order.
 */
#include "platform/clock.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// Wraps to 0 after about 49.7 days, so compare ticks by unsigned difference.
uint32_t GetTick() {
    return static_cast<uint32_t>(GetTickCount());
}

void SleepMilliseconds(uint32_t milliseconds) {
    Sleep(milliseconds);
}

int64_t GetUtcSeconds() {
    // FILETIME counts 100 ns steps from 1601; 1970 is this many seconds on.
    constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const uint64_t steps = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<int64_t>(steps / 10000000u) - kSecondsFrom1601To1970;
}
