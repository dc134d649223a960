// Test control of the virtual clock: time moves only when the program
// sleeps or a test moves it.
#pragma once

#include <cstdint>

void VirtualClockSet(uint32_t tick);
void VirtualClockAdvance(uint32_t milliseconds);
