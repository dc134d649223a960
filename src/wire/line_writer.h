// A line of text written into a fixed buffer, piece by piece. Each piece
// goes in whole or not at all, and once one does not fit nothing more is
// added, so a line that is too long is cut cleanly between pieces. Nothing
// here allocates.
#pragma once

#include <cstddef>
#include <cstdint>

// `Out` always holds a 0-terminated text of `Used` bytes.
struct LineWriter {
    LineWriter(char* out, size_t size);
    char* Out;
    size_t Size;
    size_t Used = 0;
    bool Full = false;
};

void AppendText(LineWriter& line, const char* text);
void AppendBytes(LineWriter& line, const char* bytes, size_t length);
void AppendNumber(LineWriter& line, uint64_t value);
void AppendSigned(LineWriter& line, int64_t value);
// At most `limit` bytes in hexadecimal, "..." after when there were more.
void AppendHex(LineWriter& line, const uint8_t* bytes, size_t length, size_t limit);
