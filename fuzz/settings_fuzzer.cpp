// Any bytes as orvane_cfg.txt and as Setup.txt. After each reading: every
// text ends within its width and holds no line end, TrackCount is 0 to
// 255 with the rows past it untouched, and the ports are 1 to 65535 or the
// link has Failed with the text that says which. With the rules read, a
// report of any listed track is never refused, and what the track rules
// send is well-formed.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "fuzz_checks.h"
#include "app/dispatch.h"
#include "rules/track_rules.h"
#include "settings/settings.h"
#include "support/clock_virtual.h"
#include "wire/address.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

// The bytes as a file open for reading.
std::FILE* OpenBytes(const uint8_t* data, size_t size) {
    static std::FILE* file = std::tmpfile();
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(ftruncate(fileno(file), 0) == 0);
    std::rewind(file);
    if (size > 0) FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
    std::fflush(file);
    std::rewind(file);
    return file;
}

// A value read by the line reader: the line ends (CR, LF, a 0 byte) and
// Ctrl-Z end the read, so none of them is ever stored.
void CheckValue(const char* text, size_t width) {
    const char* end = static_cast<const char*>(std::memchr(text, 0, width));
    FUZZ_CHECK(end != nullptr);
    for (const char* p = text; p < end; ++p) FUZZ_CHECK(*p != '\r' && *p != '\n' && *p != 26);
}

void CheckLinkSettings(std::FILE* file) {
    OpenFuzzLink();
    App.LinkStatus = LinkStatus::NotStarted;
    App.LinkSocket = kNoSocket;
    App.LinkSettings = LinkSettings{};
    TextFile text;
    text.File = file;
    bool loaded = ReadLinkSettings(text);
    CheckStateInvariants();
    const LinkSettings& link = App.LinkSettings;
    CheckValue(link.HostAddress, sizeof link.HostAddress);
    CheckValue(link.AdminPassword, sizeof link.AdminPassword);
    uint32_t hostAddress = 0;
    const bool address = ParseDottedQuad(link.HostAddress, &hostAddress);
    if (loaded) {
        FUZZ_CHECK(App.LinkStatus == LinkStatus::NotStarted);
        FUZZ_CHECK(App.StatusLine[0] == '\0');
        FUZZ_CHECK(link.ListenPort >= 1 && link.SendPort >= 1);
        FUZZ_CHECK(address);
    } else {
        FUZZ_CHECK(App.LinkStatus == LinkStatus::Failed);
        bool listen = std::strcmp(App.StatusLine, "Listen port is not valid") == 0;
        bool send = std::strcmp(App.StatusLine, "Send port is not valid") == 0;
        bool host = std::strcmp(App.StatusLine, "Simulator address is not valid") == 0;
        FUZZ_CHECK(listen || send || host);
        if (listen) FUZZ_CHECK(link.ListenPort == 0);
        if (send) FUZZ_CHECK(link.ListenPort >= 1);
        if (listen || send)
            FUZZ_CHECK(link.SendPort == 0 && link.HostAddress[0] == '\0' && link.AdminPassword[0] == '\0');
        if (host) FUZZ_CHECK(link.ListenPort >= 1 && link.SendPort >= 1 && !address);
    }
}

void CheckRaceRules(std::FILE* file) {
    OpenFuzzLink();
    TextFile text;
    text.File = file;
    ReadRaceRules(text);
    CheckStateInvariants();
    const RaceRules& rules = App.RaceRules;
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
    std::FILE* file = OpenBytes(data, size);
    CheckLinkSettings(file);
    std::rewind(file);
    CheckRaceRules(file);
    return 0;
}
