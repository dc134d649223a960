#include "settings/settings_check.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "wire/address.h"
#include "wire/packet_text.h"
#include "wire/text.h"

namespace {

// The reader's widths, as LoadLinkSettings and LoadRaceRules use them (the
// tests compare what both read from the same files).
constexpr int kLinkLabelWidth = 64;
constexpr int kRulesLabelWidth = 128;
constexpr int kNumberWidth = 16;
constexpr int kFindingWidth = 512;
// Past this many seconds the vote window times 1000 no longer fits the
// 32-bit tick arithmetic and wraps.
constexpr int kLongestVoteWindow = 4294967;

struct Checker {
    TextFile* File = nullptr;
    const char* Name = "";
    SettingsFindingSink Sink = nullptr;
    void* Context = nullptr;
    int Findings = 0;
    int Line = 1;  // the physical line the next read starts on
    bool EndReported = false;
};

// What one ReadLine did, seen from the file.
struct Read {
    int Line = 0;
    size_t Length = 0;
    bool Missing = false;  // the file had ended: there was nothing to read
    bool AtLimit = false;  // stopped at the limit: the rest of the line is the next read
    bool Split = false;    // a 0 byte ended it: the rest of the line is the next read
};

// One finding being written: "name:line: " and then its text.
class Finding {
public:
    Finding(Checker& checker, int line) : Owner(checker), Writer(Text, sizeof Text) {
        AppendText(Writer, checker.Name);
        if (line > 0) {
            AppendText(Writer, ":");
            AppendNumber(Writer, static_cast<uint32_t>(line));
        }
        AppendText(Writer, ": ");
    }
    Finding& Say(const char* text) {
        AppendText(Writer, text);
        return *this;
    }
    Finding& Number(int value) {
        if (value < 0) {
            AppendText(Writer, "-");
            AppendNumber(Writer, static_cast<uint32_t>(-static_cast<int64_t>(value)));
        } else {
            AppendNumber(Writer, static_cast<uint32_t>(value));
        }
        return *this;
    }
    // Text from the file, quoted and inert.
    Finding& Quote(const char* text) {
        AppendQuotedWireText(Writer, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
        return *this;
    }
    void Send() {
        Owner.Sink(Text, Owner.Context);
        ++Owner.Findings;
    }

private:
    Checker& Owner;
    char Text[kFindingWidth];
    LineWriter Writer;
};

// ReadLine, and where in the file it started and stopped. A read that
// stops at its limit or at a 0 byte leaves the rest of its line to the
// next read, which therefore starts on the same physical line.
Read ReadChecked(Checker& checker, char* destination, int limit) {
    Read read;
    read.Line = checker.Line;
    std::FILE* file = checker.File->File;
    const long before = std::ftell(file);
    ReadLine(*checker.File, destination, limit);
    const long after = std::ftell(file);
    read.Length = std::strlen(destination);
    if (before >= 0 && after == before) {
        read.Missing = true;
        return read;
    }
    if (static_cast<int>(read.Length) == limit - 1) {
        read.AtLimit = true;
        return read;
    }
    // The line end was taken with the text: one byte (LF, a lone CR, a 0
    // byte or the Ctrl-Z that ends the file) or two (CR LF).
    if (before >= 0 && after - before == static_cast<long>(read.Length) + 1) {
        std::fseek(file, after - 1, SEEK_SET);
        const int end = std::fgetc(file);
        std::fseek(file, after, SEEK_SET);
        if (end == 0) {
            read.Split = true;
            return read;
        }
    }
    ++checker.Line;
    return read;
}

bool EndsInBlank(const char* text, size_t length) {
    return length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t');
}

// Said once, at the first value the file no longer holds.
void ReportEnd(Checker& checker, const Read& read, const char* consequence) {
    if (checker.EndReported) return;
    checker.EndReported = true;
    Finding(checker, read.Line).Say("the file ends here: ").Say(consequence).Send();
}

// A read that leaves the rest of its line to the next: every later value
// comes one line late.
void ReportShift(Checker& checker, const Read& read, const char* what, int limit) {
    if (read.AtLimit) {
        Finding(checker, read.Line)
            .Say(what)
            .Say(" reaches the reader's limit of ")
            .Number(limit - 1)
            .Say(" characters: the rest of the line, at least its line end, is read as the next line, so every "
                 "later value is one line off")
            .Send();
    } else if (read.Split) {
        Finding(checker, read.Line)
            .Say(what)
            .Say(" holds a 0 byte, which ends the line there: the rest is read as the next line, so every later "
                 "value is one line off")
            .Send();
    }
}

void CheckLabel(Checker& checker, int limit) {
    char label[kRulesLabelWidth];
    const Read read = ReadChecked(checker, label, limit);
    ReportShift(checker, read, "this label", limit);
}

// What follows the digits of a number line: nothing, blanks, or text that
// the reader ignores.
void CheckAfterNumber(Checker& checker, const Read& read, const char* number, const char* what) {
    const char* p = number;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '+' || *p == '-') ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '\0') return;
    const char* rest = p;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') {
        Finding(checker, read.Line).Say(what).Say(": blanks at the end of the line").Send();
    } else {
        Finding(checker, read.Line).Say(what).Say(": ").Quote(rest).Say(" after the number is ignored").Send();
    }
}

