// Wire text as velorsim reads and writes it: packets are written down by
// the program's one decoder (wire/packet_text.h), scenario text is UTF-8
// and goes on the wire as Windows-1252, and flags are named as the
// decoder names them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using ByteVector = std::vector<uint8_t>;

// The decoder's line for one datagram ("STA players=0 ...", "??? size=2
// hex=4142"): quoted, inert texts, never the "HLO" password.
std::string PacketText(const uint8_t* bytes, size_t size);
inline std::string PacketText(const ByteVector& datagram) {
    return PacketText(datagram.data(), datagram.size());
}
// Windows-1252 text in double quotes, inert, as the log's packets show it.
std::string QuotedText(const std::string& wire);
// Up to 32 bytes in hexadecimal, "..." after when there are more.
std::string HexText(const ByteVector& bytes);

// UTF-8 to Windows-1252. False, with the reason in `error`, for malformed
// UTF-8 or a character that Windows-1252 cannot hold.
bool Utf8ToWire(const std::string& utf8, std::string& wire, std::string& error);

// The StateFlags bit of a flag name as the log writes it ("front_end"),
// or -1.
int FlagBit(const std::string& name);
