// Little-endian reads and writes over byte spans. Every access is checked
// against the span: a read outside it yields 0, a write outside it is
// dropped, so no caller can touch a byte beyond its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

using ByteSpan = std::span<uint8_t>;
using ConstByteSpan = std::span<const uint8_t>;

inline bool Fits(size_t spanSize, size_t offset, size_t width) {
    return offset <= spanSize && width <= spanSize - offset;
}

inline uint8_t GetU8(ConstByteSpan bytes, size_t offset) {
    return Fits(bytes.size(), offset, 1) ? bytes[offset] : 0;
}

inline uint16_t GetU16(ConstByteSpan bytes, size_t offset) {
    if (!Fits(bytes.size(), offset, 2)) return 0;
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

inline uint32_t GetU32(ConstByteSpan bytes, size_t offset) {
    if (!Fits(bytes.size(), offset, 4)) return 0;
    return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<uint32_t>(bytes[offset + 2]) << 16) |
           (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

inline void PutU8(ByteSpan bytes, size_t offset, uint8_t value) {
    if (Fits(bytes.size(), offset, 1)) bytes[offset] = value;
}

inline void PutU16(ByteSpan bytes, size_t offset, uint16_t value) {
    if (!Fits(bytes.size(), offset, 2)) return;
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

inline void PutU32(ByteSpan bytes, size_t offset, uint32_t value) {
    if (!Fits(bytes.size(), offset, 4)) return;
    for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Writes a text field of `width` bytes: at most width - 1 characters, the
// rest of the field zero-filled, so the field always ends in a 0 byte.
inline void PutText(ByteSpan bytes, size_t offset, size_t width, const char* text) {
    if (width == 0 || !Fits(bytes.size(), offset, width)) return;
    size_t n = 0;
    if (text != nullptr) {
        while (n + 1 < width && text[n] != '\0') {
            bytes[offset + n] = static_cast<uint8_t>(text[n]);
            ++n;
        }
    }
    for (; n < width; ++n) bytes[offset + n] = 0;
}

// Writes a text field of `width` bytes as the simulator fills its own: at
// most `width` characters, so a text as long as the field has no 0 byte,
// and the rest of the field zero-filled.
inline void PutFieldText(ByteSpan bytes, size_t offset, size_t width, const char* text) {
    if (!Fits(bytes.size(), offset, width)) return;
    size_t n = 0;
    if (text != nullptr) {
        while (n < width && text[n] != '\0') {
            bytes[offset + n] = static_cast<uint8_t>(text[n]);
            ++n;
        }
    }
    for (; n < width; ++n) bytes[offset + n] = 0;
}

// The part of a received field that lies inside the span (empty if none).
inline ConstByteSpan FieldOf(ConstByteSpan bytes, size_t offset, size_t width) {
    if (offset >= bytes.size()) return {};
    size_t available = bytes.size() - offset;
    return bytes.subspan(offset, width < available ? width : available);
}
