// The one UDP socket to the simulator: opened by the operator (key H),
// bound to ListenPort on every local address, sending everything to
// HostAddress:SendPort, polled once per cycle and never blocking.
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

// One waiting datagram from HostAddress into a 512-byte buffer: its length
// (cut to 512); kNothingReceived when none was waiting or the receive
// failed; kDatagramDropped when one was taken from anyone else.
constexpr int kNothingReceived = -1;
constexpr int kDatagramDropped = -2;
int ReceiveDatagram(uint8_t* buffer);

// Hands every waiting datagram, in arrival order, to HandleDatagram; at
// most kMaxDatagramsPerCycle in one call.
constexpr int kMaxDatagramsPerCycle = 1024;
void PollLink();
