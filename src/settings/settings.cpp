/*
 * Turns the text of the link settings and the race rules into values, with findings beside them
 * that name the line concerned. Values are known by position alone: labels are read and thrown
 * away, so the lines must be taken in the file's order. ReadLine moves one shared TextFile along
 * and notes why it stopped; Take carries that to the Say functions, which word the findings. A bad
 * port, a bad address or an unread link file sets Failure, which LoadLinkSettings reports as not
 * usable, while trouble in the race rules gives findings only. The two Load functions copy values
 * into App and let the findings go.
 */
#include "settings/settings.h"

#include "settings/finding.h"

#include <climits>
#include <cstring>

#include "wire/address.h"
#include "wire/cp1252.h"
#include "wire/inert_text.h"
#include "wire/packet_text.h"
#include "wire/text.h"

namespace {

constexpr int kEndOfFile = -1;
constexpr int kCtrlZ = 26;
constexpr int kLinkLabelWidth = 64;
constexpr int kRulesLabelWidth = 128;
constexpr int kNumberWidth = 16;
// Past this many seconds the vote window times 1000 no longer fits the
// 32-bit tick arithmetic and wraps.
constexpr int kLongestVoteWindow = 4294967;

// Gives the next byte as 0 to 255, or kEndOfFile once the bytes run out or a Ctrl-Z is met. Ended
// makes that lasting: bytes after a Ctrl-Z are never returned.
int NextChar(TextFile& file) {
    if (file.Ended) return kEndOfFile;
    if (file.At >= file.Size) {
        file.Ended = true;
        return kEndOfFile;
    }
    // The position moves even for a Ctrl-Z, and ReadLine relies on it to tell a line ended by
    // Ctrl-Z from a read that found nothing.
    const int c = file.Bytes[file.At++];
    if (c == kCtrlZ) {
        file.Ended = true;
        return kEndOfFile;
    }
    // CR LF becomes one line end; otherwise the LF would be read as an extra empty line. A CR
    // standing alone is returned as it is, and ReadLine ends the line on it too.
    if (c == '\r' && file.At < file.Size && file.Bytes[file.At] == '\n') {
        ++file.At;
        return '\n';
    }
    return c;
}

// One file being read, and what has been said about it.
struct Reader {
    TextFile& File;
    SettingsFindings& Findings;
    const char* Name;
    // Shared by the whole reading of one file, so that the values missing after its end do not
    // repeat the same finding.
    bool EndSaid = false;

