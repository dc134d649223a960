#include "platform/clock.h"
#include "support/clock_virtual.h"

namespace {
uint32_t VirtualNow = 0;
}

uint32_t GetTick() {
    return VirtualNow;
}

void SleepMilliseconds(uint32_t milliseconds) {
    VirtualNow += milliseconds;
}

void VirtualClockSet(uint32_t tick) {
    VirtualNow = tick;
}

void VirtualClockAdvance(uint32_t milliseconds) {
    VirtualNow += milliseconds;
}
