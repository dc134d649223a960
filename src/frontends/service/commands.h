// Lines read on standard input, to be sent as the message editor sends
// them. Input is UTF-8 (the Windows console's characters are handed over
// as UTF-8 too); a line goes out in Windows-1252, as typed characters do,
// and is refused whole when it cannot: longer than 63 characters, a
// character Windows-1252 lacks, a control character, or bytes that are no
// UTF-8. Nothing is ever cut or changed silently.
#pragma once

#include <cstddef>

#include "core/app_state.h"

enum class CommandVerdict { Send, Empty, TooLong, NotWindows1252, NotUtf8, ControlCharacter };

struct CommandLine {
    CommandVerdict Verdict = CommandVerdict::Empty;
    int Characters = 0;           // in the whole line, as read
    char Text[kMessageWidth] = {};  // Windows-1252, when it is to be sent
    // The line as read (UTF-8, without its line end), when it fitted the
    // input buffer; empty for a line longer than that.
    const char* Read = "";
    size_t ReadLength = 0;
};

// What one line (without its LF; a CR before it is dropped) comes to.
CommandLine CheckCommandLine(const char* text, size_t length);

// The input buffer: whole lines are taken from it as they complete. A
// line longer than the buffer is counted as it streams past and reported
// as too long when its end arrives.
constexpr size_t kCommandInputSize = 1024;

void CommandInputReset();
// Where the next bytes read go, and how many fit (0 while the buffer
// holds lines not yet taken and is full).
char* CommandInputSpace(size_t* capacity);
void CommandInputAdded(size_t length);
// The input has ended: a last line without its LF counts as a line.
void CommandInputEnded();
// The oldest complete line; false when there is none. `line.Read` points
// into the buffer and holds until the next call.
bool TakeCommandLine(CommandLine* line);