    Finding At(int line) { return Finding(Findings, Name, line); }
};

// What one ReadLine did, seen from the file.
struct Read {
    // The line where the read began, taken before ReadLine counts on, so a finding names the line
    // of the value and not the one after it.
    int Line = 0;
    // Characters stored, without the terminator; it is not updated when the text is trimmed later.
    size_t Length = 0;
    TextFile::End End = TextFile::End::LineEnd;
    bool Missing() const { return End == TextFile::End::Missing; }
};

// One ReadLine with its circumstances kept. The limit counts the terminator, and must be above 0:
// ReadLine leaves the destination untouched otherwise, and strlen would then run over unset
// memory.
Read Take(Reader& reader, char* destination, int limit) {
    Read read;
    read.Line = reader.File.Line;
    ReadLine(reader.File, destination, limit);
    read.Length = std::strlen(destination);
    read.End = reader.File.LastEnd;
    return read;
}

// The length test comes first, so that an empty text never looks at the byte before its start.
bool EndsInBlank(const char* text, size_t length) {
    return length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t');
}

// Blanks and tabs left at the end of the address line are easy to miss
// and no part of an address.
void TrimTrailingBlanks(char* text) {
    size_t length = std::strlen(text);
    while (EndsInBlank(text, length)) text[--length] = '\0';
}

// The cast matters where char is signed: a byte such as 0x81 would otherwise be passed on as a
// negative number.
bool HoldsControlBytes(const char* text) {
    for (const char* p = text; *p != '\0'; ++p)
        if (Cp1252IsControl(static_cast<uint8_t>(*p))) return true;
    return false;
}

// Said once, at the first value the file no longer holds.
void SayEnd(Reader& reader, const Read& read, const char* consequence) {
    if (reader.EndSaid) return;
    reader.EndSaid = true;
    reader.At(read.Line).Say("the file ends here: ").Say(consequence).Add();
}

// A read that leaves the rest of its line to the next: every later value
// comes one line late.
void SayShift(Reader& reader, const Read& read, const char* what, int limit) {
    // A text of exactly limit - 1 characters counts here too, since its line end is still unread.
    // With the 16 of kNumberWidth, a line of 15 characters makes the next read return an empty
    // line.
    if (read.End == TextFile::End::Limit) {
        reader.At(read.Line)
            .Say(what)
            .Say(" reaches the reader's limit of ")
            .Number(limit - 1)
            .Say(" characters: the rest of the line, at least its line end, is read as the next line, so every "
                 "later value is one line off")
            .Add();
    } else if (read.End == TextFile::End::ZeroByte) {
        reader.At(read.Line)
            .Say(what)
            .Say(" holds a 0 byte, which ends the line there: the rest is read as the next line, so every later "
                 "value is one line off")
            .Add();
    }
}

// The label's text is not checked, but it has to be read with its own limit, because an overlong
// label shifts what follows just as a value does. The limit may not exceed kRulesLabelWidth, the
// size of the buffer.
void TakeLabel(Reader& reader, int limit) {
    char label[kRulesLabelWidth];
    SayShift(reader, Take(reader, label, limit), "this label", limit);
}

// What follows the digits of a number line: nothing, blanks (harmless),
// or text that the reader ignores. `quote` only for Setup.txt.
void SayAfterNumber(Reader& reader, const Read& read, const char* number, const char* what, bool quote) {
    const char* p = number;
    while (*p == ' ' || *p == '\t') ++p;
    // Blanks, sign and digits are skipped just as ParseDecimal reads them, so the two must change
    // together. For "30 sec", `rest` is " sec", with its blank, and that is what gets quoted.
    if (*p == '+' || *p == '-') ++p;
    while (*p >= '0' && *p <= '9') ++p;
    const char* rest = p;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') return;
    Finding finding = reader.At(read.Line);
    finding.Say(what).Say(": ");
    if (quote) {
        finding.Quote(rest).Say(" after the number is ignored");
    } else {
        finding.Say("what follows the number on its line is ignored");
    }
    finding.Add();
}

// A number line: false when it holds no number (`value` is then as it
// was), with where it stood in `read`.
bool TakeNumber(Reader& reader, const char* what, char (&number)[kNumberWidth], int* value, Read* read,
                bool quote) {
    *read = Take(reader, number, kNumberWidth);
    // Said before the number is parsed, so a line that shifts the later ones is reported whether
    // or not it holds a number.
    SayShift(reader, *read, what, kNumberWidth);
    if (read->Missing() || !ParseDecimal(number, value)) return false;
    SayAfterNumber(reader, *read, number, what, quote);
    return true;
}

// Ends the sentence the caller began and adds the finding, so the caller must not add it again.
void SayStops(Finding& finding, StatusId status) {
    finding.Say("the program stops with \"").Say(StatusTextOf(status).Text).Say("\"").Add();
}

// A port line into the working number `port`, which keeps its value when
// the line holds no number: the listen port must have one, and the send
// port then takes the listen port's. Nothing of orvane_cfg.txt is ever
// quoted, numbers included.
void ReadPort(Reader& reader, LinkReading* reading, int* port, bool listen) {
    const StatusId status = listen ? StatusId::ListenPortInvalid : StatusId::SendPortInvalid;
    char number[kNumberWidth];
    Read read;
    TakeLabel(reader, kLinkLabelWidth);
    const bool parsed =
        TakeNumber(reader, listen ? "the listen port line" : "the send port line", number, port, &read, false);
    // This tests the working number, not the line. Without a number the listen port is still 0 and
    // fails, while the send port still has the listen port's valid value and passes.
    const bool valid = *port >= 1 && *port <= 65535;
    if (!parsed && listen) {
        Finding finding = reader.At(read.Line);
        finding.Say(read.Missing() ? "the listen port is missing: " : "the listen port line holds no number: ");
        SayStops(finding, status);
    } else if (!parsed && read.Length > 0) {
        // Only a line with text on it is worth a finding; an empty or missing send port line takes
        // the listen port's number silently.
        reader.At(read.Line)
            .Say("the send port line holds no number: the listen port's number is used for it too")
            .Add();
    } else if (parsed && !valid) {
        Finding finding = reader.At(read.Line);
        finding.Say(listen ? "the listen port" : "the send port").Say(" is outside 1 to 65535: ");
        SayStops(finding, status);
    }
    // Checked before the cast to 16 bits, which would turn 65537 into port 1. On failure the port
    // in Values is left as it was.
    if (!valid) {
        reading->Failure = status;
        return;
    }
    (listen ? reading->Values.ListenPort : reading->Values.SendPort) = static_cast<uint16_t>(*port);
}

void ReadAddress(Reader& reader, LinkReading* reading) {
    LinkSettings& link = reading->Values;
    TakeLabel(reader, kLinkLabelWidth);
    const Read read = Take(reader, link.HostAddress, sizeof link.HostAddress);
    SayShift(reader, read, "the address", sizeof link.HostAddress);
    // Has to come before the parse below, so that blanks after the address do not decide whether
    // it is accepted.
    TrimTrailingBlanks(link.HostAddress);
    // An address that is none would give a link that opens and then drops
    // every send and every datagram without a word: refused, as a bad port
    // is, so the link never opens.
    uint32_t host = 0;
    if (!ParseDottedQuad(link.HostAddress, &host)) {
        // Failure is set but reading goes on, so the findings about the password are still given
        // in the same run.
        reading->Failure = StatusId::AddressInvalid;
        Finding finding = reader.At(read.Line);
        if (read.Missing()) {
            // Marks the end as said, since the finding below says it itself; ReadPassword would
            // otherwise report it a second time.
            reader.EndSaid = true;
            finding.Say("the file ends here: there is no simulator address, so ");
        } else {
            finding.Say("the address is not an IPv4 address in dotted form (four numbers of 0 to 255, no host "
                        "name): ");
        }
        SayStops(finding, StatusId::AddressInvalid);
    } else if (host == 0) {
        // A finding only: Failure stays unset, so the settings still count as usable.
        reader.At(read.Line)
            .Say("the address is 0.0.0.0, which is no simulator: every answer is dropped, since none comes from "
                 "0.0.0.0")
            .Add();
    }
}

void ReadPassword(Reader& reader, LinkReading* reading) {
    LinkSettings& link = reading->Values;
    TakeLabel(reader, kLinkLabelWidth);
    const Read read = Take(reader, link.AdminPassword, sizeof link.AdminPassword);
    // The password is the last value, so SayShift is not used: a rest left on its line can
    // displace nothing. Blanks are reported but kept, unlike those after the address. The findings
    // describe the password and never show it.
    if (read.Missing()) {
        SayEnd(reader, read, "there is no administrator password, so the simulator refuses the greeting");
    } else if (read.End == TextFile::End::ZeroByte) {
        reader.At(read.Line).Say("the password line holds a 0 byte: only what comes before it is sent").Add();
    } else if (read.Length == 0) {
        reader.At(read.Line).Say("the administrator password is empty").Add();
    } else if (EndsInBlank(link.AdminPassword, read.Length)) {
        reader.At(read.Line).Say("blanks at the end of the password line belong to the password").Add();
    }
    if (read.End == TextFile::End::Limit) {
        // Nothing after the password is read, so only more characters on
        // its own line matter.
        char rest[2];
        // One more character tells a password that just fills its buffer from one that is too
        // long: in the first case this read meets the line end or the end of the file, and `rest`
        // stays empty.
        ReadLine(reader.File, rest, sizeof rest);
        if (rest[0] != '\0')
            reader.At(read.Line)
                .Say("the password is longer than ")
                .Number(static_cast<int>(sizeof link.AdminPassword) - 1)
                .Say(" characters: only the first ones are sent")
                .Add();
    }
}

// A text of Setup.txt into `destination`.
void ReadRuleText(Reader& reader, char* destination, int width, const char* what) {
    // Past the end of the file the destination becomes an empty text, so it is terminated in
    // either case.
    const Read read = Take(reader, destination, width);
    SayShift(reader, read, what, width);
    if (read.Missing()) {
        SayEnd(reader, read, "the rules after it are empty or zero");
    } else if (HoldsControlBytes(destination)) {
        reader.At(read.Line)
            .Say(what)
            .Say(" ")
            .Quote(destination)
            .Say(" holds control bytes or bytes that are no text (shown as \\xNN): they are sent to the "
                 "simulator as they are")
            .Add();
    }
}

// A number of Setup.txt, which stays 0 when its line holds none: false
// then, with the end of the file or the missing number said.
bool ReadRuleNumber(Reader& reader, const char* what, int* value, Read* read, const char* atEnd,
                    const char* asZero) {
    char number[kNumberWidth];
    // `value` must be 0 on entry: a line without a number leaves it alone, and the finding below
    // says it is read as 0.
    if (TakeNumber(reader, what, number, value, read, true)) return true;
    if (read->Missing()) {
        SayEnd(reader, *read, atEnd);
    } else {
        reader.At(read->Line)
            .Say(what)
            .Say(" ")
            .Quote(number)
            .Say(" is no number: it is read as 0, so ")
            .Say(asZero)
            .Add();
    }
    return false;
}

// Fills the first TrackCount rows. The count must already lie within 0 to kMaxAllowedTracks, which
// ReadRaceRules sees to, as it is used here as the row limit without a check.
void ReadTracks(Reader& reader, RaceRules& rules) {
    int missing = 0;
    Read firstMissing;
    bool continued = false;  // this row is the rest of the line before it
    for (int row = 0; row < rules.TrackCount; ++row) {
        char* code = rules.AllowedTracks[row];
        const Read read = Take(reader, code, kTrackCodeWidth);
        if (read.Missing()) {
            // The loop runs on after the end, so the remaining rows are set to empty texts and
            // counted. With a count of 5 and 3 lines, `missing` ends at 2 and the finding names 3
            // lines.
            if (missing++ == 0) firstMissing = read;
            continue;
        }
        // One finding at most for a row, the first that fits. The limit comes first because a cut
        // code may end in a blank that is not the end of its line.
        if (read.End == TextFile::End::Limit) {
            reader.At(read.Line)
                .Say("the track code ")
                .Quote(code)
                .Say(" reaches the reader's limit of 7 characters: the rest of the line, at least its line end, is "
                     "read as the next track, so every later track is one line off")
                .Add();
        } else if (read.Length == 0 && !continued) {
            reader.At(read.Line).Say("an empty track line: no reported track matches it").Add();
        } else if (EndsInBlank(code, read.Length)) {
            reader.At(read.Line)
                .Say("blanks at the end of the track code ")
                .Quote(code)
                .Say(": the simulator's code never matches it")
                .Add();
        } else if (HoldsControlBytes(code)) {
            reader.At(read.Line)
                .Say("the track code ")
                .Quote(code)
                .Say(" holds control bytes or bytes that are no text: no track code of the simulator has them")
                .Add();
        }
        // After a code that just fills its row, the next row holds only the line end left over.
        // Remembering this keeps that row from being reported as an empty track line.
        continued = read.End == TextFile::End::Limit || read.End == TextFile::End::ZeroByte;
    }
    if (missing > 0)
        reader.At(firstMissing.Line)
            .Say("the count says ")
            .Number(rules.TrackCount)
            .Say(" tracks, but only ")
            .Number(rules.TrackCount - missing)
            .Say(" lines follow: the missing ones are empty")
            .Add();

    // Lines after the last track the count names are never read.
    for (;;) {
        char extra[kRulesLabelWidth];
        const Read read = Take(reader, extra, sizeof extra);
        if (read.Missing()) break;
        // Empty lines are passed over, among them the line end left by a last code that filled its
        // row. The first line with text gives the one finding and ends the search.
        if (read.Length == 0) continue;
        reader.At(read.Line)
            .Say("more lines follow the ")
            .Number(rules.TrackCount)
            .Say(rules.TrackCount == 1 ? " track" : " tracks")
            .Say(" the count names: they are ignored")
            .Add();
        break;
    }
}

}  // namespace

