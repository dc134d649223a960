// How velorsim shows and reads wire text: bytes from the wire are printed
// quoted, with controls escaped, so nothing received ever steers a
// terminal; scenario text is UTF-8 and goes on the wire as Windows-1252.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using ByteVector = std::vector<uint8_t>;

// A received text field, up to its first 0 byte or the end of the field.
std::string FieldText(const uint8_t* field, size_t width);

// `text` (Windows-1252) in double quotes: printable characters as UTF-8,
// `"` and `\` escaped with a backslash, every control byte (and the five
// undefined bytes) as \xNN.
std::string QuoteWireText(const std::string& text);

// Up to `limit` bytes in hexadecimal, "..." appended when there are more.
std::string HexBytes(const uint8_t* bytes, size_t size, size_t limit = 32);

// UTF-8 to Windows-1252. False, with the reason in `error`, for malformed
// UTF-8 or a character that Windows-1252 cannot hold.
bool Utf8ToWire(const std::string& utf8, std::string& wire, std::string& error);

// Names of the StateFlags bits, as they appear in logs and scenarios;
// null for the unnamed bits 11 to 15.
const char* FlagName(int bit);
// -1 when `name` is no flag name.
int FlagBit(const std::string& name);
// "game,multi"; "none" for 0; unnamed bits as "bit11" and so on.
std::string DescribeFlags(uint16_t flags);
