/*
 * Converts dotted-quad text to a 32-bit address and back, copying bytes in memory order so the
 * first part is in the first byte on any machine, and storing a parsed address only once the whole
 * text has matched.
 */
#include "wire/address.h"

#include <cstring>

#include "wire/text.h"

namespace {

// One decimal part: 0 to 255, no sign, no leading zero.
bool ParsePart(const char*& text, uint8_t* part) {
    if (*text < '0' || *text > '9') return false;
    if (text[0] == '0' && text[1] >= '0' && text[1] <= '9') return false;
    unsigned value = 0;
    int digits = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10u + static_cast<unsigned>(*text - '0');
        // The test after each digit keeps `value` at 2559 or less (255, then a 9), so it cannot
        // overflow.
        if (++digits > 3 || value > 255u) return false;
        ++text;
    }
    *part = static_cast<uint8_t>(value);
    return true;
}

}  // namespace

bool ParseDottedQuad(const char* text, uint32_t* address) {
    if (text == nullptr) return false;
    uint8_t parts[4];
    for (int i = 0; i < 4; ++i) {
        // Text that ends early fails here on its 0 byte, before anything beyond it is read.
        if (i > 0 && *text++ != '.') return false;
        if (!ParsePart(text, &parts[i])) return false;
    }
    if (*text != '\0') return false;
    *address = AddressOf(parts[0], parts[1], parts[2], parts[3]);
    return true;
}

uint32_t AddressOf(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t address = 0;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

void FormatDottedQuad(uint32_t address, char* out, size_t size) {
    uint8_t b[4];
    std::memcpy(b, &address, sizeof b);
    FormatText(out, size, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}
