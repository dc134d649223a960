#include "platform/clock.h"

#include <time.h>

#include <cerrno>

TARVIK_IDLE_PATH uint32_t GetTick() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

TARVIK_IDLE_PATH void SleepMilliseconds(uint32_t milliseconds) {
    // To a deadline, not for a span: a span started again with what is left
    // after each signal is rounded up and loses the handler's time at each
    // start, so a stream of signals (SIGHUP sent in a loop) stretches the
    // cycle without end. A signal (a terminal resize, say) must not cut the
    // cycle short either: the same deadline is slept to again.
    constexpr long kNanosecondsPerSecond = 1000000000L;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000u);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000u) * 1000000L;
    if (deadline.tv_nsec >= kNanosecondsPerSecond) {
        deadline.tv_nsec -= kNanosecondsPerSecond;
        deadline.tv_sec += 1;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

TARVIK_IDLE_PATH int64_t GetUtcSeconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec);
}
