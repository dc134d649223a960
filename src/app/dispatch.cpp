#include "app/dispatch.h"

#include <cstring>

#include "core/app_state.h"
#include "core/events.h"
#include "link/own_lines.h"
#include "link/udp_link.h"
#include "platform/clock.h"
#include "rules/operator_rules.h"
#include "rules/track_rules.h"
#include "rules/welcome_vote.h"
#include "wire/bytes.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

// Applies a packet of its kind; false when it refused it after all.
using Action = bool (*)(ConstByteSpan packet);

// What Tarvik does with each kind it takes; the sizes are the wire's.
struct IncomingKind {
    const char* Tag;
    StatusId Complaint;  // None for "MPE", which has no size to complain of
    Action Apply;
};

// The race as the window labels it: race, qualifying, or no race.
uint8_t ShownRace(uint8_t raceState) {
    return raceState == 1 || raceState == 2 ? raceState : 0;
}

// Whether two reports would give the window different lines.
bool ShowsDifferently(const StateReport& a, const StateReport& b) {
    return a.NumPlayers != b.NumPlayers || a.NumConns != b.NumConns || a.NumFinished != b.NumFinished ||
           ShownRace(a.RaceState) != ShownRace(b.RaceState) || a.Qual != b.Qual || a.Laps != b.Laps ||
           std::strcmp(a.Track, b.Track) != 0 || (a.StateFlags & kShownFlags) != (b.StateFlags & kShownFlags);
}

bool ApplyState(ConstByteSpan packet) {
    ++App.Counts.Reports;
    const StateReport before = ReadStateReport(App.GameStateImage);
    for (size_t i = 0; i < kStateSize; ++i) App.GameStateImage[i] = packet[i];
    const StateReport after = ReadStateReport(App.GameStateImage);
    if (ShowsDifferently(before, after)) RecordEvent(EventKind::State, packet.data(), packet.size());
    // The first track reported is no change of track.
    if (before.Track[0] != '\0' && after.Track[0] != '\0' && std::strcmp(before.Track, after.Track) != 0)
        NoteRuleTrigger(ScheduleTrigger::TrackChange);
    CheckTrack();
    return true;
}

bool ApplyChat(ConstByteSpan packet) {
    if (ReadChat(packet).Corrupted) {
        SetStatusLine(StatusId::CorruptedMso);
        return false;
    }
    FormatChatLine(packet, App.ChatLine, sizeof App.ChatLine);
    const bool echo = TakeOwnEcho(packet.data() + kChatTextOffset, kChatTextWidth, GetTick());
    RecordChatEvent(packet.data(), packet.size(), echo);
    return true;
}

bool ApplyNamedChat(ConstByteSpan packet) {
    if (ReadNamedChat(packet).Corrupted) {
        SetStatusLine(StatusId::CorruptedMss);
        return false;
    }
    FormatChatLine(packet, App.ChatLine, sizeof App.ChatLine);
    RecordChatEvent(packet.data(), packet.size(), false);
    return true;
}

bool ApplyVote(ConstByteSpan packet) {
    OnVote(ReadVoteConn(packet));
    return true;
}

bool ApplyRaceStart(ConstByteSpan) {
    OnRaceStart();
    NoteRuleTrigger(ScheduleTrigger::RaceStart);
    return true;
}

bool ApplyResult(ConstByteSpan) {
    OnResult();
    if (App.ResultCount == 1) NoteRuleTrigger(ScheduleTrigger::FirstResult);
    return true;
}

bool Ignore(ConstByteSpan) {
    return true;
}

bool ApplyMultiStart(ConstByteSpan packet) {
    const MultiStart news = ReadMultiStart(packet);
    SetReceivedStatusLine(news.IsHost ? StatusId::MultiHost : StatusId::MultiGuest, news.Name);
    return true;
}

bool ApplyMultiEnd(ConstByteSpan) {
    SetStatusLine(StatusId::MultiEnd);
    return true;
}

// Checked in this order; the first tag that matches decides.
constexpr IncomingKind kIncoming[] = {
    {"STA", StatusId::InvalidSta, ApplyState},
    {"MSO", StatusId::InvalidMso, ApplyChat},
    {"MSS", StatusId::InvalidMss, ApplyNamedChat},
    {"VTN", StatusId::InvalidVtn, ApplyVote},
    {"RST", StatusId::InvalidRst, ApplyRaceStart},
    {"RES", StatusId::InvalidRes, ApplyResult},
    {"RTP", StatusId::InvalidRtp, Ignore},
    {"MPS", StatusId::InvalidMps, ApplyMultiStart},
    {"MPE", StatusId::None, ApplyMultiEnd},
};

// Whether the datagram was taken rather than refused: a kind Tarvik has
// no use for is taken and let be, as the simulator has more to say than
// Tarvik listens to.
bool Apply(ConstByteSpan packet) {
    if (packet.size() < kTagSize || packet[3] != 0) {
        SetStatusLine(StatusId::InvalidPacket);
        return false;
    }
    for (const IncomingKind& kind : kIncoming) {
        if (!HasTag(packet, kind.Tag)) continue;
        const PacketKind* wire = PacketKindOf(kind.Tag);
        if (wire == nullptr || !FitsKind(*wire, packet.size())) {
            SetStatusLine(kind.Complaint);
            return false;
        }
        return kind.Apply(packet);
    }
    return true;
}

}  // namespace

TARVIK_IDLE_PATH void PollLink() {
    if (App.LinkStatus == LinkStatus::NotStarted || App.LinkSocket == kNoSocket) return;
    // A sender faster than Tarvik, from any address, must not hold the loop
    // here for ever: past this many datagrams in one cycle the rest wait for
    // the next. The socket's buffer holds far fewer, so only a sustained
    // flood ever reaches the limit.
    for (int handled = 0; handled < kMaxDatagramsPerCycle; ++handled)
        if (!HandleDatagram()) return;
}

TARVIK_IDLE_PATH bool HandleDatagram() {
    uint8_t buffer[kReceiveBufferSize];
    const int length = ReceiveDatagram(buffer);
    if (length == kNothingReceived) return false;
    if (length >= 0) ApplyDatagram(buffer, static_cast<size_t>(length));
    return true;
}

void ApplyDatagram(const uint8_t* bytes, size_t length) {
    ConstByteSpan packet(bytes, length < kReceiveBufferSize ? length : kReceiveBufferSize);
    if (!Apply(packet)) {
        const PacketKind* kind = FindPacketKind(packet);
        ++App.Counts.Refused[kind != nullptr ? kind - kPacketKinds : kPacketKindCount];
        return;
    }
    // A refused datagram is no answer: a link to the wrong program, or
    // one that only sends garbage, must not look healthy.
    const uint32_t now = GetTick();
    NoteLinkAnswer(now, App.HeardFromHost, App.LastHeardTick);
    App.HeardFromHost = true;
    App.LastHeardTick = now;
}
