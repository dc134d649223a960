#include "frontends/service/journal.h"

#include <cstdio>
#include <cstring>

#include "frontends/service/service_io.h"
#include "platform/clock.h"
#include "wire/inert_text.h"
#include "wire/packet_text.h"

namespace {

// Room kept at the end of a line for its ending, whatever was cut.
constexpr size_t kLineEndRoom = 32;
// A pipe takes a write of at most PIPE_BUF bytes (4096 on Linux) whole or
// not at all: whole lines handed over in pieces no longer make a full
// pipe cut a line.
constexpr size_t kWritePiece = 4096;
// On the way out, standard output is given this long to take the last
// lines.
constexpr uint32_t kFinishMs = 1000;
constexpr uint32_t kFinishPauseMs = 50;

// What standard output did last, for the notes on standard error: each
// change is said once.
enum class OutputHealth : uint8_t { Writing, Failing, Gone };

struct Journal {
    JournalSettings Settings;
    char Line[kJournalLineWidth] = {};
    LineWriter Writer{Line, sizeof Line - kLineEndRoom};
    size_t HeaderLength = 0;  // the line up to and including its event
    bool Skipped = false;     // the line being built is below the threshold
    bool FirstListItem = true;
    char Buffer[kJournalBufferSize] = {};
    size_t Buffered = 0;
    // The bytes at the front of Buffer already written: a part of its
    // first line, which the next write completes.
    size_t Written = 0;
    uint32_t Dropped = 0;
    uint64_t DroppedEver = 0;
    OutputHealth Health = OutputHealth::Writing;
    // The time of day of the last line, to the second, already written.
    int64_t StampSecond = -1;
    char Stamp[64] = {};
};

Journal J;

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t days, int* year, int* month, int* day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shifted = (5 * dayOfYear + 2) / 153;
    *day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
    *month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
    *year = static_cast<int>(yearOfEra + era * 400 + (*month <= 2 ? 1 : 0));
}

// "2026-12-15T14:00:00.123Z"; the part to the second is kept, since most
// lines of a cycle share it.
void AppendTime(LineWriter& line, int64_t timeMs) {
    if (timeMs < 0) timeMs = 0;
    const int64_t second = timeMs / 1000;
    if (second != J.StampSecond) {
        FormatUtcSecond(timeMs, J.Stamp, sizeof J.Stamp);
        J.StampSecond = second;
    }
    AppendText(line, J.Stamp);
    const int ms = static_cast<int>(timeMs % 1000);
    const char fraction[6] = {'.', static_cast<char>('0' + ms / 100), static_cast<char>('0' + ms / 10 % 10),
                              static_cast<char>('0' + ms % 10), 'Z', '\0'};
    AppendText(line, fraction);
}

// Plain " name=", JSON ,"name":
void BeginField(const char* name) {
    LineWriter& line = J.Writer;
    AppendText(line, J.Settings.Json ? ",\"" : " ");
    AppendText(line, name);
    AppendText(line, J.Settings.Json ? "\":" : "=");
}

EscapeStyle Style() {
    return J.Settings.Json ? EscapeStyle::Json : EscapeStyle::Plain;
}

void AppendWire(const char* text) {
    AppendQuoted(J.Writer, text, std::strlen(text), TextEncoding::Windows1252, Style());
}

// The line made so far, finished with its ending (and the mark of a line
// that was cut); its length.
size_t FinishLine() {
    LineWriter& line = J.Writer;
    // The room kept at the end takes the ending, and the mark of a line
    // that was cut: a JSON line keeps only its time and event, so that it
    // still parses.
    size_t used = line.Used;
    const char* ending = J.Settings.Json ? "}\n" : "\n";
    if (line.Full) {
        if (J.Settings.Json) {
            used = J.HeaderLength;
            ending = ",\"cut\":true}\n";
        } else {
            ending = " (cut)\n";
        }
    }
    const size_t endingLength = std::strlen(ending);
    std::memcpy(line.Out + used, ending, endingLength);
    return used + endingLength;
}

bool Buffer(const char* bytes, size_t length) {
    if (length > sizeof J.Buffer - J.Buffered) return false;
    std::memcpy(J.Buffer + J.Buffered, bytes, length);
    J.Buffered += length;
    return true;
}

// A line about the journal itself: how many lines standard output could
// not take. Said only when it fits, so that the count is never lost.
void NoteDropped(int64_t timeMs) {
    const uint32_t dropped = J.Dropped;
    char text[96];
    std::snprintf(text, sizeof text, "%u journal lines dropped: standard output could not take them",
                  static_cast<unsigned>(dropped));
    JournalBegin("status", JournalPriority::Warning, timeMs);
    JournalNumber("dropped", dropped);
    JournalWireText("text", text);
    if (Buffer(J.Line, FinishLine())) J.Dropped = 0;
}

