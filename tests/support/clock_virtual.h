// Test control of the virtual clock: time moves only when the program
// sleeps or a test moves it. The wall clock (GetUtcSeconds) moves with it
// and can be set or jumped as a machine's clock can: a suspend moves it
// on while the tick stands still, an operator or NTP sets it anywhere.
#pragma once

#include <cstdint>

// Where the wall clock stands until a test sets it: 2026-01-05 00:00 UTC,
// a Monday.
constexpr int64_t kVirtualWallStart = 1767571200;

// Sets the tick; the wall clock goes on from where it stood.
void VirtualClockSet(uint32_t tick);
void VirtualClockAdvance(uint32_t milliseconds);
// The wall clock reads `utcSeconds` now and moves on with the tick.
void VirtualWallClockSet(int64_t utcSeconds);
// The wall clock moved on (or back) by `seconds`, the tick unchanged.
void VirtualWallClockJump(int64_t seconds);
