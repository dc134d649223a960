// Bounded text into fixed buffers: every write keeps at most width - 1
// characters and always ends with a 0 byte.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies the text of `source` (up to its 0 byte) into `dest`, cut to fit.
void CopyText(char* dest, size_t width, const char* source);
// Copies a received text field: up to its first 0 byte or the end of the
// field, whichever comes first, cut to fit `dest`.
void CopyTextField(char* dest, size_t width, const uint8_t* field, size_t fieldWidth);

// printf into `dest`, cut to fit. The attribute lets GCC and Clang check
// each format against its arguments; other compilers ignore it.
[[gnu::format(printf, 3, 4)]] void FormatText(char* dest, size_t width, const char* format, ...);

template <size_t N>
void CopyText(char (&dest)[N], const char* source) {
    CopyText(dest, N, source);
}

// Changes only a to z; every other byte, 128 to 255 included, stays.
inline uint8_t AsciiUpper(uint8_t c) {
    return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

// Whole-string comparison where A to Z match a to z and every other byte
// must match exactly.
bool EqualsIgnoringAsciiCase(const char* a, const char* b);

// Length of a text held in a buffer of `width` bytes, never reading past it.
size_t BoundedLength(const char* text, size_t width);
