// The clock service: the only way the program reads time or waits.
// Backends: posix/clock.cpp, win32/clock.cpp, and the virtual clock of
// tests/support, where sleeping advances time instantly.
#pragma once

#include <cstdint>

// Milliseconds since the machine started, as a 32-bit count that wraps
// after about 49.7 days.
uint32_t GetTick();
void SleepMilliseconds(uint32_t milliseconds);

// True when `deadline` has passed: now is later than it. Compared by the
// signed difference so that a deadline keeps its meaning across the wrap.
inline bool IsDue(uint32_t now, uint32_t deadline) {
    return static_cast<int32_t>(now - deadline) > 0;
}