// A number line into `number`: false when it holds no number (`value`
// is then as it was).
bool ReadNumber(Checker& checker, const char* what, char (&number)[kNumberWidth], int* value, Read* where) {
    const Read read = ReadChecked(checker, number, kNumberWidth);
    *where = read;
    ReportShift(checker, read, what, kNumberWidth);
    if (read.Missing || !ParseDecimal(number, value)) return false;
    CheckAfterNumber(checker, read, number, what);
    return true;
}

// A number of Setup.txt, which stays 0 when its line holds none: false
// then, with the end of the file or the missing number reported.
bool ReadRuleNumber(Checker& checker, const char* what, int* value, Read* where, const char* atEnd,
                    const char* asZero) {
    char number[kNumberWidth];
    if (ReadNumber(checker, what, number, value, where)) return true;
    if (where->Missing) {
        ReportEnd(checker, *where, atEnd);
    } else {
        Finding(checker, where->Line)
            .Say(what)
            .Say(" ")
            .Quote(number)
            .Say(" is no number: it is read as 0, so ")
            .Say(asZero)
            .Send();
    }
    return false;
}

void CheckPortRange(Checker& checker, const Read& read, const char* what, int port, const char* status) {
    if (port >= 1 && port <= 65535) return;
    Finding(checker, read.Line)
        .Say(what)
        .Say(" ")
        .Number(port)
        .Say(" is outside 1 to 65535: the program stops with \"")
        .Say(status)
        .Say("\"")
        .Send();
}

}  // namespace

