#include "rules/welcome_vote.h"

#include "core/app_state.h"
#include "core/events.h"
#include "link/udp_link.h"
#include "platform/clock.h"
#include "wire/packets.h"

namespace {

constexpr uint32_t kWelcomeDelay = 4000;

}  // namespace

void NoteConnCount(uint32_t now) {
    int32_t conns = ReadStateReport(App.GameStateImage).NumConns;
    if (conns > App.LastConnCount) {
        uint32_t deadline = now + kWelcomeDelay;
        // 0 means "none pending", so a deadline that lands on 0 across the
        // wrap is taken one millisecond later.
        App.WelcomeDeadline = deadline != 0 ? deadline : 1;
    }
    App.LastConnCount = conns;
}

TARVIK_IDLE_PATH void SendWelcomeIfDue(uint32_t now) {
    if (App.WelcomeDeadline == 0 || !IsDue(now, App.WelcomeDeadline)) return;
    App.WelcomeDeadline = 0;
    SendChatText(App.RaceRules.WelcomeText);
    RecordRuleEvent(RuleKind::Welcome, "", RuleOutcome::Sent, App.RaceRules.WelcomeText);
}

void OnRaceStart() {
    App.RaceStartTick = GetTick();
    App.ResultCount = 0;
}

void OnResult() {
    // Only "zero or not" matters; stop counting before the number could overflow.
    if (App.ResultCount < INT32_MAX) ++App.ResultCount;
}

void OnVote(uint8_t connection) {
    if (App.ResultCount != 0) return;
    if (connection == 0) return;
    if (ReadStateReport(App.GameStateImage).NumPlayers < 2) return;
    // Formed modulo 2^32 and compared unsigned: a window of -1 seconds
    // reads as about 49.7 days.
    uint32_t window = static_cast<uint32_t>(App.RaceRules.VoteWindowSeconds) * 1000u;
    if (GetTick() - App.RaceStartTick >= window) return;
    SendConnText(connection, App.RaceRules.VoteReplyText);
    SendTagPacket("VTC", 0);
    RecordRuleEvent(RuleKind::VoteCancelled, "", RuleOutcome::Sent, App.RaceRules.VoteReplyText);
}
