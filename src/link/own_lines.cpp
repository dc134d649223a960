/*
 * Keeps a ring of recently sent chat lines and matches received text against them, so that each
 * echo uses up one entry. NoteOwnLine fills the ring and TakeOwnEcho empties it by match or by
 * age.
 */
#include "link/own_lines.h"

#include <cstring>

#include "wire/packets.h"
#include "wire/text.h"

namespace {

struct OwnLine {
    bool Waiting = false;
    uint32_t Sent = 0;
    uint8_t Length = 0;
    char Text[kOutgoingTextWidth] = {};
};

struct OwnLines {
    OwnLine Lines[kOwnLineCount];
    int Next = 0;  // where the next line goes, over the oldest
};

OwnLines Own;

bool EndsWith(const uint8_t* text, size_t length, const OwnLine& line) {
    if (length < line.Length) return false;
    if (std::memcmp(text + length - line.Length, line.Text, line.Length) != 0) return false;
    if (length == line.Length) return true;
    // Only after a speaker's name: "Host: text", never "xtext".
    const size_t before = length - line.Length;
    // With "Host: hi" and the line "hi", before is 6, so the colon must be at 4 and the space at
    // 5.
    return before >= 2 && text[before - 2] == ':' && text[before - 1] == ' ';
}

}  // namespace

void NoteOwnLine(const char* text, uint32_t now) {
    // Refusing empty text also keeps Length above zero; an empty line would match the end of
    // anything.
    if (text[0] == '/' || text[0] == '\0') return;
    OwnLine& line = Own.Lines[Own.Next];
    Own.Next = (Own.Next + 1) % kOwnLineCount;
    CopyText(line.Text, text);
    line.Length = static_cast<uint8_t>(BoundedLength(line.Text, sizeof line.Text));
    line.Sent = now;
    line.Waiting = true;
}

bool TakeOwnEcho(const uint8_t* text, size_t length, uint32_t now) {
    size_t used = 0;
    while (used < length && text[used] != 0) ++used;
    for (OwnLine& line : Own.Lines) {
        if (!line.Waiting) continue;
        // Unsigned subtraction keeps the age right when the tick count wraps: sent at 0xFFFFFF00,
        // now 0x100, gives 512.
        if (now - line.Sent > kOwnLineEchoMs) {
            line.Waiting = false;
            continue;
        }
        if (EndsWith(text, used, line)) {
            line.Waiting = false;
            return true;
        }
    }
    return false;
}

void ForgetOwnLines() {
    Own = OwnLines{};
}
