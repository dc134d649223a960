// Any bytes as orvane_cfg.txt and as Setup.txt, read from memory and, for
// one input in eight, also written as the files of a folder of the
// fuzzer's own and read twice more: as the program reads them at start-up,
// and as `tarvik-service --check` reads them. After each input:
//  - the check reads the same values as the program, and says that the
//    program stops exactly when it does, in its words;
//  - the reader over the bytes in memory reads what the file reader does;
//  - no finding about orvane_cfg.txt changes when the file's letters do
//    (any of its lines may be the password, so none is ever quoted), and
//    no finding holds a byte that could steer a terminal;
//  - every text ends within its width and holds no line end, TrackCount
//    is 0 to 255 with the rows past it untouched, and the ports are 1 to
//    65535 or the link has Failed with the text that says which;
//  - with the rules read, a report of any listed track is never refused,
//    and what the track rules send is well-formed.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "fuzz_checks.h"
#include "fuzz_sample.h"
#include "own_folder.h"
#include "app/dispatch.h"
#include "rules/track_rules.h"
#include "settings/settings.h"
#include "support/clock_virtual.h"
#include "wire/address.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

// The fuzzer's folder, where both files hold the same bytes: Setup.txt
// is orvane_cfg.txt.
OwnFolder& Folder() {
    static OwnFolder& folder = []() -> OwnFolder& {
        OwnFolder& made = OwnFolderOf("fuzz_settings");
        char rules[600];
        std::snprintf(rules, sizeof rules, "%s/%s", made.Path, kRaceRulesFile);
        FUZZ_CHECK(symlink(kLinkSettingsFile, rules) == 0);
        return made;
    }();
    return folder;
}

// A value read by the line reader: the line ends (CR, LF, a 0 byte) and
// Ctrl-Z end the read, so none of them is ever stored.
FUZZ_UNTRACED void CheckValue(const char* text, size_t width) {
    const char* end = static_cast<const char*>(std::memchr(text, 0, width));
    FUZZ_CHECK(end != nullptr);
    for (const char* p = text; p < end; ++p) FUZZ_CHECK(*p != '\r' && *p != '\n' && *p != 26);
}

FUZZ_UNTRACED bool SameFindings(const SettingsFindings& a, const SettingsFindings& b) {
    if (a.Count != b.Count) return false;
    for (int i = 0; i < a.Kept(); ++i)
        if (std::strcmp(a.Text[i], b.Text[i]) != 0) return false;
    return true;
}

// Every finding names its file and is inert.
FUZZ_UNTRACED void CheckFindings(const SettingsFindings& findings, const char* name) {
    FUZZ_CHECK(findings.Count >= findings.Kept());
    for (int i = 0; i < findings.Kept(); ++i) {
        const char* text = findings.Text[i];
        FUZZ_CHECK(std::strncmp(text, name, std::strlen(name)) == 0);
        for (const char* p = text; *p != '\0'; ++p) {
            const auto byte = static_cast<uint8_t>(*p);
            FUZZ_CHECK(byte >= 0x20 && byte != 0x7F);
        }
    }
}

// Whether any finding says the program stops, and with `status` when given.
bool SaysStops(const SettingsFindings& findings, const char* status) {
    char claim[96] = "stops with \"";
    if (status != nullptr) {
        std::strcat(claim, status);
        std::strcat(claim, "\"");
    }
    for (int i = 0; i < findings.Kept(); ++i)
        if (std::strstr(findings.Text[i], claim) != nullptr) return true;
    return false;
}

// How the files stand when they are read from disk: private to their
// owner; orvane_cfg.txt open to every user (a finding the check adds to
// those of the bytes); or no Setup.txt at all (the rules off, said once).
enum class FileCase { None, Private, OpenToAll, RulesMissing };

// The check's findings: those of the bytes, then the one about who may
// read the file, when it is open to all and there is room for it.
void CheckFileFindings(const SettingsFindings& memory, const SettingsFindings& check, FileCase files) {
    if (files != FileCase::OpenToAll) {
        FUZZ_CHECK(SameFindings(memory, check));
        return;
    }
    FUZZ_CHECK(check.Count == memory.Count + 1);
    for (int i = 0; i < memory.Kept(); ++i) FUZZ_CHECK(std::strcmp(memory.Text[i], check.Text[i]) == 0);
    if (memory.Kept() < kFindingsKept)
        FUZZ_CHECK(std::strstr(check.Text[memory.Kept()], "anyone on this machine can read it (mode 0644)") != nullptr);
}

