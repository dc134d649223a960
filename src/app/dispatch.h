// What Tarvik does with the datagrams from the simulator: the link only
// receives them; here each is taken to the state, the rules and the
// status line.
#pragma once

#include <cstddef>
#include <cstdint>

// Hands every waiting datagram, in arrival order, to HandleDatagram; at
// most kMaxDatagramsPerCycle (link/udp_link.h) in one call.
void PollLink();

// Takes one waiting datagram through ReceiveDatagram and applies it.
// False when there was none to take, so the caller knows to stop.
bool HandleDatagram();

// Applies one received datagram (at most 512 bytes); HandleDatagram's
// second half, kept apart so tests and fuzzers can feed bytes directly.
// One that is not refused counts as the simulator's answer.
void ApplyDatagram(const uint8_t* bytes, size_t length);
