#include "platform/clock.h"

#include <time.h>

#include <cerrno>

uint32_t GetTick() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void SleepMilliseconds(uint32_t milliseconds) {
    timespec left{};
    left.tv_sec = milliseconds / 1000u;
    left.tv_nsec = static_cast<long>(milliseconds % 1000u) * 1000000L;
    // A signal (a terminal resize, say) must not cut the cycle short.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
