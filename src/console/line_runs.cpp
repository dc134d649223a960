/*
 * Splits a line's text into rows without copying it: each NextLineRun call resumes at the cursor
 * and hands back an offset, a length and a row.
 */
#include "console/line_runs.h"

#include "wire/cp1252.h"
#include "wire/text.h"

namespace {

bool IsBreak(char c) {
    return c == '\r' || c == '\n';
}

}  // namespace

bool NextLineRun(const UiTextLine& line, LineRunCursor& cursor, LineRun* run) {
    if (cursor.Done) return false;
    const char* text = line.Text;
    const int length = static_cast<int>(BoundedLength(text, sizeof line.Text));
    int end = cursor.Position;
    if (line.Received) {
        end = length;
    } else {
        while (end < length && !IsBreak(text[end])) ++end;
    }
    run->Offset = cursor.Position;
    run->Length = end - cursor.Position;
    run->Row = cursor.Row;
    // Done is set together with the last run, so an empty text still gives one empty run; "A\r\n"
    // gives "A" on row 0 and an empty run on row 1.
    if (end >= length) {
        cursor.Done = true;
        return true;
    }
    // CR LF is one line break, as in the window.
    if (text[end] == '\r' && end + 1 < length && text[end + 1] == '\n') ++end;
    cursor.Position = end + 1;
    ++cursor.Row;
    return true;
}

uint32_t ShownCodePoint(uint8_t byte) {
    const int32_t point = Cp1252ToUnicode(byte);
    return Cp1252IsControl(byte) || point < 0 ? kShownReplacement : static_cast<uint32_t>(point);
}