// Only the pointer is kept, so `bytes` must outlive the TextFile.
TextFile TextOf(const uint8_t* bytes, size_t size) {
    TextFile file;
    file.Bytes = bytes;
    file.Size = size;
    return file;
}

// Reads up to the next line end, which is taken but not stored, and always terminates the
// destination when the limit is above 0. LastEnd tells why it stopped, and Line moves on only when
// a line was finished.
void ReadLine(TextFile& file, char* destination, int limit) {
    if (limit <= 0) return;
    int stored = 0;
    // The position, not the number of stored characters, shows whether the read took anything: an
    // empty line and a lone Ctrl-Z store nothing, yet both move it.
    const size_t start = file.At;
    for (;;) {
        // Tested before the next byte is taken, so what does not fit stays in the file for the
        // next read. Line is not counted up, as that read is still on the same line.
        if (stored >= limit - 1) {
            file.LastEnd = TextFile::End::Limit;
            break;
        }
        const int c = NextChar(file);
        if (c == kEndOfFile) {
            // A read that took nothing at all found the file already
            // ended; one that took text, or the Ctrl-Z, ended a line.
            if (file.At == start) {
                file.LastEnd = TextFile::End::Missing;
            } else {
                file.LastEnd = TextFile::End::FileEnd;
                ++file.Line;
            }
            break;
        }
        // The 0 byte itself is used up, but the line is not counted as finished: the next read
        // starts just behind it, under the same line number.
        if (c == 0) {
            file.LastEnd = TextFile::End::ZeroByte;
            break;
        }
        if (c == '\r' || c == '\n') {
            file.LastEnd = TextFile::End::LineEnd;
            ++file.Line;
            break;
        }
        destination[stored++] = static_cast<char>(c);
    }
    destination[stored] = '\0';
}

