#include "frontends/service/commands.h"

#include <cstring>

#include "wire/cp1252.h"
#include "wire/inert_text.h"

namespace {

struct Input {
    char Buffer[kCommandInputSize] = {};
    size_t Used = 0;
    size_t Taken = 0;  // bytes at the front already handed out
    bool Ended = false;
    // A line longer than the buffer: its characters are counted while the
    // rest of it streams past, then it is reported.
    bool Overlong = false;
    bool OverlongEnded = false;
    int OverlongCharacters = 0;
};

Input In;

// Characters of UTF-8 text: every byte but the continuation bytes.
int CountCharacters(const char* text, size_t length) {
    int count = 0;
    for (size_t i = 0; i < length; ++i)
        if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) ++count;
    return count;
}

const char* FindLineEnd(const char* text, size_t length) {
    return static_cast<const char*>(std::memchr(text, '\n', length));
}

// While skipping a long line: counts what passes up to its end, and keeps
// whatever follows the end.
void SkipOverlong() {
    const char* end = FindLineEnd(In.Buffer, In.Used);
    const size_t skipped = end != nullptr ? static_cast<size_t>(end - In.Buffer) : In.Used;
    In.OverlongCharacters += CountCharacters(In.Buffer, skipped);
    if (end == nullptr) {
        In.Used = 0;
        return;
    }
    In.Overlong = false;
    In.OverlongEnded = true;
    const size_t rest = In.Used - skipped - 1;
    std::memmove(In.Buffer, end + 1, rest);
    In.Used = rest;
}

}  // namespace

CommandLine CheckCommandLine(const char* text, size_t length) {
    CommandLine line;
    if (length > 0 && text[length - 1] == '\r') --length;
    line.Read = text;
    line.ReadLength = length;
    if (length == 0) return line;

    bool malformed = false;
    bool control = false;
    bool missing = false;  // a character Windows-1252 lacks
    size_t stored = 0;
    for (size_t at = 0; at < length;) {
        // Printable ASCII is its own Windows-1252 byte and no control: most
        // lines are little else, and decoding it a character at a time was
        // most of what checking a line cost.
        const uint8_t first = static_cast<uint8_t>(text[at]);
        if (first >= 0x20 && first < 0x7F) {
            ++at;
            ++line.Characters;
            if (stored < kMaxMessageLength) line.Text[stored++] = static_cast<char>(first);
            continue;
        }
        const Utf8Character character = NextUtf8Character(text + at, length - at);
        at += character.Consumed;
        ++line.Characters;
        const int byte = character.Byte;
        if (character.CodePoint < 0) {
            malformed = true;
        } else if (byte < 0) {
            missing = true;
        } else if (Cp1252IsControl(static_cast<uint8_t>(byte))) {
            control = true;
        } else if (stored < kMaxMessageLength) {
            line.Text[stored++] = static_cast<char>(byte);
        }
    }
    line.Text[stored] = '\0';
    if (line.Characters > kMaxMessageLength) {
        line.Verdict = CommandVerdict::TooLong;
    } else if (malformed) {
        line.Verdict = CommandVerdict::NotUtf8;
    } else if (control) {
        line.Verdict = CommandVerdict::ControlCharacter;
    } else if (missing) {
        line.Verdict = CommandVerdict::NotWindows1252;
    } else {
        line.Verdict = CommandVerdict::Send;
    }
    return line;
}

void CommandInputReset() {
    In = Input{};
}

char* CommandInputSpace(size_t* capacity) {
    if (In.Taken > 0) {
        std::memmove(In.Buffer, In.Buffer + In.Taken, In.Used - In.Taken);
        In.Used -= In.Taken;
        In.Taken = 0;
    }
    // A full buffer without a line end holds the start of a line too long
    // for it.
    if (In.Used == sizeof In.Buffer && FindLineEnd(In.Buffer, In.Used) == nullptr) {
        In.Overlong = true;
        In.OverlongCharacters = 0;
        SkipOverlong();
    }
    *capacity = sizeof In.Buffer - In.Used;
    return In.Buffer + In.Used;
}

void CommandInputAdded(size_t length) {
    In.Used += length;
    if (In.Overlong) SkipOverlong();
}

void CommandInputEnded() {
    In.Ended = true;
    if (In.Overlong) {
        In.Overlong = false;
        In.OverlongEnded = true;
    }
}

TARVIK_IDLE_PATH bool TakeCommandLine(CommandLine* line) {
    if (In.OverlongEnded) {
        In.OverlongEnded = false;
        *line = CommandLine{};
        line->Verdict = CommandVerdict::TooLong;
        line->Characters = In.OverlongCharacters;
        return true;
    }
    const char* start = In.Buffer + In.Taken;
    const size_t waiting = In.Used - In.Taken;
    if (waiting == 0) return false;
    const char* end = FindLineEnd(start, waiting);
    if (end == nullptr && !In.Ended) return false;
    const size_t length = end != nullptr ? static_cast<size_t>(end - start) : waiting;
    *line = CheckCommandLine(start, length);
    In.Taken += end != nullptr ? length + 1 : length;
    return true;
}
