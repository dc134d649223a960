// One packet as one line of text, the same wherever packets are written
// down: velorsim's log and the service's journal. Fields are named
// ("STA players=2 conns=3 ... track=\"KX1\" flags=game,multi"); texts from
// the wire are quoted and inert (inert_text.h), so nothing written can
// steer a terminal or break a line. The password of "HLO" is
// never written. Nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/inert_text.h"
#include "wire/line_writer.h"

// StateFlags as names joined by commas ("game,front_end,multi"), "bit11"
// and so on for the unnamed bits, "none" for 0.
void AppendFlagNames(LineWriter& line, uint16_t flags);
// The StateFlags bit whose name is written as `word` (`length` bytes, no
// 0 byte needed) by AppendFlagNames: "front_end" is 8. -1 for no flag,
// the "bit11" forms included.
int FlagBitOfWord(const char* word, size_t length);

// A line that holds the description of any packet whole.
constexpr size_t kPacketTextWidth = 768;

// The description of one datagram: a packet's tag and named fields; for a
// datagram that is no packet "??? size=N hex=...", for a tag nobody knows
// "XYZ size=N unknown", for a known tag of the wrong size
// "STA size=27 invalid, expected 28".
void AppendPacket(LineWriter& line, const uint8_t* bytes, size_t length);
// The same fields as JSON object members, without braces:
// "tag":"STA","players":2,...,"track":"KX1","flags":["game","multi"].
// A datagram that is no packet gives "tag":"???","size":N,"hex":"...",
// an unknown tag "size":N,"unknown":true, a wrong size
// "size":N,"invalid":true,"expected":M.
void AppendPacketJson(LineWriter& line, const uint8_t* bytes, size_t length);
// The plain description into `out`; returns its length.
size_t DescribePacket(const uint8_t* bytes, size_t length, char* out, size_t size);