// Reads blanks, an optional sign and digits, and ignores what comes after. False, with `value`
// untouched, when no digit follows, as for "", "-" or "abc".
bool ParseDecimal(const char* text, int* value) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9') return false;
    long long magnitude = 0;
    // Widened before the sign is turned, since -INT_MIN does not fit an int. The negative limit is
    // thus one larger, and INT_MIN itself can be read.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        // Held at the limit after each digit, so a number of any length cannot overflow:
        // "99999999999" gives 2147483647. Callers then find it outside their range instead of
        // seeing a wrapped value that might pass.
        if (magnitude > limit) magnitude = limit;
    }
    *value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

void ReadLinkSettings(TextFile& file, LinkReading* reading) {
    Reader reader{file, reading->Findings, kLinkSettingsFile};
    // One working number for both ports: a send port line without a number
    // leaves the listen port's value, so both ports are then the same.
    int port = 0;
    ReadPort(reader, reading, &port, true);
    // A failed port ends the reading here: the lines after it are not looked at and get no
    // findings until the port is right.
    if (reading->Failure != StatusId::None) return;
    ReadPort(reader, reading, &port, false);
    if (reading->Failure != StatusId::None) return;
    ReadAddress(reader, reading);
    ReadPassword(reader, reading);
}

void ReadRaceRules(TextFile& file, RulesReading* reading) {
    Reader reader{file, reading->Findings, kRaceRulesFile};
    RaceRules& rules = reading->Values;
    TakeLabel(reader, kRulesLabelWidth);
    ReadRuleText(reader, rules.WelcomeText, sizeof rules.WelcomeText, "the welcome text");
    TakeLabel(reader, kRulesLabelWidth);
    ReadRuleText(reader, rules.VoteReplyText, sizeof rules.VoteReplyText, "the vote reply");
    TakeLabel(reader, kRulesLabelWidth);
    Read read;
    // The range is checked only when a number was read, as the 0 of a missing one has its own
    // finding. 4294967 seconds make 4294967000 ms, which still fits 32 bits; 4294968 would wrap to
    // 704 ms. A window outside the range is reported but kept as read.
    if (ReadRuleNumber(reader, "the vote window", &rules.VoteWindowSeconds, &read,
                       "the rules after it are empty or zero", "no vote is ever cancelled") &&
        (rules.VoteWindowSeconds < 0 || rules.VoteWindowSeconds > kLongestVoteWindow)) {
        reader.At(read.Line)
            .Say("the vote window of ")
            .Number(rules.VoteWindowSeconds)
            .Say(" seconds is outside 0 to ")
            .Number(kLongestVoteWindow)
            .Say(": in milliseconds it wraps round 32 bits")
            .Add();
    }
    // The reject text follows the window directly, with no label line.
    ReadRuleText(reader, rules.TrackRejectText, sizeof rules.TrackRejectText, "the track reject text");
    TakeLabel(reader, kRulesLabelWidth);
    ReadRuleNumber(reader, "the track count", &rules.TrackCount, &read, "no track count, so every track is allowed",
                   "every track is allowed");
    // Taken before the count is judged, so the tracks start at the right line whatever the count
    // is. `read` still holds the count's line for the finding below.
    TakeLabel(reader, kRulesLabelWidth);
    if (rules.TrackCount < 0 || rules.TrackCount > kMaxAllowedTracks) {
        reader.At(read.Line)
            .Say("the track count ")
            .Number(rules.TrackCount)
            .Say(" is outside 0 to 255: it is read as 0, so every track is allowed")
            .Add();
        // Must happen before ReadTracks, which uses the count as its row limit. The track lines in
        // the file are then reported there as more lines than the count names.
        rules.TrackCount = 0;
    }
    ReadTracks(reader, rules);
}

