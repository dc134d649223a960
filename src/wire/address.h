// IPv4 addresses as the settings and the command lines write them: strict
// dotted quads, four decimal parts of 0 to 255 without signs, blanks or
// leading zeros. Addresses are held in network byte order (the first part
// in the first byte), as the sockets service takes them.
#pragma once

#include <cstddef>
#include <cstdint>

// False, leaving `address` alone, when `text` is not exactly a dotted quad.
bool ParseDottedQuad(const char* text, uint32_t* address);

// The address of four parts, in network byte order.
uint32_t AddressOf(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

// "a.b.c.d" into `out`, cut to fit (16 bytes always hold it).
void FormatDottedQuad(uint32_t address, char* out, size_t size);
constexpr size_t kDottedQuadWidth = 16;
