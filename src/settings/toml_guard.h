#pragma once

#include <cstddef>

// toml++ 3.3.0 asks whether a character is a blank through a table with
// holes: for many characters that are not ASCII (é among them) it reaches
// code the compiler was told can never run. It asks in more places than a
// reader can follow (wherever blanks may stand, and across the rest of a
// value it has found wrong, strings included), so no character that is not
// ASCII is let through to it: each one in a string is written as its
// escape, "\u00E9", a literal string becoming a basic one with its
// backslashes and quotes escaped; each in a comment becomes "?". The
// lines stay where they were, so the library's line numbers hold.
struct TomlUnparsable {
    int Line = 0;               // 0: `ascii` holds the text for the library
    const char* Why = nullptr;  // what is wrong on that line
};

// The room the library's text of `size` bytes can take: a character of
// two bytes in a string is written as an escape of six, and nothing
// grows more; and a terminating 0.
constexpr size_t TomlAsciiRoom(size_t size) {
    return 3 * size + 1;
}

// Into `ascii`, `room` bytes (TomlAsciiRoom), not the heap: under the
// sanitizers a block made for each reading was filled and its fresh
// pages touched, more than the copy cost.
TomlUnparsable MakeTomlAscii(const char* text, size_t size, char* ascii, size_t room, size_t* length);