// Where the next write ends: the rest of a line begun, or whole lines up
// to kWritePiece bytes (one longer line alone).
size_t PieceEnd() {
    const char* start = J.Buffer + J.Written;
    const char* end = J.Buffer + J.Buffered;
    const char* piece = start;
    while (piece < end) {
        const void* newline = std::memchr(piece, '\n', static_cast<size_t>(end - piece));
        const char* lineEnd = newline != nullptr ? static_cast<const char*>(newline) + 1 : end;
        if (piece != start && static_cast<size_t>(lineEnd - start) > kWritePiece) break;
        piece = lineEnd;
        if (static_cast<size_t>(piece - start) >= kWritePiece) break;
    }
    return static_cast<size_t>(piece - J.Buffer);
}

// The start of the line that holds the byte before `at`.
size_t LineStart(size_t at) {
    while (at > 0 && J.Buffer[at - 1] != '\n') --at;
    return at;
}

// Standard error hears of each change in standard output's health.
void NoteHealth(const OutputWrite& last, bool tookSome) {
    OutputHealth now = J.Health;
    if (last.Status == OutputStatus::Gone) {
        now = OutputHealth::Gone;
    } else if (last.Status == OutputStatus::Failing) {
        now = OutputHealth::Failing;
    } else if (tookSome) {
        now = OutputHealth::Writing;
    }
    if (now == J.Health) return;
    J.Health = now;
    char line[256];
    switch (now) {
        case OutputHealth::Gone:
            std::snprintf(line, sizeof line, "tarvik-service: the journal cannot be written any more: %s\n",
                          last.Reason);
            break;
        case OutputHealth::Failing:
            std::snprintf(line, sizeof line,
                          "tarvik-service: the journal cannot be written: %s; its lines wait, and those that do "
                          "not fit are counted\n",
                          last.Reason);
            break;
        case OutputHealth::Writing:
            std::snprintf(line, sizeof line, "tarvik-service: the journal is written again (%u line%s dropped)\n",
                          static_cast<unsigned>(J.Dropped), J.Dropped == 1 ? "" : "s");
            break;
    }
    ServiceWriteNotice(line);
}

}  // namespace

void JournalStart(const JournalSettings& settings) {
    J.Settings = settings;
    J.Buffered = 0;
    J.Written = 0;
    J.Dropped = 0;
    J.DroppedEver = 0;
    J.Health = OutputHealth::Writing;
    J.StampSecond = -1;
}

void JournalBegin(const char* event, JournalPriority priority, int64_t timeMs) {
    J.Writer = LineWriter(J.Line, sizeof J.Line - kLineEndRoom);
    // Its pieces still come, into a line that is never kept: the callers
    // need not know the threshold. A line full from the start takes them
    // without a look at their bytes (the posts of every webhook and the
    // keep-alive are such lines).
    J.Skipped = priority == JournalPriority::Debug && !J.Settings.Verbose;
    LineWriter& line = J.Writer;
    if (J.Skipped) {
        line.Full = true;
        J.HeaderLength = 0;
        return;
    }
    if (J.Settings.Systemd) {
        const char prefix[4] = {'<', static_cast<char>('0' + static_cast<int>(priority)), '>', '\0'};
        AppendText(line, prefix);
    }
    if (J.Settings.Json) {
        AppendText(line, "{\"time\":\"");
        AppendTime(line, timeMs);
        AppendText(line, "\",\"event\":\"");
        AppendText(line, event);
        AppendText(line, "\"");
    } else {
        if (!J.Settings.Systemd) {
            AppendTime(line, timeMs);
            AppendText(line, " ");
        }
        AppendText(line, event);
    }
    J.HeaderLength = line.Used;
}

void JournalWhat(const char* word) {
    if (J.Settings.Json) {
        JournalWord("what", word);
        return;
    }
    AppendText(J.Writer, " ");
    AppendText(J.Writer, word);
}

void JournalWord(const char* name, const char* word) {
    BeginField(name);
    const char* quote = J.Settings.Json ? "\"" : "";
    AppendText(J.Writer, quote);
    AppendText(J.Writer, word);
    AppendText(J.Writer, quote);
}

void JournalNumber(const char* name, int64_t value) {
    BeginField(name);
    AppendSigned(J.Writer, value);
}

void JournalWireText(const char* name, const char* text) {
    BeginField(name);
    AppendWire(text);
}

void JournalLocalText(const char* name, const char* text, size_t length) {
    BeginField(name);
    AppendQuoted(J.Writer, text, length, TextEncoding::Utf8, Style());
}

void QuoteLocalText(char* out, size_t size, const char* text) {
    LineWriter line(out, size);
    AppendQuoted(line, text, std::strlen(text), TextEncoding::Utf8, EscapeStyle::Plain);
}

