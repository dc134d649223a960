// The link's health in a few words, for a front-end's own bar (the
// terminal's menu bar), never for the seven lines: whether the link is
// open, whether the simulator has answered the last "HLO", and how long
// ago it was last heard from.
#pragma once

#include <cstddef>
#include <cstdint>

// After this long without an answer to S the text says what to check.
constexpr uint32_t kNoAnswerHintMs = 10000;

// Holds every text FormatLinkHealth writes.
constexpr size_t kLinkHealthWidth = 64;

// One of: "no link"; "link open" (before S); "waiting for the first
// answer"; "no answer for N s: check address, ports, password" (once S has
// had none for 10 s); "last datagram N s ago" (or min, h).
void FormatLinkHealth(char* out, size_t size, uint32_t now);
