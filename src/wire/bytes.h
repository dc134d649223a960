// Little-endian reads and writes over byte spans. Every access is checked
// against the span: a read outside it yields 0, a write outside it is
// dropped, so no caller can touch a byte beyond its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "wire/text.h"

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

// A field of `width` bytes: at most `most` characters of `text`, then 0
// bytes to the end. A block at a time: every packet sent is filled so.
inline void PutFieldBytes(uint8_t* field, size_t width, const char* text, size_t most) {
    const size_t n = text != nullptr ? BoundedLength(text, most) : 0;
    if (n > 0) std::memcpy(field, text, n);
    if (width > n) std::memset(field + n, 0, width - n);
}

// Writes a text field of `width` bytes: at most width - 1 characters, the
// rest of the field zero-filled, so the field always ends in a 0 byte.
inline void PutText(ByteSpan bytes, size_t offset, size_t width, const char* text) {
    if (width == 0 || !Fits(bytes.size(), offset, width)) return;
    PutFieldBytes(bytes.data() + offset, width, text, width - 1);
}

// Writes a text field of `width` bytes as the simulator fills its own: at
// most `width` characters, so a text as long as the field has no 0 byte,
// and the rest of the field zero-filled.
inline void PutFieldText(ByteSpan bytes, size_t offset, size_t width, const char* text) {
    if (!Fits(bytes.size(), offset, width)) return;
    PutFieldBytes(bytes.data() + offset, width, text, width);
}

// The part of a received field that lies inside the span (empty if none).
inline ConstByteSpan FieldOf(ConstByteSpan bytes, size_t offset, size_t width) {
    if (offset >= bytes.size()) return {};
    size_t available = bytes.size() - offset;
    return bytes.subspan(offset, width < available ? width : available);
}
