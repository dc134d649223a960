#include "rules/track_rules.h"

#include <cstdint>

#include "core/app_state.h"
#include "core/events.h"
#include "link/udp_link.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

StateReport CurrentReport() {
    return ReadStateReport(App.GameStateImage);
}

}  // namespace

bool IsTrackAllowed(const char* code) {
    if (code[0] == '\0') return true;
    const RaceRules& rules = App.RaceRules;
    if (rules.TrackCount <= 0) return true;
    for (int row = 0; row < rules.TrackCount && row < kMaxAllowedTracks; ++row) {
        if (EqualsIgnoringAsciiCase(code, rules.AllowedTracks[row])) return true;
    }
    return false;
}

void CheckTrack() {
    StateReport report = CurrentReport();
    if (IsTrackAllowed(report.Track)) {
        App.WrongTrack = false;
        return;
    }
    if (App.WrongTrack) return;  // once per stretch of disallowed reports
    App.WrongTrack = true;
    SendChatText(App.RaceRules.TrackRejectText);
    RecordRuleEvent(RuleKind::TrackCorrected, "", RuleOutcome::Sent, App.RaceRules.TrackRejectText);
}

void CorrectTrack() {
    if (!App.WrongTrack) return;
    StateReport report = CurrentReport();
    if ((report.StateFlags & kFlagFrontEnd) != 0) return;
    if ((report.StateFlags & kFlagGame) != 0) {
        SendChatText("/end");
        RecordRuleEvent(RuleKind::TrackCorrected, "", RuleOutcome::Sent, "/end");
        return;
    }
    char command[kMessageWidth];
    FormatText(command, sizeof command, "/track %s", App.RaceRules.AllowedTracks[PickTrack()]);
    SendChatText(command);
    RecordRuleEvent(RuleKind::TrackCorrected, "", RuleOutcome::Sent, command);
}

int PickTrack() {
    // Only the row is upper-cased: a reported code in lower case matches no
    // row and falls back to row 0. The second characters are compared even
    // when one is the terminating 0, so one-letter and longer codes never
    // pick each other.
    StateReport report = CurrentReport();
    const uint8_t first = static_cast<uint8_t>(report.Track[0]);
    const uint8_t second = static_cast<uint8_t>(report.Track[1]);
    const RaceRules& rules = App.RaceRules;
    for (int row = 0; row < rules.TrackCount && row < kMaxAllowedTracks; ++row) {
        const char* code = rules.AllowedTracks[row];
        if (AsciiUpper(static_cast<uint8_t>(code[0])) == first &&
            AsciiUpper(static_cast<uint8_t>(code[1])) == second)
            return row;
    }
    return 0;
}
