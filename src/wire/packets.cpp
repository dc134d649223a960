#include "wire/packets.h"

#include "wire/text.h"

namespace {

void Zero(ByteSpan out, size_t size) {
    for (size_t i = 0; i < size && i < out.size(); ++i) out[i] = 0;
}

}  // namespace

void PutTag(ByteSpan out, const char* tag) {
    for (size_t i = 0; i < 3; ++i) PutU8(out, i, static_cast<uint8_t>(tag[i]));
    PutU8(out, 3, 0);
}

const PacketKind* FindPacketKind(ConstByteSpan packet) {
    for (const PacketKind& kind : kPacketKinds)
        if (HasTag(packet, kind.Tag)) return &kind;
    return nullptr;
}

const PacketKind* PacketKindOf(const char* tag) {
    for (const PacketKind& kind : kPacketKinds)
        if (tag[0] == kind.Tag[0] && tag[1] == kind.Tag[1] && tag[2] == kind.Tag[2] && tag[3] == '\0') return &kind;
    return nullptr;
}

bool HasTag(ConstByteSpan packet, const char* tag) {
    if (packet.size() < kTagSize) return false;
    return packet[0] == static_cast<uint8_t>(tag[0]) && packet[1] == static_cast<uint8_t>(tag[1]) &&
           packet[2] == static_cast<uint8_t>(tag[2]) && packet[3] == 0;
}

void BuildHello(ByteSpan out, uint16_t port, const char* password) {
    Zero(out, kHelloSize);
    PutTag(out, "HLO");
    PutU16(out, 4, port);
    PutU8(out, 6, kHelloOptions);
    PutText(out, 8, kPasswordWidth, password);
}

void BuildTagPacket(ByteSpan out, const char* tag, uint32_t value) {
    Zero(out, kTagPacketSize);
    PutTag(out, tag);
    PutU32(out, 4, value);
}

void BuildSendChar(ByteSpan out, uint8_t code, uint8_t modifiers) {
    Zero(out, kSendCharSize);
    PutTag(out, "SCH");
    PutU8(out, 4, code);
    PutU8(out, 5, modifiers & (kModifierShift | kModifierCtrl));
}

void BuildChatSend(ByteSpan out, const char* text) {
    Zero(out, kChatSendSize);
    PutTag(out, "MST");
    PutText(out, 4, kOutgoingTextWidth, text);
}

void BuildConnMessage(ByteSpan out, uint8_t connId, const char* text) {
    Zero(out, kConnMessageSize);
    PutTag(out, "MTC");
    PutU8(out, 4, connId);
    PutText(out, 8, kOutgoingTextWidth, text);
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
    ConstByteSpan track = FieldOf(state, kTrackOffset, kTrackWidth);
    CopyTextField(report.Track, sizeof report.Track, track.data(), track.size());
    return report;
}