void JournalPacket(const uint8_t* bytes, size_t length) {
    if (J.Settings.Json) {
        AppendText(J.Writer, ",");
        AppendPacketJson(J.Writer, bytes, length);
    } else {
        AppendText(J.Writer, " ");
        AppendPacket(J.Writer, bytes, length);
    }
}

void JournalListBegin(const char* name) {
    BeginField(name);
    if (J.Settings.Json) AppendText(J.Writer, "[");
    J.FirstListItem = true;
}

void JournalListItem(const char* text) {
    if (!J.FirstListItem) AppendText(J.Writer, ",");
    J.FirstListItem = false;
    AppendWire(text);
}

void JournalListEnd() {
    if (J.Settings.Json) AppendText(J.Writer, "]");
}

void JournalEnd() {
    if (J.Skipped) return;
    if (!Buffer(J.Line, FinishLine())) {
        ++J.Dropped;
        ++J.DroppedEver;
    }
}

TARVIK_IDLE_PATH void JournalFlush(int64_t timeMs) {
    if (J.Buffered == 0 || J.Health == OutputHealth::Gone) return;
    const size_t before = J.Written;
    OutputWrite write;
    while (J.Written < J.Buffered) {
        const size_t end = PieceEnd();
        write = ServiceWriteOutput(J.Buffer + J.Written, end - J.Written);
        J.Written += write.Taken < end - J.Written ? write.Taken : end - J.Written;
        if (write.Status != OutputStatus::Written) break;
    }
    // A line cut by an error is taken back where the output allows it,
    // to be written whole later; elsewhere its rest completes it.
    const size_t lineStart = LineStart(J.Written);
    const bool error = write.Status == OutputStatus::Failing || write.Status == OutputStatus::Gone;
    if (error && lineStart < J.Written && ServiceTakeBackOutput(J.Written - lineStart))
        J.Written = lineStart;
    const bool tookSome = J.Written > before;
    // Whole lines written leave the buffer.
    const size_t done = LineStart(J.Written);
    std::memmove(J.Buffer, J.Buffer + done, J.Buffered - done);
    J.Buffered -= done;
    J.Written -= done;
    NoteHealth(write, tookSome);
    // Writing works again: the gap is marked where it is, after the lines
    // that were buffered before it; the note goes out with the next flush.
    if (tookSome && J.Dropped > 0) NoteDropped(timeMs);
}

void JournalFinish(int64_t timeMs) {
    for (uint32_t waited = 0; J.Buffered > 0 && J.Health != OutputHealth::Gone; waited += kFinishPauseMs) {
        JournalFlush(timeMs);
        if (J.Buffered == 0 || waited >= kFinishMs) break;
        SleepMilliseconds(kFinishPauseMs);
    }
    uint32_t unwritten = J.Dropped;
    // A line at a time: the buffer is up to 64 KB of long lines.
    const char* end = J.Buffer + J.Buffered;
    for (const char* at = J.Buffer; (at = static_cast<const char*>(std::memchr(at, '\n', end - at))) != nullptr; ++at)
        ++unwritten;
    if (unwritten == 0) return;
    char line[96];
    std::snprintf(line, sizeof line, "tarvik-service: %u journal line%s never written\n",
                  static_cast<unsigned>(unwritten), unwritten == 1 ? " was" : "s were");
    ServiceWriteNotice(line);
}

TARVIK_IDLE_PATH size_t JournalBufferedBytes() {
    return J.Buffered;
}

uint32_t JournalDroppedLines() {
    return J.Dropped;
}

void FormatUtcSecond(int64_t timeMs, char* out, size_t size) {
    if (timeMs < 0) timeMs = 0;
    const int64_t second = timeMs / 1000;
    int year = 0, month = 0, day = 0;
    CivilFromDays(second / 86400, &year, &month, &day);
    const int inDay = static_cast<int>(second % 86400);
    // By hand: snprintf cost more than the rest of a line, and a line
    // whose second changed makes its stamp anew. The year is 1970 or
    // later (no time is before it): four digits or more, as %04d has it.
    char rest[] = "-00-00T00:00:00";
    const int parts[] = {month, day, inDay / 3600, inDay / 60 % 60, inDay % 60};
    for (int i = 0; i < 5; ++i) {
        rest[3 * i + 1] = static_cast<char>('0' + parts[i] / 10);
        rest[3 * i + 2] = static_cast<char>('0' + parts[i] % 10);
    }
    LineWriter line(out, size);
    AppendNumber(line, static_cast<uint64_t>(year));
    AppendText(line, rest);
}

uint64_t JournalDroppedTotal() {
    return J.DroppedEver;
}
