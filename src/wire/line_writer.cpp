#include "wire/line_writer.h"

#include <cstring>

LineWriter::LineWriter(char* out, size_t size) : Out(out), Size(size) {
    if (Size > 0) Out[0] = '\0';
    Full = Size == 0;
}

namespace {

// A piece of up to 32 bytes, as most are: its first and last words, which
// may overlap, copied as words rather than through a call of memcpy
// (under the fuzzers' sanitizers each call checks both ranges, and cost
// twice the rest of an append).
template <typename Word>
[[gnu::always_inline]] inline void CopyEnds(char* to, const char* from, size_t length) {
    Word first;
    Word last;
    std::memcpy(&first, from, sizeof first);
    std::memcpy(&last, from + length - sizeof last, sizeof last);
    std::memcpy(to, &first, sizeof first);
    std::memcpy(to + length - sizeof last, &last, sizeof last);
}

void CopyPiece(char* to, const char* from, size_t length) {
    if (length > 32) {
        std::memcpy(to, from, length);
    } else if (length > 16) {
        CopyEnds<uint64_t>(to, from, 16);
        CopyEnds<uint64_t>(to + length - 16, from + length - 16, 16);
    } else if (length >= 8) {
        CopyEnds<uint64_t>(to, from, length);
    } else if (length >= 4) {
        CopyEnds<uint32_t>(to, from, length);
    } else if (length >= 2) {
        CopyEnds<uint16_t>(to, from, length);
    } else if (length == 1) {
        *to = *from;
    }
}

}  // namespace

void AppendBytes(LineWriter& line, const char* bytes, size_t length) {
    if (line.Full) return;
    if (length >= line.Size - line.Used) {
        line.Full = true;
        return;
    }
    CopyPiece(line.Out + line.Used, bytes, length);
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
