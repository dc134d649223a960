#include "platform/clock.h"
#include "support/clock_virtual.h"

namespace {

// The wall clock is kept as where it stood at a tick, so that it moves
// with virtual time until a test sets or jumps it.
struct VirtualClock {
    uint32_t Now = 0;
    int64_t WallMsAtMark = kVirtualWallStart * 1000;
    uint32_t MarkTick = 0;
};



VirtualClock Clock;

int64_t WallMs() {
    return Clock.WallMsAtMark + static_cast<int64_t>(Clock.Now - Clock.MarkTick);
}

}  // namespace

uint32_t GetTick() {
    return Clock.Now;
}

void SleepMilliseconds(uint32_t milliseconds) {
    Clock.Now += milliseconds;
}

int64_t GetUtcSeconds() {
    const int64_t ms = WallMs();
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

void VirtualClockSet(uint32_t tick) {
    Clock.WallMsAtMark = WallMs();
    Clock.MarkTick = tick;
    Clock.Now = tick;
}

void VirtualClockAdvance(uint32_t milliseconds) {
    Clock.Now += milliseconds;
}

void VirtualWallClockSet(int64_t utcSeconds) {
    Clock.WallMsAtMark = utcSeconds * 1000;
    Clock.MarkTick = Clock.Now;
}

void VirtualWallClockJump(int64_t seconds) {
    Clock.WallMsAtMark = WallMs() + seconds * 1000;
    Clock.MarkTick = Clock.Now;
}
