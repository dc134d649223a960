// How one line of the status picture falls into rows: the walk over its
// line breaks, written once for every front-end that draws the picture
// itself (the terminal, the desktop window).
#pragma once

#include <cstdint>

#include "platform/ui.h"

// One run of a line's text: `Length` bytes from `Offset`, drawn on the
// text row `Row` counted from the line's own top.
struct LineRun {
    int Offset = 0;
    int Length = 0;
    int Row = 0;
};

// Where a walk over a line stands; a fresh one starts at the beginning.
struct LineRunCursor {
    int Position = 0;
    int Row = 0;
    bool Done = false;
};

// The next run of `line`, or false once the text is done. In Tarvik's own
// texts a CR, an LF or a CR LF pair ends a run and the text goes on at the
// row below; runs may be empty. A received line is one run on its own row
// whatever it holds: its line breaks are bytes like any other control
// byte, for the front-end to show inert.
bool NextLineRun(const UiTextLine& line, LineRunCursor& cursor, LineRun* run);

// What a window shows for one byte of a line's text: its Windows-1252
// character, or for a control byte (a line break too) and the bytes
// Windows-1252 leaves undefined the replacement character, one inert mark
// that steers nothing.
constexpr uint32_t kShownReplacement = 0xFFFD;
uint32_t ShownCodePoint(uint8_t byte);