void CheckLinkSettings(const uint8_t* data, size_t size, FileCase files) {
    const bool fromFile = files != FileCase::None;
    // The bytes in memory, as --check's reader takes them.
    TextFile text = TextOf(data, size);
    LinkReading memory;
    ReadLinkSettings(text, &memory);

    // As WinMain does at start-up: from the file, or (most inputs) with
    // what the file's bytes read as in memory.
    ResetAppState();
    LinkLoad load;
    if (fromFile) {
        load = LoadLinkSettings();
    } else {
        App.LinkSettings = memory.Values;
        load.Usable = memory.Failure == StatusId::None;
        load.Status = memory.Failure;
    }
    if (load.Usable) {
        SetStatusLine(StatusId::PressH);
    } else {
        FailWithStatus(load.Status);
    }
    CheckStateInvariants();

    // As --check does: the same values, and the program stops exactly
    // when the check says so, in its words.
    const LinkSettings& link = App.LinkSettings;
    if (fromFile) {
        LinkReading check;
        ReadLinkSettingsFile(&check);
        FUZZ_CHECK(check.Values.ListenPort == link.ListenPort && check.Values.SendPort == link.SendPort);
        FUZZ_CHECK(std::strcmp(check.Values.HostAddress, link.HostAddress) == 0);
        FUZZ_CHECK(std::strcmp(check.Values.AdminPassword, link.AdminPassword) == 0);
        FUZZ_CHECK((check.Failure == StatusId::None) == load.Usable);
        // The file reads as its bytes in memory do.
        FUZZ_CHECK(std::memcmp(&memory.Values, &check.Values, sizeof memory.Values) == 0);
        FUZZ_CHECK(memory.Failure == check.Failure);
        CheckFileFindings(memory.Findings, check.Findings, files);
        CheckFindings(check.Findings, kLinkSettingsFile);
    }
    CheckFindings(memory.Findings, kLinkSettingsFile);
    if (load.Usable) {
        FUZZ_CHECK(!SaysStops(memory.Findings, nullptr));
    } else {
        FUZZ_CHECK(std::strcmp(App.StatusLine, StatusTextOf(memory.Failure).Text) == 0);
        FUZZ_CHECK(memory.Findings.Kept() == kFindingsKept ||
                   SaysStops(memory.Findings, StatusTextOf(memory.Failure).Text));
    }

    // Letters changed, findings the same: nothing of the file is quoted.
    static uint8_t rotated[kSettingsFileBytes];
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = data[i];
        rotated[i] = c >= 'a' && c <= 'z'   ? static_cast<uint8_t>('a' + (c - 'a' + 13) % 26)
                     : c >= 'A' && c <= 'Z' ? static_cast<uint8_t>('A' + (c - 'A' + 13) % 26)
                                            : c;
    }
    TextFile rotatedText = TextOf(rotated, size);
    LinkReading other;
    ReadLinkSettings(rotatedText, &other);
    FUZZ_CHECK(other.Failure == memory.Failure);
    FUZZ_CHECK(SameFindings(other.Findings, memory.Findings));

    CheckValue(link.HostAddress, sizeof link.HostAddress);
    CheckValue(link.AdminPassword, sizeof link.AdminPassword);
    uint32_t hostAddress = 0;
    const bool address = ParseDottedQuad(link.HostAddress, &hostAddress);
    if (address) {
        // An address has one way of being written: the one taken reads
        // back to its own text (no leading zero, sign or blank let in).
        char written[sizeof link.HostAddress];
        FormatDottedQuad(hostAddress, written, sizeof written);
        FUZZ_CHECK(std::strcmp(written, link.HostAddress) == 0);
    }
    if (load.Usable) {
        FUZZ_CHECK(App.LinkStatus == LinkStatus::NotStarted);
        FUZZ_CHECK(link.ListenPort >= 1 && link.SendPort >= 1);
        FUZZ_CHECK(address);
    } else {
        FUZZ_CHECK(App.LinkStatus == LinkStatus::Failed);
        const bool listen = load.Status == StatusId::ListenPortInvalid;
        const bool send = load.Status == StatusId::SendPortInvalid;
        const bool host = load.Status == StatusId::AddressInvalid;
        FUZZ_CHECK(listen || send || host);
        if (listen) FUZZ_CHECK(link.ListenPort == 0);
        if (send) FUZZ_CHECK(link.ListenPort >= 1);
        if (listen || send)
            FUZZ_CHECK(link.SendPort == 0 && link.HostAddress[0] == '\0' && link.AdminPassword[0] == '\0');
        if (host) FUZZ_CHECK(link.ListenPort >= 1 && link.SendPort >= 1 && !address);
    }
}

