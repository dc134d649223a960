// The one UDP socket to the simulator: opened by the operator (key H),
// bound to ListenPort on every local address, sending everything to
// HostAddress:SendPort, read once per cycle and never blocking. The link
// only opens, sends and receives: what a datagram means is the app's
// (app/dispatch.h). A send or receive the system refuses is recorded as
// an event, once for each new reason.
#pragma once

#include <cstddef>
#include <cstdint>

bool Init();
bool SetupUDPSocket();

// The platform's send result, which every caller ignores.
int SendPacket(const uint8_t* bytes, size_t length);
int SendTagPacket(const char* tag, uint32_t value);

// The packets Tarvik sends, each built whole and handed to SendPacket.
void SendHello();                                    // "HLO"
void SendChatText(const char* text);                 // "MST"
void SendConnText(uint8_t connId, const char* text); // "MTC"
void SendKeystroke(uint8_t code, uint8_t modifiers); // "SCH"

// Tarvik's greeting: "HLO", then "SST" to be told the state at once.
void Announce();

// One waiting datagram from HostAddress into a 512-byte buffer: its length
// (cut to 512); kNothingReceived when none was waiting or the receive
// failed; kDatagramDropped when one was taken from anyone else.
constexpr int kNothingReceived = -1;
constexpr int kDatagramDropped = -2;
int ReceiveDatagram(uint8_t* buffer);

// The most datagrams taken in one cycle; the socket keeps room for them.
constexpr int kMaxDatagramsPerCycle = 1024;
