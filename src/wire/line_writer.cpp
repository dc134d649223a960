#include "wire/line_writer.h"

#include <cstring>

LineWriter::LineWriter(char* out, size_t size) : Out(out), Size(size) {
    if (Size > 0) Out[0] = '\0';
    Full = Size == 0;
}

void AppendBytes(LineWriter& line, const char* bytes, size_t length) {
    if (line.Full) return;
    if (length >= line.Size - line.Used) {
        line.Full = true;
        return;
    }
    std::memcpy(line.Out + line.Used, bytes, length);
    line.Used += length;
    line.Out[line.Used] = '\0';
}

void AppendText(LineWriter& line, const char* text) {
    AppendBytes(line, text, std::strlen(text));
}

void AppendNumber(LineWriter& line, uint64_t value) {
    // By hand: a journal writes several numbers a datagram, and snprintf
    // costs more than all the rest of a line.
    char digits[20];
    size_t first = sizeof digits;
    do {
        digits[--first] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    AppendBytes(line, digits + first, sizeof digits - first);
}

void AppendSigned(LineWriter& line, int64_t value) {
    char digits[24];
    size_t first = sizeof digits;
    // The magnitude unsigned: the most negative value has no positive twin.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        digits[--first] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[--first] = '-';
    AppendBytes(line, digits + first, sizeof digits - first);
}

void AppendHex(LineWriter& line, const uint8_t* bytes, size_t length, size_t limit) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < length && i < limit; ++i) {
        const char pair[2] = {kDigits[bytes[i] >> 4], kDigits[bytes[i] & 0x0F]};
        AppendBytes(line, pair, 2);
    }
    if (length > limit) AppendText(line, "...");
}
