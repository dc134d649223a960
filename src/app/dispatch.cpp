#include "link/dispatch.h"

#include <cstring>

#include "core/app_state.h"
#include "core/events.h"
#include "link/udp_link.h"
#include "wire/bytes.h"
#include "wire/packets.h"
#include "wire/text.h"
#include "rules/track_rules.h"   // upward: each accepted report goes to the track rule
#include "rules/welcome_vote.h"  // upward: races, results and votes go to the vote guard

namespace {

using Action = void (*)(ConstByteSpan packet);

// What Tarvik does with each kind it takes; the sizes are the wire's.
struct IncomingKind {
    const char* Tag;
    const char* Complaint;  // null for "MPE", which has no size to complain of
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

void ApplyState(ConstByteSpan packet) {
    const StateReport before = ReadStateReport(App.GameStateImage);
    for (size_t i = 0; i < kStateSize; ++i) App.GameStateImage[i] = packet[i];
    if (ShowsDifferently(before, ReadStateReport(App.GameStateImage)))
        RecordEvent(EventKind::State, packet.data(), packet.size());
    CheckTrack();
}

void ApplyChat(ConstByteSpan packet) {
    if (packet[kChatSize - 1] != 0) {
        SetStatusLine("CORRUPTED MSO");
        return;
    }
    ConstByteSpan text = FieldOf(packet, kChatTextOffset, kChatTextWidth);
    CopyTextField(App.ChatLine, sizeof App.ChatLine, text.data(), text.size());
    RecordEvent(EventKind::Chat, packet.data(), packet.size());
}

void ApplyNamedChat(ConstByteSpan packet) {
    if (packet[kNamedChatSize - 1] != 0) {
        SetStatusLine("CORRUPTED MSS");
        return;
    }
    char nameA[kNameWidth + 1];
    char nameB[kNameWidth + 1];
    char text[kNamedTextWidth + 1];
    ConstByteSpan a = FieldOf(packet, kNameAOffset, kNameWidth);
    ConstByteSpan b = FieldOf(packet, kNameBOffset, kNameWidth);
    ConstByteSpan t = FieldOf(packet, kNamedTextOffset, kNamedTextWidth);
    CopyTextField(nameA, sizeof nameA, a.data(), a.size());
    CopyTextField(nameB, sizeof nameB, b.data(), b.size());
    CopyTextField(text, sizeof text, t.data(), t.size());
    FormatText(App.ChatLine, sizeof App.ChatLine, "%s / %s : %s", nameA, nameB, text);
    RecordEvent(EventKind::Chat, packet.data(), packet.size());
}

void ApplyVote(ConstByteSpan packet) {
    OnVote(GetU8(packet, kVoteConnOffset));
}

void ApplyRaceStart(ConstByteSpan) {
    OnRaceStart();
}

void ApplyResult(ConstByteSpan) {
    OnResult();
}

void Ignore(ConstByteSpan) {}

void ApplyMultiStart(ConstByteSpan packet) {
    char name[kMultiNameWidth + 1];
    ConstByteSpan field = FieldOf(packet, kMultiNameOffset, kMultiNameWidth);
    CopyTextField(name, sizeof name, field.data(), field.size());
    char news[kDisplayWidth];
    FormatText(news, sizeof news, "%s : %s", GetU8(packet, kIsHostOffset) != 0 ? "HOST" : "GUEST", name);
    SetReceivedStatusLine(news);
}

void ApplyMultiEnd(ConstByteSpan) {
    SetStatusLine("End Multi");
}

// Checked in this order; the first tag that matches decides.
constexpr IncomingKind kIncoming[] = {
    {"STA", "INVALID STA", ApplyState},
    {"MSO", "INVALID MSO", ApplyChat},
    {"MSS", "INVALID MSS", ApplyNamedChat},
    {"VTN", "INVALID VTN", ApplyVote},
    {"RST", "INVALID RST", ApplyRaceStart},
    {"RES", "INVALID RES", ApplyResult},
    {"RTP", "INVALID RTP", Ignore},
    {"MPS", "INVALID MPS", ApplyMultiStart},
    {"MPE", nullptr, ApplyMultiEnd},
};

}  // namespace

bool HandleDatagram() {
    uint8_t buffer[kReceiveBufferSize];
    const int length = ReceiveDatagram(buffer);
    if (length == kNothingReceived) return false;
    if (length >= 0) ApplyDatagram(buffer, static_cast<size_t>(length));
    return true;
}

void ApplyDatagram(const uint8_t* bytes, size_t length) {
    ConstByteSpan packet(bytes, length < kReceiveBufferSize ? length : kReceiveBufferSize);
    if (packet.size() < kTagSize || packet[3] != 0) {
        SetStatusLine("INVALID PACKET");
        return;
    }
    for (const IncomingKind& kind : kIncoming) {
        if (!HasTag(packet, kind.Tag)) continue;
        const PacketKind* wire = PacketKindOf(kind.Tag);
        if (wire == nullptr || !FitsKind(*wire, packet.size())) {
            SetStatusLine(kind.Complaint);
            return;
        }
        kind.Apply(packet);
        return;
    }
}
