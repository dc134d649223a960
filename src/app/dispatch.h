// What Tarvik does with one datagram from the simulator.
#pragma once

#include <cstddef>
#include <cstdint>

// Takes one waiting datagram through ReceiveDatagram and applies it.
// False when there was none to take, so the caller knows to stop.
bool HandleDatagram();

// Applies one received datagram (at most 512 bytes); HandleDatagram's
// second half, kept apart so tests and fuzzers can feed bytes directly.
void ApplyDatagram(const uint8_t* bytes, size_t length);
