/*
 * Takes one datagram from the link and turns it into a change in App or a call into the rules.
 * HandleDatagram receives the bytes, ApplyDatagram looks up the tag in kIncoming and checks the
 * length, and the matching row's handler does the rest. Handlers index the packet without testing
 * its size, so they must be reached through that check.
 */
#include "link/dispatch.h"

#include "core/app_state.h"
#include "link/udp_link.h"
#include "wire/bytes.h"
#include "wire/packets.h"
#include "wire/text.h"
#include "rules/track_rules.h"   // upward: each accepted report goes to the track rule
#include "rules/welcome_vote.h"  // upward: races, results and votes go to the vote guard

namespace {

using Action = void (*)(ConstByteSpan packet);

// Complaint may be null only where Size is 0, since such a row never fails the length test.
struct IncomingKind {
    const char* Tag;
    size_t Size;  // 0: any length
    const char* Complaint;
    Action Apply;
};

void ApplyState(ConstByteSpan packet) {
    // CheckTrack gets no argument, so the whole image is stored before it runs.
    for (size_t i = 0; i < kStateSize; ++i) App.GameStateImage[i] = packet[i];
    CheckTrack();
}

void ApplyChat(ConstByteSpan packet) {
    // A text whose last byte is not zero is refused before ChatLine is touched, so the previous
    // line stays.
    if (packet[kChatSize - 1] != 0) {
        CopyText(App.StatusLine, "CORRUPTED MSO");
        return;
    }
    ConstByteSpan text = FieldOf(packet, kChatTextOffset, kChatTextWidth);
    CopyTextField(App.ChatLine, sizeof App.ChatLine, text.data(), text.size());
}

void ApplyNamedChat(ConstByteSpan packet) {
    if (packet[kNamedChatSize - 1] != 0) {
        CopyText(App.StatusLine, "CORRUPTED MSS");
        return;
    }
    // The extra byte leaves room for a terminator when a field fills its whole width.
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

// Lets a tag be known and its length checked without any effect on App.
void Ignore(ConstByteSpan) {}

void ApplyMultiStart(ConstByteSpan packet) {
    char name[kMultiNameWidth + 1];
    ConstByteSpan field = FieldOf(packet, kMultiNameOffset, kMultiNameWidth);
    CopyTextField(name, sizeof name, field.data(), field.size());
    FormatText(App.StatusLine, sizeof App.StatusLine, "%s : %s",
               GetU8(packet, kIsHostOffset) != 0 ? "HOST" : "GUEST", name);
}

void ApplyMultiEnd(ConstByteSpan) {
    CopyText(App.StatusLine, "End Multi");
}

// Checked in this order; the first tag that matches decides.
constexpr IncomingKind kIncoming[] = {
    {"STA", kStateSize, "INVALID STA", ApplyState},
    {"MSO", kChatSize, "INVALID MSO", ApplyChat},
    {"MSS", kNamedChatSize, "INVALID MSS", ApplyNamedChat},
    {"VTN", kVoteSize, "INVALID VTN", ApplyVote},
    {"RST", kRaceStartSize, "INVALID RST", ApplyRaceStart},
    {"RES", kResultSize, "INVALID RES", ApplyResult},
    {"RTP", kRtpSize, "INVALID RTP", Ignore},
    {"MPS", kMultiStartSize, "INVALID MPS", ApplyMultiStart},
    {"MPE", 0, nullptr, ApplyMultiEnd},
};

}  // namespace

// False means only that nothing was received. A dropped datagram has a negative length and still
// gives true, so a caller can go on to the next one.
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
        CopyText(App.StatusLine, "INVALID PACKET");
        return;
    }
    // A tag found in no row falls out of the loop and leaves the status line alone.
    for (const IncomingKind& kind : kIncoming) {
        if (!HasTag(packet, kind.Tag)) continue;
        if (kind.Size != 0 && packet.size() != kind.Size) {
            CopyText(App.StatusLine, kind.Complaint);
            return;
        }
        kind.Apply(packet);
        return;
    }
}
