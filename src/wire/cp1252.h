// Windows-1252, the 8-bit text of the wire and of the settings files.
// Front-ends convert with these for display and for typed input.
#pragma once

#include <cstddef>
#include <cstdint>

// The Unicode code point of a byte, or -1 for the five bytes that
// Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D).
int32_t Cp1252ToUnicode(uint8_t byte);

// The byte for a code point, or -1 when Windows-1252 has none.
int Cp1252FromUnicode(uint32_t codePoint);

// True for bytes that would steer a terminal rather than show: C0 controls
// (0 to 31), DEL (127) and the undefined bytes.
bool Cp1252IsControl(uint8_t byte);

// The lower-case byte of a Windows-1252 letter (A to Z, the accented
// capitals, Š Œ Ž Ÿ); every other byte as it is. Words are matched
// folded, so that "DARN" and "darn" are one word.
uint8_t FoldCp1252Lower(uint8_t byte);

// True for the bytes words are made of: letters (accented ones and those
// of 0x80 to 0x9F included), digits and the apostrophe; every other byte
// ends a word.
bool Cp1252IsWordByte(uint8_t byte);

// Appends the UTF-8 encoding of `codePoint` to out[used..], never past
// `size`; returns the new used count (unchanged when it does not fit).
size_t AppendUtf8(char* out, size_t size, size_t used, uint32_t codePoint);

// Decodes one UTF-8 sequence from text[0..length): the code point, or -1
// for a malformed one; `consumed` is set to the bytes taken (at least 1).
int32_t DecodeUtf8(const char* text, size_t length, size_t* consumed);
