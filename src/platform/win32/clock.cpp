#include "platform/clock.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

uint32_t GetTick() {
    return static_cast<uint32_t>(GetTickCount());
}

void SleepMilliseconds(uint32_t milliseconds) {
    Sleep(milliseconds);
}
