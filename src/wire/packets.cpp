/*
 * Builds packets in a buffer the caller provides and reads received ones into plain structs, both
 * sides using the same offset and width constants. A Build function clears the packet, puts the
 * tag and then fills in the fields, in that order, because clearing later would erase them. The
 * Read functions test neither tag nor size, so a caller settles both first, with FindPacketKind or
 * HasTag and a check of the size. Nothing is kept between calls: the structs hold copies of the
 * texts, and the only pointers returned lead into the table of kinds.
 */
#include "wire/packets.h"

#include <cstring>

#include "wire/text.h"

namespace {

// Clears no more than `out` holds: for a size of 28 and a span of 20, 20 bytes. Without it, unused
// bytes and the space behind short texts would carry whatever the buffer held before. The test for
// 0 keeps memset from being called with the null pointer an empty span may have.
void Zero(ByteSpan out, size_t size) {
    const size_t count = size < out.size() ? size : out.size();
    if (count > 0) std::memset(out.data(), 0, count);
}

// A received text field into a buffer one byte wider than the field.
template <size_t N>
void ReadText(ConstByteSpan packet, size_t offset, size_t width, char (&out)[N]) {
    // N is deduced from the array, so the size passed on cannot differ from the real buffer.
    static_assert(N > 0);
    const ConstByteSpan field = FieldOf(packet, offset, width);
    CopyTextField(out, N, field.data(), field.size());
}

}  // namespace

// Reads exactly three characters of `tag`, so a shorter string must not be passed. The 0 in the
// fourth byte is part of the tag, and HasTag insists on it.
void PutTag(ByteSpan out, const char* tag) {
    for (size_t i = 0; i < 3; ++i) PutU8(out, i, static_cast<uint8_t>(tag[i]));
    PutU8(out, 3, 0);
}

// Matches the tag alone, so a packet found here may still have the wrong size. nullptr means an
// unknown tag or fewer bytes than a tag has.
const PacketKind* FindPacketKind(ConstByteSpan packet) {
    for (const PacketKind& kind : kPacketKinds)
        if (HasTag(packet, kind.Tag)) return &kind;
    return nullptr;
}

// For a tag given as a string, which must end after three letters: "STAT" finds nothing. The
// comparison stops at the first difference, so the end of a shorter string is not passed.
const PacketKind* PacketKindOf(const char* tag) {
    for (const PacketKind& kind : kPacketKinds)
        if (tag[0] == kind.Tag[0] && tag[1] == kind.Tag[1] && tag[2] == kind.Tag[2] && tag[3] == '\0') return &kind;
    return nullptr;
}

bool HasTag(ConstByteSpan packet, const char* tag) {
    // Has to come first, as the four bytes below are read without a further check.
    if (packet.size() < kTagSize) return false;
    return packet[0] == static_cast<uint8_t>(tag[0]) && packet[1] == static_cast<uint8_t>(tag[1]) &&
           packet[2] == static_cast<uint8_t>(tag[2]) && packet[3] == 0;
}

void BuildHello(ByteSpan out, uint16_t port, const char* password) {
    Zero(out, kHelloSize);
    PutTag(out, "HLO");
    PutU16(out, kHelloPortOffset, port);
    PutU8(out, kHelloOptionsOffset, kHelloOptions);
    PutText(out, kPasswordOffset, kPasswordWidth, password);
}

// Shared by the packets that carry nothing but one number; the tag alone tells them apart.
void BuildTagPacket(ByteSpan out, const char* tag, uint32_t value) {
    Zero(out, kTagPacketSize);
    PutTag(out, tag);
    PutU32(out, kValueOffset, value);
}

void BuildSendChar(ByteSpan out, uint8_t code, uint8_t modifiers) {
    Zero(out, kSendCharSize);
    PutTag(out, "SCH");
    PutU8(out, kCharCodeOffset, code);
    // Bits other than shift and control are dropped here, so they never reach the wire.
    PutU8(out, kModifiersOffset, modifiers & (kModifierShift | kModifierCtrl));
}

void BuildChatSend(ByteSpan out, const char* text) {
    Zero(out, kChatSendSize);
    PutTag(out, "MST");
    PutText(out, kChatSendTextOffset, kOutgoingTextWidth, text);
}

void BuildConnMessage(ByteSpan out, uint8_t connId, const char* text) {
    Zero(out, kConnMessageSize);
    PutTag(out, "MTC");
    PutU8(out, kConnIdOffset, connId);
    PutText(out, kConnTextOffset, kOutgoingTextWidth, text);
}

// The counterpart of ReadStateReport, field for field: a change to one needs the same change in
// the other.
void BuildStateReport(ByteSpan out, const StateReport& report) {
    Zero(out, kStateSize);
    PutTag(out, "STA");
    PutU16(out, kStateFlagsOffset, report.StateFlags);
    PutU8(out, kNumPlayersOffset, report.NumPlayers);
    PutU8(out, kNumConnsOffset, report.NumConns);
    PutU8(out, kNumFinishedOffset, report.NumFinished);
    PutU8(out, kRaceStateOffset, report.RaceState);
    PutU8(out, kQualOffset, report.Qual);
    PutU8(out, kLapsOffset, report.Laps);
    PutFieldText(out, kTrackOffset, kTrackWidth, report.Track);
}

void BuildChat(ByteSpan out, const char* text) {
    Zero(out, kChatSize);
    PutTag(out, "MSO");
    PutText(out, kChatTextOffset, kChatTextWidth, text);
}

