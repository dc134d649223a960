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

// Where each field lies, from the start of the datagram.
constexpr size_t kValueOffset = 4;  // "SST", "ACK", "VTC"
constexpr size_t kHelloPortOffset = 4;
constexpr size_t kHelloOptionsOffset = 6;
constexpr size_t kPasswordOffset = 8;
constexpr size_t kCharCodeOffset = 4;  // "SCH"
constexpr size_t kModifiersOffset = 5;
constexpr size_t kChatSendTextOffset = 4;  // "MST"
constexpr size_t kConnIdOffset = 4;        // "MTC"
constexpr size_t kConnTextOffset = 8;
constexpr size_t kStateFlagsOffset = 8;  // "STA"
constexpr size_t kNumPlayersOffset = 12;
constexpr size_t kNumConnsOffset = 13;
constexpr size_t kNumFinishedOffset = 14;
constexpr size_t kRaceStateOffset = 15;
constexpr size_t kQualOffset = 16;
constexpr size_t kLapsOffset = 17;
constexpr size_t kTrackOffset = 20;
constexpr size_t kTrackWidth = 8;
constexpr size_t kChatTextOffset = 4;  // "MSO"
constexpr size_t kChatTextWidth = 128;
constexpr size_t kNameWidth = 24;  // "MSS"
constexpr size_t kNameAOffset = 4;
constexpr size_t kNameBOffset = 28;
constexpr size_t kNamedTextOffset = 52;
constexpr size_t kNamedTextWidth = 64;
constexpr size_t kVoteConnOffset = 4;  // "VTN"
constexpr size_t kIsHostOffset = 4;    // "MPS"
constexpr size_t kMultiNameOffset = 8;
constexpr size_t kMultiNameWidth = 32;

// StateFlags bits that steer the rules, and the one that marks a
// multiplayer game.
constexpr uint16_t kFlagGame = 1u << 0;
constexpr uint16_t kFlagFrontEnd = 1u << 8;
constexpr uint16_t kFlagMulti = 1u << 9;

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
constexpr int kPacketKindCount = static_cast<int>(sizeof kPacketKinds / sizeof kPacketKinds[0]);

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
// at least that many bytes (less is left untouched past its end). Texts
// are cut to fit their field: those Tarvik sends, and the chat texts the
// simulator sends, keep a 0 byte at the end of the field; names and track
// codes may fill theirs.

// Sent by Tarvik.
void BuildHello(ByteSpan out, uint16_t port, const char* password);
void BuildTagPacket(ByteSpan out, const char* tag, uint32_t value);
void BuildSendChar(ByteSpan out, uint8_t code, uint8_t modifiers);
void BuildChatSend(ByteSpan out, const char* text);
void BuildConnMessage(ByteSpan out, uint8_t connId, const char* text);

// Sent by the simulator.
struct StateReport;
void BuildStateReport(ByteSpan out, const StateReport& report);
void BuildChat(ByteSpan out, const char* text);
void BuildNamedChat(ByteSpan out, const char* nameA, const char* nameB, const char* text);
void BuildVote(ByteSpan out, uint8_t connId);
void BuildRaceStart(ByteSpan out);
void BuildResult(ByteSpan out);
void BuildRtp(ByteSpan out);
void BuildMultiStart(ByteSpan out, uint8_t isHost, const char* name);
// "MPE" has no size of its own: the whole of `out` is the packet.
void BuildMultiEnd(ByteSpan out);

// Readers: the fields of a packet whose tag and size have been checked
// (FindPacketKind, FitsKind); a field that lies outside a shorter span
// reads as 0 or empty. Texts end at their first 0 byte or at the end of
// the field. "RST", "RES", "RTP" and "MPE" carry nothing beyond their tag
// and size.

struct Hello {
    uint16_t Port = 0;
    uint8_t Options = 0;
    char Password[kPasswordWidth + 1] = {};
};
Hello ReadHello(ConstByteSpan packet);

// The value of "SST", "ACK" or "VTC".
uint32_t ReadTagValue(ConstByteSpan packet);

struct Keystroke {
    uint8_t Code = 0;
    uint8_t Modifiers = 0;
};
Keystroke ReadSendChar(ConstByteSpan packet);

struct ChatSend {
    char Text[kOutgoingTextWidth + 1] = {};
};
ChatSend ReadChatSend(ConstByteSpan packet);

struct ConnMessage {
    uint8_t ConnId = 0;
    char Text[kOutgoingTextWidth + 1] = {};
};
ConnMessage ReadConnMessage(ConstByteSpan packet);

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

// "MSO" and "MSS" are corrupted when the last byte of their text field,
// which the simulator always leaves 0, is not.
struct ChatMessage {
    bool Corrupted = false;
    char Text[kChatTextWidth + 1] = {};
};
ChatMessage ReadChat(ConstByteSpan packet);

struct NamedChatMessage {
    bool Corrupted = false;
    char NameA[kNameWidth + 1] = {};
    char NameB[kNameWidth + 1] = {};
    char Text[kNamedTextWidth + 1] = {};
};
NamedChatMessage ReadNamedChat(ConstByteSpan packet);

// The connection that started the vote of a "VTN".
uint8_t ReadVoteConn(ConstByteSpan packet);

struct MultiStart {
    bool IsHost = false;
    char Name[kMultiNameWidth + 1] = {};
};
MultiStart ReadMultiStart(ConstByteSpan packet);

// The chat line a received chat packet stands for, cut to fit `out`: an
// "MSO" its text, an "MSS" "NameA / NameB : Text". False, with `out`
// empty, for any other packet.
bool FormatChatLine(ConstByteSpan packet, char* out, size_t size);
