/*
 * Converts between 8-bit text and a terminal's character grid. TermCellsOfByte decides how one
 * byte shows; the history row and, through CellWidth, the centring of the status lines build on
 * it, so measured widths agree with the cells it yields. TermLayoutStatus takes its rows from
 * TermRowOfLine and its runs from NextLineRun. Typed characters go the other way, to key bytes and
 * modifiers.
 */
#include "console/terminal_text.h"

#include "console/key_codes.h"
#include "console/line_runs.h"
#include "wire/cp1252.h"
#include "wire/text.h"

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

int CellWidth(const char* text, int length, bool unicode) {
    int width = 0;
    TermCell cells[2];
    for (int i = 0; i < length; ++i) width += TermCellsOfByte(static_cast<uint8_t>(text[i]), unicode, cells);
    return width;
}

}  // namespace

int TermCellsOfByte(uint8_t byte, bool unicode, TermCell out[2]) {
    if (byte < 0x20 || byte == kKeyDelete) {
        // Caret notation: ^@ to ^_ for 0 to 31, ^? for DEL.
        out[0] = {'^', true};
        // Flipping bit 6 gives the caret letter: 0x1B becomes 0x5B, "[", and 0x7F becomes 0x3F,
        // "?".
        out[1] = {static_cast<uint32_t>(byte ^ 0x40), true};
        return 2;
    }
    if (byte < 0x80) {
        out[0] = {byte, false};
        return 1;
    }
    if (!unicode) {
        out[0] = {'?', true};
        return 1;
    }
    int32_t point = Cp1252ToUnicode(byte);
    if (point < 0) {
        out[0] = {kReplacement, true};
        return 1;
    }
    out[0] = {static_cast<uint32_t>(point), false};
    return 1;
}

int TermHistoryRow(const HistoryLine& line, bool unicode, TermCell* out, int capacity) {
    int count = 0;
    const TermCell mark[2] = {{line.Own ? uint32_t{'>'} : uint32_t{' '}, false, line.Own}, {' ', false, line.Own}};
    for (const TermCell& cell : mark)
        if (count < capacity) out[count++] = cell;
    const size_t length = BoundedLength(line.Text, sizeof line.Text);
    for (size_t i = 0; i < length; ++i) {
        TermCell cells[2];
        const int made = TermCellsOfByte(static_cast<uint8_t>(line.Text[i]), unicode, cells);
        // When the row fills up, a two-cell mark may be cut after its caret.
        for (int c = 0; c < made && count < capacity; ++c) {
            cells[c].Own = line.Own;
            out[count++] = cells[c];
        }
    }
    return count;
}

int TermRowOfLine(const UiStatusPicture& picture, int index) {
    int row = 0;
    // Tops of 0, 20, 40, 60, 90, 120 and 150 give the rows 0, 1, 2, 3, 5, 7 and 9.
    for (int i = 1; i <= index && i < kStatusLineCount; ++i)
        row += picture.Lines[i].Top - picture.Lines[i - 1].Top > kTermPixelsPerRow ? 2 : 1;
    return row;
}

int TermLayoutStatus(const UiStatusPicture& picture, int width, bool unicode, TermSegment* out,
                     int capacity) {
    int count = 0;
    for (int line = 0; line < kStatusLineCount; ++line) {
        const UiTextLine& text = picture.Lines[line];
        const int row = TermRowOfLine(picture, line);
        LineRunCursor cursor;
        LineRun run;
        while (NextLineRun(text, cursor, &run)) {
            // A skipped empty run still counts its row in the cursor, so "A\n\nB" puts B two rows
            // below A. Once capacity is reached, the remaining runs are walked but not stored.
            if (run.Length == 0 || count == capacity) continue;
            TermSegment& segment = out[count++];
            segment.Line = line;
            segment.Row = row + run.Row;
            segment.Offset = run.Offset;
            segment.Length = run.Length;
            segment.Width = CellWidth(text.Text + run.Offset, run.Length, unicode);
            // Division rounds toward zero: on 80 columns, 5 cells start at column 37 and 83 cells
            // at column -1.
            segment.Column = (width - segment.Width) / 2;
        }
    }
    return count;
}

int TermKeyFromCodePoint(uint32_t codePoint, bool unicode) {
    // Tested first, because DEL is below 0x80 and would otherwise pass through as ASCII.
    if (codePoint == kKeyDelete) return kKeyBackspace;
    if (codePoint < 0x80) return static_cast<int>(codePoint);
    if (!unicode) return -1;
    return Cp1252FromUnicode(codePoint);
}

TermModifiers TermModifiersOfKey(uint8_t key) {
    // The characters a US keyboard gives only with Shift held.
    static constexpr char kShifted[] = "~!@#$%^&*()_+{}|:\"<>?";
    TermModifiers modifiers;
    if (key >= 'A' && key <= 'Z') modifiers.Shift = true;
    for (const char* c = kShifted; *c != '\0'; ++c)
        if (key == static_cast<uint8_t>(*c)) modifiers.Shift = true;
    // Ctrl+C arrives as 3 and is read as Ctrl; Ctrl+M arrives as the same code as Enter and is
    // read as plain Enter.
    if (key >= 1 && key <= 26 && key != kKeyBackspace && key != kKeyTab && key != kKeyEnter) modifiers.Ctrl = true;
    return modifiers;
}
