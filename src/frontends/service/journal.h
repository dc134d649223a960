// The service's journal: one line per event on standard output, plain
// text or one JSON object a line. A line is built piece by piece between
// JournalBegin and JournalEnd; finished lines wait in a fixed buffer until
// JournalFlush hands them to standard output without waiting, once a
// cycle. When the output cannot take them (a pipe nobody reads, a full
// disk) and the buffer is full, new lines are dropped and counted, and the
// count is journaled once writing works again; an error is said on
// standard error, once, and so is the end of it. A line is written whole
// or not at all where the output allows it, and otherwise completed by
// the next write. Nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>

// The sd-daemon priorities a line can carry. Debug is for what comes
// every few seconds or minutes however well things go (the keep-alive,
// the watchdog's routine question), and is left out unless asked for, so
// that neither the journal nor `systemctl status` fills with it.
enum class JournalPriority : uint8_t { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

struct JournalSettings {
    bool Json = false;
    // Started by systemd with standard output on its journal: each line
    // opens with its priority ("<6>"), and plain lines carry no time (the
    // journal stamps them itself).
    bool Systemd = false;
    // Debug lines are written too.
    bool Verbose = false;
};

// A fresh journal: nothing buffered, nothing dropped.
void JournalStart(const JournalSettings& settings);

// `event` is one of the journal's words (start, stop, link, state, chat,
// status, sent, watchdog, command, settings, rule, metrics); `timeMs` is milliseconds
// since 1970 (UTC).
void JournalBegin(const char* event, JournalPriority priority, int64_t timeMs);
// What happened, in one word: plain "link opened", JSON "what":"opened".
void JournalWhat(const char* word);
// A word of Tarvik's own; a number.
void JournalWord(const char* name, const char* word);
void JournalNumber(const char* name, int64_t value);
// Windows-1252 text (from the wire or the settings files), quoted and
// inert (wire/inert_text.h).
void JournalWireText(const char* name, const char* text);
// UTF-8 text (a folder name, a line typed on standard input), quoted and
// inert: malformed bytes, controls and the characters that reorder or
// hide text appear as \xNN.
void JournalLocalText(const char* name, const char* text, size_t length);
// The same quoted text as a plain line has it, into `out` (cut to fit),
// for messages on standard error before the journal starts.
void QuoteLocalText(char* out, size_t size, const char* text);
// A packet's tag and fields (plain "MST text=...", JSON "tag":"MST",...).
void JournalPacket(const uint8_t* bytes, size_t length);
// A list of Windows-1252 texts: plain name="a","b", JSON "name":["a","b"].
void JournalListBegin(const char* name);
void JournalListItem(const char* text);
void JournalListEnd();
// Finishes the line and buffers it, or drops and counts it when the
// buffer cannot take it.
void JournalEnd();

// One attempt to write what is buffered, never waiting.
void JournalFlush(int64_t timeMs);
// On the way out, after the last line: standard output is given a moment
// (a second at most) to take what waits, and standard error is told how
// many lines it never took.
void JournalFinish(int64_t timeMs);

// "2026-12-15T14:00:00", the UTC time of day to the second of `timeMs`
// (milliseconds since 1970), as every line of the journal stamps it.
void FormatUtcSecond(int64_t timeMs, char* out, size_t size);

// For tests and benchmarks.
size_t JournalBufferedBytes();
uint32_t JournalDroppedLines();  // dropped and not yet journaled
uint64_t JournalDroppedTotal();  // dropped since the start

// The widths: the longest line (a settings line with 255 track codes of
// hostile bytes fits), and the buffer of lines not yet written.
constexpr size_t kJournalLineWidth = 16384;
constexpr size_t kJournalBufferSize = 65536;