void ReadLinkSettingsFile(LinkReading* reading) {
    uint8_t bytes[kSettingsFileBytes];
    reading->File = ReadSettingsFile(kLinkSettingsFile, bytes, sizeof bytes);
    // Whatever kept the file from being read gives the same status; the finding tells the causes
    // apart.
    if (reading->File.Status != FileStatus::Read) {
        reading->Failure = StatusId::LinkSettingsMissing;
        char consequence[64];
        FormatText(consequence, sizeof consequence, "the program stops with \"%s\"",
                   StatusTextOf(StatusId::LinkSettingsMissing).Text);
        SayFileNotRead(reading->Findings, kLinkSettingsFile, reading->File, consequence);
        return;
    }
    TextFile text = TextOf(bytes, reading->File.Length);
    ReadLinkSettings(text, reading);
    if (reading->File.OthersRead)
        SayOpenSecret(reading->Findings, kLinkSettingsFile, reading->File, "the administrator password");
}

void ReadRaceRulesFile(RulesReading* reading) {
    uint8_t bytes[kSettingsFileBytes];
    reading->File = ReadSettingsFile(kRaceRulesFile, bytes, sizeof bytes);
    // Missing and unreadable leave the values alike untouched, but they are kept apart because
    // their consequences differ.
    if (reading->File.Status == FileStatus::Missing) {
        SayFileNotRead(reading->Findings, kRaceRulesFile, reading->File,
                   "the rules are off (no track refused, no vote cancelled, an empty welcome)");
        return;
    }
    if (reading->File.Status != FileStatus::Read) {
        SayFileNotRead(reading->Findings, kRaceRulesFile, reading->File,
                   "the rules are off, so tarvik-service does not start (exit status 2) and the consoles run "
                   "without them");
        return;
    }
    TextFile text = TextOf(bytes, reading->File.Length);
    ReadRaceRules(text, reading);
}

