#include "frontends/service/journal.h"

#include <cstdio>
#include <cstring>

#include "frontends/service/service_io.h"
#include "wire/cp1252.h"
#include "wire/packet_text.h"

namespace {

// Room kept at the end of a line for its ending, whatever was cut.
constexpr size_t kLineEndRoom = 32;

struct Journal {
    JournalSettings Settings;
    char Line[kJournalLineWidth] = {};
    LineWriter Writer{Line, sizeof Line - kLineEndRoom};
    size_t HeaderLength = 0;  // the line up to and including its event
    bool FirstListItem = true;
    char Buffer[kJournalBufferSize] = {};
    size_t Buffered = 0;
    uint32_t Dropped = 0;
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
        int year = 0, month = 0, day = 0;
        CivilFromDays(second / 86400, &year, &month, &day);
        const int64_t inDay = second % 86400;
        std::snprintf(J.Stamp, sizeof J.Stamp, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day,
                      static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60));
        J.StampSecond = second;
    }
    AppendText(line, J.Stamp);
    const int ms = static_cast<int>(timeMs % 1000);
    const char fraction[6] = {'.', static_cast<char>('0' + ms / 100), static_cast<char>('0' + ms / 10 % 10),
                              static_cast<char>('0' + ms % 10), 'Z', '\0'};
    AppendText(line, fraction);
}

void AppendSigned(LineWriter& line, int64_t value) {
    if (value >= 0 && value <= UINT32_MAX) {
        AppendNumber(line, static_cast<uint32_t>(value));
        return;
    }
    char digits[24];
    const int length = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
    if (length > 0) AppendBytes(line, digits, static_cast<size_t>(length));
}

// Plain " name=", JSON ,"name":
void BeginField(const char* name) {
    LineWriter& line = J.Writer;
    AppendText(line, J.Settings.Json ? ",\"" : " ");
    AppendText(line, name);
    AppendText(line, J.Settings.Json ? "\":" : "=");
}

void AppendWire(const char* text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    const size_t length = std::strlen(text);
    if (J.Settings.Json) {
        AppendJsonWireText(J.Writer, bytes, length);
    } else {
        AppendQuotedWireText(J.Writer, bytes, length);
    }
}

void AppendLocal(const char* text, size_t length) {
    if (J.Settings.Json) {
        AppendJsonLocalText(J.Writer, text, length);
    } else {
        AppendQuotedLocalText(J.Writer, text, length);
    }
}

void Buffer(const char* bytes, size_t length) {
    if (length > sizeof J.Buffer - J.Buffered) {
        ++J.Dropped;
        return;
    }
    std::memcpy(J.Buffer + J.Buffered, bytes, length);
    J.Buffered += length;
}

// A line about the journal itself: how many lines standard output could
// not take.
void NoteDropped(int64_t timeMs) {
    const uint32_t dropped = J.Dropped;
    J.Dropped = 0;
    char text[96];
    std::snprintf(text, sizeof text, "%u journal lines dropped: standard output could not take them",
                  static_cast<unsigned>(dropped));
    JournalBegin("status", JournalPriority::Warning, timeMs);
    JournalNumber("dropped", dropped);
    JournalWireText("text", text);
    JournalEnd();
}

}  // namespace

void JournalStart(const JournalSettings& settings) {
    J.Settings = settings;
    J.Buffered = 0;
    J.Dropped = 0;
    J.StampSecond = -1;
}

void JournalBegin(const char* event, JournalPriority priority, int64_t timeMs) {
    J.Writer = LineWriter(J.Line, sizeof J.Line - kLineEndRoom);
    LineWriter& line = J.Writer;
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
    AppendLocal(text, length);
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
    LineWriter& line = J.Writer;
    // The room kept at the end takes the ending, and the mark of a line
    // that was cut: a JSON line keeps only its time and event, so that it
    // still parses.
    char* out = line.Out;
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
    std::memcpy(out + used, ending, endingLength);
    Buffer(out, used + endingLength);
}

void JournalFlush(int64_t timeMs) {
    if (J.Buffered == 0) return;
    const long written = ServiceWriteOutput(J.Buffer, J.Buffered);
    if (written <= 0) return;
    const size_t taken = static_cast<size_t>(written) < J.Buffered ? static_cast<size_t>(written) : J.Buffered;
    std::memmove(J.Buffer, J.Buffer + taken, J.Buffered - taken);
    J.Buffered -= taken;
    // Writing works again: the gap is marked where it is, after the lines
    // that were buffered before it; the note goes out with the next flush.
    if (J.Dropped > 0) NoteDropped(timeMs);
}

size_t JournalBufferedBytes() {
    return J.Buffered;
}

uint32_t JournalDroppedLines() {
    return J.Dropped;
}