int CheckLinkSettingsFile(TextFile& file, const char* name, SettingsFindingSink sink, void* context,
                          LinkSettings* read) {
    Checker checker;
    checker.File = &file;
    checker.Name = name;
    checker.Sink = sink;
    checker.Context = context;
    LinkSettings link;

    // One working number for both ports, as the reader has it.
    int port = 0;
    Read where;
    char number[kNumberWidth];
    CheckLabel(checker, kLinkLabelWidth);
    if (!ReadNumber(checker, "the listen port", number, &port, &where)) {
        Finding finding(checker, where.Line);
        if (where.Missing) {
            finding.Say("the listen port is missing");
        } else {
            finding.Say("the listen port ").Quote(number).Say(" is no number");
        }
        finding.Say(": the program stops with \"Listen port is not valid\"").Send();
    } else {
        CheckPortRange(checker, where, "the listen port", port, "Listen port is not valid");
    }
    if (port < 1 || port > 65535) {
        if (read != nullptr) *read = link;
        return checker.Findings;
    }
    link.ListenPort = static_cast<uint16_t>(port);

    CheckLabel(checker, kLinkLabelWidth);
    if (!ReadNumber(checker, "the send port", number, &port, &where) && where.Length > 0)
        Finding(checker, where.Line)
            .Say("the send port ")
            .Quote(number)
            .Say(" is no number: the listen port ")
            .Number(port)
            .Say(" is used")
            .Send();
    CheckPortRange(checker, where, "the send port", port, "Send port is not valid");
    if (port < 1 || port > 65535) {
        if (read != nullptr) *read = link;
        return checker.Findings;
    }
    link.SendPort = static_cast<uint16_t>(port);

    CheckLabel(checker, kLinkLabelWidth);
    where = ReadChecked(checker, link.HostAddress, sizeof link.HostAddress);
    ReportShift(checker, where, "the address", sizeof link.HostAddress);
    uint32_t address = 0;
    if (where.Missing) {
        ReportEnd(checker, where, "no simulator address, so nothing can be sent");
    } else if (EndsInBlank(link.HostAddress, where.Length)) {
        Finding(checker, where.Line)
            .Say("blanks at the end of the address ")
            .Quote(link.HostAddress)
            .Say(": it is no address, so nothing can be sent")
            .Send();
    } else if (!ParseDottedQuad(link.HostAddress, &address)) {
        Finding(checker, where.Line)
            .Say("the address ")
            .Quote(link.HostAddress)
            .Say(" is not an IPv4 address in dotted form (no host names): nothing can be sent")
            .Send();
    }

    CheckLabel(checker, kLinkLabelWidth);
    where = ReadChecked(checker, link.AdminPassword, sizeof link.AdminPassword);
    if (where.Missing) {
        ReportEnd(checker, where, "no administrator password, so the simulator refuses the greeting");
    } else if (where.Length == 0) {
        Finding(checker, where.Line).Say("the administrator password is empty").Send();
    } else if (EndsInBlank(link.AdminPassword, where.Length)) {
        Finding(checker, where.Line).Say("blanks at the end of the password line belong to the password").Send();
    }
    if (where.AtLimit) {
        // Nothing after the password is read, so only more characters on
        // its own line matter.
        char rest[2];
        ReadLine(file, rest, sizeof rest);
        if (rest[0] != '\0')
            Finding(checker, where.Line)
                .Say("the password is longer than ")
                .Number(static_cast<int>(sizeof link.AdminPassword) - 1)
                .Say(" characters: only the first ones are sent")
                .Send();
    }
    if (read != nullptr) *read = link;
    return checker.Findings;
}