void CheckRaceRules(const uint8_t* data, size_t size, FileCase files) {
    TextFile text = TextOf(data, size);
    RulesReading memory;
    ReadRaceRules(text, &memory);
    CheckFindings(memory.Findings, kRaceRulesFile);
    // As WinMain does at start-up, then as --check does.
    if (files == FileCase::RulesMissing) {
        LoadRaceRules();
        FUZZ_CHECK(App.RaceRulesFile.Status == FileStatus::Missing);
        RulesReading check;
        ReadRaceRulesFile(&check);
        const RaceRules none{};
        FUZZ_CHECK(std::memcmp(&check.Values, &none, sizeof none) == 0);
        FUZZ_CHECK(std::memcmp(&App.RaceRules, &none, sizeof none) == 0);
        FUZZ_CHECK(check.Findings.Count == 1);
        FUZZ_CHECK(std::strncmp(check.Findings.Text[0], "Setup.txt: missing in \"", 23) == 0);
        FUZZ_CHECK(std::strstr(check.Findings.Text[0], "\": the rules are off") != nullptr);
    } else if (files != FileCase::None) {
        LoadRaceRules();
        FUZZ_CHECK(App.RaceRulesFile.Status == FileStatus::Read);
        RulesReading check;
        ReadRaceRulesFile(&check);
        FUZZ_CHECK(std::memcmp(&check.Values, &App.RaceRules, sizeof App.RaceRules) == 0);
        FUZZ_CHECK(std::memcmp(&memory.Values, &App.RaceRules, sizeof App.RaceRules) == 0);
        FUZZ_CHECK(SameFindings(memory.Findings, check.Findings));
    }
    const RaceRules rules = memory.Values;

    // The link opened afresh, with these rules in force.
    OpenFuzzLink();
    App.RaceRules = rules;
    CheckStateInvariants();
    CheckValue(rules.WelcomeText, sizeof rules.WelcomeText);
    CheckValue(rules.VoteReplyText, sizeof rules.VoteReplyText);
    CheckValue(rules.TrackRejectText, sizeof rules.TrackRejectText);
    for (int row = 0; row < kMaxAllowedTracks; ++row) {
        if (row < rules.TrackCount) {
            CheckValue(rules.AllowedTracks[row], kTrackCodeWidth);
        } else {
            for (char c : rules.AllowedTracks[row]) FUZZ_CHECK(c == 0);
        }
    }

    // A report of a listed track is never refused, and none starts a
    // correction; a report of a track no row names is refused once, and
    // the correction names a listed row.
    VirtualClockSet(1000000);
    uint8_t report[kStateSize];
    StateReport state;
    int rows = rules.TrackCount < 8 ? rules.TrackCount : 8;
    for (int row = 0; row < rows; ++row) {
        CopyText(state.Track, rules.AllowedTracks[row]);
        BuildStateReport(report, state);
        ClearCaptured();
        ApplyDatagram(report, sizeof report);
        CorrectTrack();
        FUZZ_CHECK(!App.WrongTrack && CapturedCount() == 0);
    }
    const char outsider[kTrackCodeWidth] = {'\x01', '\x02', '\x03', '\x04', '\x05', '\x06', '\x07', 0};
    CopyText(state.Track, outsider);
    BuildStateReport(report, state);
    ClearCaptured();
    ApplyDatagram(report, sizeof report);
    CorrectTrack();
    bool listed = false;
    for (int row = 0; row < rules.TrackCount; ++row)
        listed = listed || std::strcmp(rules.AllowedTracks[row], outsider) == 0;
    FUZZ_CHECK(App.WrongTrack == (rules.TrackCount > 0 && !listed));
    FUZZ_CHECK(CapturedCount() == (App.WrongTrack ? 2 : 0));
    if (App.WrongTrack) {
        const ChatSend correction = ReadChatSend(SentBytes(1));
        FUZZ_CHECK(std::strncmp(correction.Text, "/track ", 7) == 0);
        bool named = false;
        for (int row = 0; row < rules.TrackCount && !named; ++row)
            named = std::strcmp(correction.Text + 7, rules.AllowedTracks[row]) == 0;
        FUZZ_CHECK(named);
    }
    CheckSentPackets();
    CheckStateInvariants();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Past what the reader looks at, nothing changes.
    if (size > kSettingsFileBytes) return 0;
    // Writing and reading the files costs more than all the rest; how they
    // stand, by the input's first byte.
    FileCase files = FileCase::None;
    if (OneInEight(data, size)) {
        constexpr FileCase kCases[] = {FileCase::Private, FileCase::OpenToAll, FileCase::RulesMissing};
        files = kCases[size > 0 ? data[0] % 3 : 0];
        EnterOwnFolder(Folder());
        WriteOwnFile(kLinkSettingsFile, data, size);
        if (files == FileCase::OpenToAll) FUZZ_CHECK(chmod(kLinkSettingsFile, 0644) == 0);
        if (files == FileCase::RulesMissing) FUZZ_CHECK(unlink(kRaceRulesFile) == 0);
    }
    CheckLinkSettings(data, size, files);
    CheckRaceRules(data, size, files);
    if (files == FileCase::RulesMissing) FUZZ_CHECK(symlink(kLinkSettingsFile, kRaceRulesFile) == 0);
    if (files != FileCase::None) LeaveOwnFolder(Folder());
    return 0;
}
