// The parts of the terminal front-end that need no terminal: how 8-bit
// (Windows-1252) text becomes screen cells, where the seven lines of the
// window sit on a grid of character rows, and how typed characters become
// the 8-bit keys the window delivers. frontends/terminal draws and reads with
// curses on top of these.
#pragma once

#include <cstdint>

#include "console/chat_history.h"
#include "platform/ui.h"

// One screen column.
struct TermCell {
    uint32_t CodePoint = ' ';
    // Stands for a byte that would steer the terminal (a control byte, or
    // one Windows-1252 leaves undefined); drawn highlighted so it reads as
    // a mark, not as text.
    bool Inert = false;
    // Tarvik's own words among received ones: drawn bold, as nothing
    // received ever is.
    bool Own = false;
};

// The cells that show one byte of text: one for a character; two for a
// control byte, in caret form ("^[" for ESC, "^?" for DEL); a replacement
// glyph for the undefined bytes. With `unicode` false (a terminal that is
// not UTF-8) every byte above 127 shows as an inert "?". Never yields a
// code point below 32, DEL, or 128 to 159, so nothing drawn can steer the
// terminal. Returns the count, 1 or 2.
int TermCellsOfByte(uint8_t byte, bool unicode, TermCell out[2]);

// One row of the chat-history pane, from column 0 on, at most `capacity`
// cells; returns the count. The text starts in the third column. A line
// of Tarvik's own has a ">" in the first, and all its cells are Own; a
// received line leaves the first two blank and has no Own cell, so that
// none can look like one of Tarvik's own.
constexpr int kTermHistoryRowCells = 2 + 2 * kStatusTextWidth;
int TermHistoryRow(const HistoryLine& line, bool unicode, TermCell* out, int capacity);

// Window lines are 20 pixels apart where they follow each other directly;
// a wider gap becomes one blank row.
constexpr int kTermPixelsPerRow = 20;

// The row, counted from the top of the client area, at which line `index`
// of the picture starts.
int TermRowOfLine(const UiStatusPicture& picture, int index);

// One run of a line's text between line breaks, placed on the grid.
struct TermSegment {
    int Line = 0;    // index of the line in the picture
    int Row = 0;     // from the top of the client area
    int Column = 0;  // of the first cell; negative when wider than the screen
    int Offset = 0;  // first byte of the run in the line's text
    int Length = 0;  // bytes
    int Width = 0;   // cells
};

// A line break can follow every byte: this many runs always fit.
constexpr int kTermMaxSegments = kStatusLineCount * kStatusTextWidth;

// Places the seven lines on a screen `width` columns wide, in the window's
// order: each run is centred on its own row; a CR, an LF, or a CR LF pair
// ends a run and the text goes on at the row below, where a later line may
// paint over it. Text is never wrapped; runs wider than the screen stick
// out on both sides and the drawer cuts them. Empty runs are left out.
// Returns the number of runs stored (at most `capacity`).
int TermLayoutStatus(const UiStatusPicture& picture, int width, bool unicode, TermSegment* out,
                     int capacity);

// The 8-bit key for a typed code point, or -1 when there is none: DEL
// (what most terminals send for Backspace) becomes Backspace 8; ASCII
// passes unchanged; other characters become their Windows-1252 byte where
// that code page has one (only with `unicode`).
int TermKeyFromCodePoint(uint32_t codePoint, bool unicode);

// A terminal sends characters, not key states; the Shift and Ctrl state of
// a key is therefore read off the character itself: upper-case letters and
// the shifted symbols of a US keyboard were typed with Shift, codes 1 to 26
// (other than Backspace, Tab and Enter, which have keys of their own) with
// Ctrl.
struct TermModifiers {
    bool Shift = false;
    bool Ctrl = false;
};
TermModifiers TermModifiersOfKey(uint8_t key);
