/*
 * Converts between Windows-1252 bytes, Unicode code points and UTF-8, and sorts bytes into
 * controls, letters and word characters. One table covers 0x80 to 0x9F for both directions:
 * indexed by the byte one way, searched for the code point the other. No state is kept between
 * calls. Conversions report failure as -1, and appending reports it as an unchanged count, so
 * callers test the result before using it.
 */
#include "wire/cp1252.h"

namespace {

// 0x80 to 0x9F; 0 marks the undefined bytes. Every other byte is its own
// code point (ISO 8859-1).
constexpr uint16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

int32_t Cp1252ToUnicode(uint8_t byte) {
    if (byte < 0x80 || byte > 0x9F) return byte;
    uint16_t mapped = kHighControls[byte - 0x80];
    return mapped == 0 ? -1 : mapped;
}

int Cp1252FromUnicode(uint32_t codePoint) {
    // Code points 0x80 to 0x9F are control characters, not the bytes of the same number, so they
    // go on to the search and end as -1.
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) return static_cast<int>(codePoint);
    for (int i = 0; i < 32; ++i)
        if (kHighControls[i] != 0 && kHighControls[i] == codePoint) return 0x80 + i;
    return -1;
}

bool Cp1252IsControl(uint8_t byte) {
    return byte < 0x20 || byte == 0x7F || Cp1252ToUnicode(byte) < 0;
}

uint8_t FoldCp1252Lower(uint8_t byte) {
    if (byte >= 'A' && byte <= 'Z') return static_cast<uint8_t>(byte + 0x20);
    // Latin-1's capitals sit 0x20 below their small letters, but for the
    // multiplication sign.
    if (byte >= 0xC0 && byte <= 0xDE && byte != 0xD7) return static_cast<uint8_t>(byte + 0x20);
    // These capitals lie 0x10 below their small letters (0x8A to 0x9A), except Ÿ, whose small
    // letter is at 0xFF.
    switch (byte) {
        case 0x8A:  // Š
        case 0x8C:  // Œ
        case 0x8E:  // Ž
            return static_cast<uint8_t>(byte + 0x10);
        case 0x9F:  // Ÿ
            return 0xFF;
        default:
            return byte;
    }
}

bool Cp1252IsWordByte(uint8_t byte) {
    if ((byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')) return true;
    if (byte == '\'') return true;
    switch (byte) {
        case 0x83:  // ƒ
        case 0x8A:
        case 0x8C:
        case 0x8E:
        case 0x9A:
        case 0x9C:
        case 0x9E:
        case 0x9F:
        case 0xAA:  // ª
        case 0xB5:  // µ
        case 0xBA:  // º
            return true;
        default:
            break;
    }
    // From 0xC0 up all are letters but the multiplication and division signs.
    return byte >= 0xC0 && byte != 0xD7 && byte != 0xF7;
}

size_t AppendUtf8(char* out, size_t size, size_t used, uint32_t codePoint) {
    char bytes[4];
    size_t n = 0;
    if (codePoint < 0x80) {
        bytes[n++] = static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        bytes[n++] = static_cast<char>(0xC0 | (codePoint >> 6));
        bytes[n++] = static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        // U+20AC comes out as E2 82 AC: its top 4 bits, then two groups of 6.
        bytes[n++] = static_cast<char>(0xE0 | (codePoint >> 12));
        bytes[n++] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        bytes[n++] = static_cast<char>(0xF0 | (codePoint >> 18));
        bytes[n++] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    // A character goes in whole or not at all. `used > size` is tested first because the
    // subtraction would otherwise wrap.
    if (used > size || size - used < n) return used;
    for (size_t i = 0; i < n; ++i) out[used + i] = bytes[i];
    return used + n;
}

int32_t DecodeUtf8(const char* text, size_t length, size_t* consumed) {
    *consumed = 1;
    if (length == 0) return -1;
    const uint8_t lead = static_cast<uint8_t>(text[0]);
    if (lead < 0x80) return lead;
    size_t extra = 0;
    uint32_t point = 0;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they count as malformed.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        point = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        point = lead & 0x07u;
    } else {
        return -1;
    }
    // A sequence cut off by the end is malformed too; `consumed` stays 1 on every failure, so a
    // caller can step on by one byte.
    if (length < extra + 1) return -1;
    for (size_t i = 1; i <= extra; ++i) {
        const uint8_t next = static_cast<uint8_t>(text[i]);
        if ((next & 0xC0) != 0x80) return -1;
        point = (point << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and points past U+10FFFF are refused.
    const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    // E0 82 A9 gives 0xA9, below the 0x800 that three bytes must reach, so it is refused.
    if (point < smallest[extra] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) return -1;
    *consumed = extra + 1;
    return static_cast<int32_t>(point);
}
