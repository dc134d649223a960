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

// "SCH" modifier bits.
constexpr uint8_t kModifierShift = 1u << 0;
constexpr uint8_t kModifierCtrl = 1u << 1;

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
