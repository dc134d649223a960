// What every fuzzer checks after each input: the state's invariants and
// the packets Tarvik handed to the socket layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/app_state.h"
#include "fuzz_fail.h"
#include "wire/bytes.h"

// One datagram given to NetSendTo (net_capture.cpp). Sends are recorded
// only on a socket other than kNoSocket, as only those could leave.
constexpr int kCaptureCapacity = 64;
constexpr int kCaptureBytes = 600;
struct CapturedSend {
    int Length = 0;
    uint8_t Bytes[kCaptureBytes] = {};
    uint32_t Address = 0;
    uint16_t Port = 0;
};
int CapturedCount();
const CapturedSend& Captured(int index);
// The bytes of that datagram.
ConstByteSpan SentBytes(int index);
void ClearCaptured();

// Datagrams waiting on the socket: NetReceive hands them out in order,
// one a call, cut to its buffer, then says nothing is waiting.
constexpr int kArrivingCapacity = 4;
constexpr size_t kArrivingBytes = 1024;
void QueueArriving(const uint8_t* bytes, size_t length, uint32_t source);
// How many are still waiting.
int ArrivingLeft();

// A link that is open, with settings pointing at a fixed loopback peer;
// nothing leaves the process.
constexpr NetSocket kFuzzSocket = 3;
void OpenFuzzLink();

// Every text buffer of App ends within its width; the counts are in range.
void CheckStateInvariants();
// Whether a field holds `text`, up to its 0 byte (the field must hold one).
bool TextIs(const uint8_t* field, size_t width, const char* text);

// The same for the part of App that keys and the link change (the mode,
// the line being typed, the status and chat lines), not the settings and
// rules: cheap enough to check after every key.
void CheckInputInvariants();
// Every recorded packet has a known tag and exactly its size, zero-filled
// reserved bytes, 0-terminated and zero-filled text fields, and went to
// HostAddress:SendPort.
void CheckSentPackets();
// Paints the window and checks that every line of the picture ends within
// its width.
void PaintAndCheck();