int CheckRaceRulesFile(TextFile& file, const char* name, SettingsFindingSink sink, void* context,
                       RaceRules* read) {
    Checker checker;
    checker.File = &file;
    checker.Name = name;
    checker.Sink = sink;
    checker.Context = context;
    RaceRules rules;
    Read where;

    const auto text = [&checker, &where](char* destination, int width, const char* what) {
        where = ReadChecked(checker, destination, width);
        ReportShift(checker, where, what, width);
        if (where.Missing) ReportEnd(checker, where, "the rules after it are empty or zero");
    };

    CheckLabel(checker, kRulesLabelWidth);
    text(rules.WelcomeText, sizeof rules.WelcomeText, "the welcome text");
    CheckLabel(checker, kRulesLabelWidth);
    text(rules.VoteReplyText, sizeof rules.VoteReplyText, "the vote reply");
    CheckLabel(checker, kRulesLabelWidth);

    const bool window = ReadRuleNumber(checker, "the vote window", &rules.VoteWindowSeconds, &where,
                                       "the rules after it are empty or zero", "no vote is ever cancelled");
    if (window && (rules.VoteWindowSeconds < 0 || rules.VoteWindowSeconds > kLongestVoteWindow)) {
        Finding(checker, where.Line)
            .Say("the vote window of ")
            .Number(rules.VoteWindowSeconds)
            .Say(" seconds is outside 0 to ")
            .Number(kLongestVoteWindow)
            .Say(": in milliseconds it wraps round 32 bits")
            .Send();
    }

    // The reject text follows the window directly, with no label line.
    text(rules.TrackRejectText, sizeof rules.TrackRejectText, "the track reject text");
    CheckLabel(checker, kRulesLabelWidth);
    ReadRuleNumber(checker, "the track count", &rules.TrackCount, &where, "no track count, so every track is allowed",
                   "every track is allowed");
    const Read countLine = where;
    CheckLabel(checker, kRulesLabelWidth);
    if (rules.TrackCount < 0 || rules.TrackCount > kMaxAllowedTracks) {
        Finding(checker, countLine.Line)
            .Say("the track count ")
            .Number(rules.TrackCount)
            .Say(" is outside 0 to 255: it is read as 0, so every track is allowed")
            .Send();
        rules.TrackCount = 0;
    }

    int missing = 0;
    Read firstMissing;
    bool continued = false;  // this row is the rest of the line before it
    for (int row = 0; row < rules.TrackCount; ++row) {
        char* code = rules.AllowedTracks[row];
        where = ReadChecked(checker, code, kTrackCodeWidth);
        if (where.Missing) {
            if (missing++ == 0) firstMissing = where;
            continue;
        }
        if (where.AtLimit) {
            Finding(checker, where.Line)
                .Say("the track code ")
                .Quote(code)
                .Say(" reaches the reader's limit of 7 characters: the rest of the line, at least its line end, is "
                     "read as the next track, so every later track is one line off")
                .Send();
        } else if (where.Length == 0 && !continued) {
            Finding(checker, where.Line).Say("an empty track line: no reported track matches it").Send();
        } else if (EndsInBlank(code, where.Length)) {
            Finding(checker, where.Line)
                .Say("blanks at the end of the track code ")
                .Quote(code)
                .Say(": the simulator's code never matches it")
                .Send();
        }
        continued = where.AtLimit || where.Split;
    }
    if (missing > 0)
        Finding(checker, firstMissing.Line)
            .Say("the count says ")
            .Number(rules.TrackCount)
            .Say(" tracks, but only ")
            .Number(rules.TrackCount - missing)
            .Say(" lines follow: the missing ones are empty")
            .Send();

    // Lines after the last track the count names are never read.
    for (;;) {
        char extra[kRulesLabelWidth];
        where = ReadChecked(checker, extra, sizeof extra);
        if (where.Missing) break;
        if (where.Length == 0) continue;
        Finding(checker, where.Line)
            .Say("more lines follow the ")
            .Number(rules.TrackCount)
            .Say(rules.TrackCount == 1 ? " track" : " tracks")
            .Say(" the count names: they are ignored")
            .Send();
        break;
    }
    if (read != nullptr) *read = rules;
    return checker.Findings;
}

int CheckSettings(SettingsFindingSink sink, void* context) {
    int findings = 0;
    TextFile link;
    link.File = std::fopen(kLinkSettingsFile, "rb");
    if (link.File == nullptr) {
        char text[kFindingWidth];
        FormatText(text, sizeof text, "%s: cannot be opened: the program stops with \"Could not load %s\"",
                   kLinkSettingsFile, kLinkSettingsFile);
        sink(text, context);
        ++findings;
    } else {
        findings += CheckLinkSettingsFile(link, kLinkSettingsFile, sink, context);
        std::fclose(link.File);
    }
    TextFile rules;
    rules.File = std::fopen(kRaceRulesFile, "rb");
    if (rules.File == nullptr) {
        char text[kFindingWidth];
        FormatText(text, sizeof text,
                   "%s: missing: the rules are off (no track refused, no vote cancelled, an empty welcome)",
                   kRaceRulesFile);
        sink(text, context);
        ++findings;
    } else {
        findings += CheckRaceRulesFile(rules, kRaceRulesFile, sink, context);
        std::fclose(rules.File);
    }
    return findings;
}