void BuildNamedChat(ByteSpan out, const char* nameA, const char* nameB, const char* text) {
    Zero(out, kNamedChatSize);
    PutTag(out, "MSS");
    PutFieldText(out, kNameAOffset, kNameWidth, nameA);
    PutFieldText(out, kNameBOffset, kNameWidth, nameB);
    PutText(out, kNamedTextOffset, kNamedTextWidth, text);
}

void BuildVote(ByteSpan out, uint8_t connId) {
    Zero(out, kVoteSize);
    PutTag(out, "VTN");
    PutU8(out, kVoteConnOffset, connId);
}

void BuildRaceStart(ByteSpan out) {
    Zero(out, kRaceStartSize);
    PutTag(out, "RST");
}

void BuildResult(ByteSpan out) {
    Zero(out, kResultSize);
    PutTag(out, "RES");
}

void BuildRtp(ByteSpan out) {
    Zero(out, kRtpSize);
    PutTag(out, "RTP");
}

void BuildMultiStart(ByteSpan out, uint8_t isHost, const char* name) {
    Zero(out, kMultiStartSize);
    PutTag(out, "MPS");
    PutU8(out, kIsHostOffset, isHost);
    PutFieldText(out, kMultiNameOffset, kMultiNameWidth, name);
}

void BuildMultiEnd(ByteSpan out) {
    // This packet has no fixed size: the span's length is the packet's length, so the caller must
    // pass one cut to the size it wants to send.
    Zero(out, out.size());
    PutTag(out, "MPE");
}

Hello ReadHello(ConstByteSpan packet) {
    Hello hello;
    hello.Port = GetU16(packet, kHelloPortOffset);
    hello.Options = GetU8(packet, kHelloOptionsOffset);
    ReadText(packet, kPasswordOffset, kPasswordWidth, hello.Password);
    return hello;
}

uint32_t ReadTagValue(ConstByteSpan packet) {
    return GetU32(packet, kValueOffset);
}

Keystroke ReadSendChar(ConstByteSpan packet) {
    // The values are matched to the members of Keystroke by position, so their order there must
    // remain code, then modifiers.
    return {GetU8(packet, kCharCodeOffset), GetU8(packet, kModifiersOffset)};
}

ChatSend ReadChatSend(ConstByteSpan packet) {
    ChatSend chat;
    ReadText(packet, kChatSendTextOffset, kOutgoingTextWidth, chat.Text);
    return chat;
}

ConnMessage ReadConnMessage(ConstByteSpan packet) {
    ConnMessage message;
    message.ConnId = GetU8(packet, kConnIdOffset);
    ReadText(packet, kConnTextOffset, kOutgoingTextWidth, message.Text);
    return message;
}

StateReport ReadStateReport(ConstByteSpan state) {
    StateReport report;
    report.StateFlags = GetU16(state, kStateFlagsOffset);
    report.NumPlayers = GetU8(state, kNumPlayersOffset);
    report.NumConns = GetU8(state, kNumConnsOffset);
    report.NumFinished = GetU8(state, kNumFinishedOffset);
    report.RaceState = GetU8(state, kRaceStateOffset);
    report.Qual = GetU8(state, kQualOffset);
    report.Laps = GetU8(state, kLapsOffset);
    ReadText(state, kTrackOffset, kTrackWidth, report.Track);
    return report;
}

ChatMessage ReadChat(ConstByteSpan packet) {
    ChatMessage chat;
    // A last byte other than 0 means the field came without its terminator. The packet itself has
    // to be asked, since the copy in `chat.Text` no longer shows it; the text is still read.
    chat.Corrupted = GetU8(packet, kChatTextOffset + kChatTextWidth - 1) != 0;
    ReadText(packet, kChatTextOffset, kChatTextWidth, chat.Text);
    return chat;
}

NamedChatMessage ReadNamedChat(ConstByteSpan packet) {
    NamedChatMessage chat;
    // Only the message is tested this way, not the two names.
    chat.Corrupted = GetU8(packet, kNamedTextOffset + kNamedTextWidth - 1) != 0;
    ReadText(packet, kNameAOffset, kNameWidth, chat.NameA);
    ReadText(packet, kNameBOffset, kNameWidth, chat.NameB);
    ReadText(packet, kNamedTextOffset, kNamedTextWidth, chat.Text);
    return chat;
}

uint8_t ReadVoteConn(ConstByteSpan packet) {
    return GetU8(packet, kVoteConnOffset);
}

MultiStart ReadMultiStart(ConstByteSpan packet) {
    MultiStart start;
    // Any value but 0 counts as host, so a 2 given to BuildMultiStart reads back as true and not
    // as 2.
    start.IsHost = GetU8(packet, kIsHostOffset) != 0;
    ReadText(packet, kMultiNameOffset, kMultiNameWidth, start.Name);
    return start;
}

bool FormatChatLine(ConstByteSpan packet, char* out, size_t size) {
    if (HasTag(packet, "MSO")) {
        // The temporary struct lives until the end of this statement, long enough for CopyText to
        // read from it.
        CopyText(out, size, ReadChat(packet).Text);
        return true;
    }
    if (HasTag(packet, "MSS")) {
        const NamedChatMessage chat = ReadNamedChat(packet);
        // Gives "A / B : hello" for the names A and B. `chat` is a local variable because the
        // three pointers must stay valid during the call.
        FormatText(out, size, "%s / %s : %s", chat.NameA, chat.NameB, chat.Text);
        return true;
    }
    // `out` is overwritten for other packets too, so a caller that ignores the result does not
    // show the previous line again.
    CopyText(out, size, "");
    return false;
}