LinkLoad LoadLinkSettings() {
    LinkReading reading;
    ReadLinkSettingsFile(&reading);
    // Copied even after a failure, when the values may be incomplete: the caller must look at
    // Usable before using App.LinkSettings.
    App.LinkSettings = reading.Values;
    App.LinkSettingsFile = reading.File;
    LinkLoad load;
    load.Usable = reading.Failure == StatusId::None;
    load.Status = reading.Failure;
    return load;
}

void LoadRaceRules() {
    RulesReading reading;
    ReadRaceRulesFile(&reading);
    // No result is returned: whether the rules were read shows in App.RaceRulesFile, and the
    // findings end with the local reading.
    App.RaceRules = reading.Values;
    App.RaceRulesFile = reading.File;
}

void AddFinding(SettingsFindings& findings, const char* file, int line, const char* text) {
    Finding(findings, file, line).Say(text).Add();
}

// What the system said, where, and what the program does then.
void SayFileNotRead(SettingsFindings& findings, const char* name, const FileRead& file, const char* consequence) {
    Finding finding(findings, name, 0);
    if (file.Status == FileStatus::Missing) {
        finding.Say("missing in ").Folder();
    } else {
        finding.Say("cannot be read in ").Folder().Say(": ").Say(file.Reason);
    }
    finding.Say(": ").Say(consequence);
    char group[64];
    // The advice is given only where access was refused and the group has a name to put into the
    // command. Mode 640 lets the owner write, the group read, and others do nothing.
    if (file.Status == FileStatus::Refused && CurrentGroupName(group, sizeof group))
        finding.Say("; to let the group ").Say(group).Say(" read it: chgrp ").Say(group).Say(" ").Say(name).Say(
            " && chmod 640 ").Say(name);
    finding.Add();
}

void SayOpenSecret(SettingsFindings& findings, const char* name, const FileRead& file, const char* secret) {
    char mode[8];
    // Four octal digits, as chmod takes them: a mode of 0644 is shown as "0644".
    FormatText(mode, sizeof mode, "%04o", static_cast<unsigned>(file.Mode));
    Finding finding(findings, name, 0);
    finding.Say("anyone on this machine can read it (mode ").Say(mode).Say("), and it holds ").Say(secret).Say(": ");
    char group[64];
    if (file.ReadAsAnyone && CurrentGroupName(group, sizeof group)) {
        // Read here only as anyone is: the group must come first.
        finding.Say("chgrp ").Say(group).Say(" ").Say(name).Say(" && chmod 640 ").Say(name);
    } else {
        // Taking the right from others is enough when the program does not itself depend on it to
        // read the file.
        finding.Say("chmod o-r ").Say(name);
    }
    finding.Add();
}
