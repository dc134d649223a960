// One packet as one line of text, the same wherever packets are written
// down: velorsim's log and the service's journal. Fields are named
// ("STA players=2 conns=3 ... track=\"KX1\" flags=game,multi"); texts from
// the wire are quoted and inert (Windows-1252 as UTF-8, `"` and `\`
// escaped, control bytes and the undefined bytes as \xNN), so nothing
// written can steer a terminal or break a line. The password of "HLO" is
// never written. Nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>

// A line being written into a fixed buffer. Each piece goes in whole or
// not at all, and once one does not fit nothing more is added, so a line
// that is too long is cut cleanly at the end. `Out` always holds a
// 0-terminated text of `Used` bytes.
struct LineWriter {
    LineWriter(char* out, size_t size);
    char* Out;
    size_t Size;
    size_t Used = 0;
    bool Full = false;
};

void AppendText(LineWriter& line, const char* text);
void AppendBytes(LineWriter& line, const char* bytes, size_t length);
void AppendNumber(LineWriter& line, uint32_t value);
// `text` (Windows-1252, `length` bytes) in double quotes and inert.
void AppendQuotedWireText(LineWriter& line, const uint8_t* text, size_t length);
// Local text (UTF-8: a folder name, a line typed) in double quotes and
// inert: `"` and `\` escaped, control characters (C0, DEL, C1) and bytes
// that are no UTF-8 as \xNN, one per byte.
void AppendQuotedLocalText(LineWriter& line, const char* text, size_t length);
// The same as a JSON string, whose value reads as the quoted form does.
void AppendJsonLocalText(LineWriter& line, const char* text, size_t length);
// A received text field of `width` bytes, up to its first 0 byte, quoted.
void AppendQuotedField(LineWriter& line, const uint8_t* field, size_t width);
// `text` as a JSON string whose value is as inert as the quoted form:
// Windows-1252 as Unicode, and each control or undefined byte written
// as the four characters \xNN; a backslash reads \\ in the value, so
// that \xNN always stands for one byte.
void AppendJsonWireText(LineWriter& line, const uint8_t* text, size_t length);
// StateFlags as names joined by commas ("game,front_end,multi"), "bit11"
// and so on for the unnamed bits, "none" for 0.
void AppendFlagNames(LineWriter& line, uint16_t flags);
// The StateFlags bit whose name is written as `word` (`length` bytes, no
// 0 byte needed) by AppendFlagNames: "front_end" is 8. -1 for no flag,
// the "bit11" forms included.
int FlagBitOfWord(const char* word, size_t length);
// At most `limit` bytes in hexadecimal, "..." after when there were more.
void AppendHex(LineWriter& line, const uint8_t* bytes, size_t length, size_t limit);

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
