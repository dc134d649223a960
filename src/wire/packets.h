// Every packet exchanged with the simulator, byte for byte. Each is one
// fixed-size datagram opened by a tag: three upper-case letters and a 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/bytes.h"

constexpr size_t kTagSize = 4;
constexpr size_t kReceiveBufferSize = 512;

// Sent by Tarvik.
constexpr size_t kHelloSize = 24;        // "HLO"
constexpr size_t kTagPacketSize = 8;     // "SST", "ACK", "VTC"
constexpr size_t kSendCharSize = 8;      // "SCH"
constexpr size_t kChatSendSize = 68;     // "MST"
constexpr size_t kConnMessageSize = 72;  // "MTC"
constexpr uint8_t kHelloOptions = 5;
constexpr size_t kPasswordWidth = 16;
constexpr size_t kOutgoingTextWidth = 64;

// Received by Tarvik.
constexpr size_t kStateSize = 28;       // "STA"
constexpr size_t kChatSize = 132;       // "MSO"
constexpr size_t kNamedChatSize = 116;  // "MSS"
constexpr size_t kVoteSize = 8;         // "VTN"
constexpr size_t kRaceStartSize = 20;   // "RST"
constexpr size_t kResultSize = 108;     // "RES"
constexpr size_t kRtpSize = 8;          // "RTP"
constexpr size_t kMultiStartSize = 40;  // "MPS"

// Field offsets of the received packets.
constexpr size_t kStateFlagsOffset = 8;
constexpr size_t kNumPlayersOffset = 12;
constexpr size_t kNumConnsOffset = 13;
constexpr size_t kNumFinishedOffset = 14;
constexpr size_t kRaceStateOffset = 15;
constexpr size_t kQualOffset = 16;
constexpr size_t kLapsOffset = 17;
constexpr size_t kTrackOffset = 20;
constexpr size_t kTrackWidth = 8;
constexpr size_t kChatTextOffset = 4;
constexpr size_t kChatTextWidth = 128;
constexpr size_t kNameWidth = 24;
constexpr size_t kNameAOffset = 4;
constexpr size_t kNameBOffset = 28;
constexpr size_t kNamedTextOffset = 52;
constexpr size_t kNamedTextWidth = 64;
constexpr size_t kVoteConnOffset = 4;
constexpr size_t kIsHostOffset = 4;
constexpr size_t kMultiNameOffset = 8;
constexpr size_t kMultiNameWidth = 32;

// StateFlags bits that steer the rules.
constexpr uint16_t kFlagGame = 1u << 0;
constexpr uint16_t kFlagFrontEnd = 1u << 8;

// The names of StateFlags bits 0 to 10 (bits 11 to 15 have none), and the
// fixed choice of those the status display shows.
struct StateFlagName {
    uint16_t Bit;
    const char* Name;
    bool Shown;
};
inline constexpr StateFlagName StateFlagNames[] = {
    {0, "game", true},        {1, "replay", true},    {2, "paused", true},
    {3, "shiftu", false},     {4, "su_high", false},  {5, "su_follow", false},
    {6, "su_no_opt", false},  {7, "show_2d", false},  {8, "front end", true},
    {9, "multi", true},       {10, "mp_speedup", false},
};

constexpr uint16_t ShownFlagMask() {
    uint16_t mask = 0;
    for (const StateFlagName& flag : StateFlagNames)
        if (flag.Shown) mask = static_cast<uint16_t>(mask | (1u << flag.Bit));
    return mask;
}
// The bits the status display shows.
constexpr uint16_t kShownFlags = ShownFlagMask();

// "SCH" modifier bits.
constexpr uint8_t kModifierShift = 1u << 0;
constexpr uint8_t kModifierCtrl = 1u << 1;

// Every kind of packet, with the one size each has; the program's dispatch,
// velorsim and the decoder below all read this table.
enum class PacketDirection : uint8_t { ToSimulator, FromSimulator };
struct PacketKind {
    const char* Tag;
    size_t Size;  // 0: any length of 4 bytes or more ("MPE")
    PacketDirection Direction;
};
inline constexpr PacketKind kPacketKinds[] = {
    {"HLO", kHelloSize, PacketDirection::ToSimulator},
    {"SST", kTagPacketSize, PacketDirection::ToSimulator},
    {"ACK", kTagPacketSize, PacketDirection::ToSimulator},
    {"VTC", kTagPacketSize, PacketDirection::ToSimulator},
    {"SCH", kSendCharSize, PacketDirection::ToSimulator},
    {"MST", kChatSendSize, PacketDirection::ToSimulator},
    {"MTC", kConnMessageSize, PacketDirection::ToSimulator},
    {"STA", kStateSize, PacketDirection::FromSimulator},
    {"MSO", kChatSize, PacketDirection::FromSimulator},
    {"MSS", kNamedChatSize, PacketDirection::FromSimulator},
    {"VTN", kVoteSize, PacketDirection::FromSimulator},
    {"RST", kRaceStartSize, PacketDirection::FromSimulator},
    {"RES", kResultSize, PacketDirection::FromSimulator},
    {"RTP", kRtpSize, PacketDirection::FromSimulator},
    {"MPS", kMultiStartSize, PacketDirection::FromSimulator},
    {"MPE", 0, PacketDirection::FromSimulator},
};

// The kind whose tag opens `packet` (three letters and a 0 byte), or null.
const PacketKind* FindPacketKind(ConstByteSpan packet);
// The kind with this tag ("STA"), or null.
const PacketKind* PacketKindOf(const char* tag);
// Whether `length` is a size this kind may have.
inline bool FitsKind(const PacketKind& kind, size_t length) {
    return kind.Size == 0 ? length >= kTagSize : length == kind.Size;
}

// Writes the three letters of `tag` and a 0 byte at the start of `out`.
void PutTag(ByteSpan out, const char* tag);
// True when the packet starts with exactly these three letters and a 0.
bool HasTag(ConstByteSpan packet, const char* tag);

// Builders: each fills a zeroed packet of its exact size; `out` must hold
// at least that many bytes (less is left untouched past its end).
void BuildHello(ByteSpan out, uint16_t port, const char* password);
void BuildTagPacket(ByteSpan out, const char* tag, uint32_t value);
void BuildSendChar(ByteSpan out, uint8_t code, uint8_t modifiers);
void BuildChatSend(ByteSpan out, const char* text);
void BuildConnMessage(ByteSpan out, uint8_t connId, const char* text);

// The fields of a state report that Tarvik reads.
struct StateReport {
    uint16_t StateFlags = 0;
    uint8_t NumPlayers = 0;
    uint8_t NumConns = 0;
    uint8_t NumFinished = 0;
    uint8_t RaceState = 0;  // 1 race, 2 qualifying, anything else no race
    uint8_t Qual = 0;
    uint8_t Laps = 0;
    char Track[kTrackWidth + 1] = {};
};

StateReport ReadStateReport(ConstByteSpan state);
