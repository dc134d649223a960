#include "platform/clock.h"
#include "support/clock_virtual.h"

namespace {

struct VirtualClock {
    uint32_t Now = 0;
};

VirtualClock Clock;

}  // namespace

uint32_t GetTick() {
    return Clock.Now;
}

void SleepMilliseconds(uint32_t milliseconds) {
    Clock.Now += milliseconds;
}

void VirtualClockSet(uint32_t tick) {
    Clock.Now = tick;
}

void VirtualClockAdvance(uint32_t milliseconds) {
    Clock.Now += milliseconds;
}
