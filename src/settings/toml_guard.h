#pragma once

#include <cstddef>
#include <string>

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

TomlUnparsable MakeTomlAscii(const char* text, size_t size, std::string* ascii);
