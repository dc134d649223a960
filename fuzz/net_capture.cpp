// A socket layer for fuzzers: nothing leaves the process; every send is
// recorded for the checks, and what a fuzzer queued is received.
#include <cstring>

#include "fuzz_checks.h"
#include "platform/net.h"
#include "wire/address.h"

namespace {

CapturedSend Sends[kCaptureCapacity];
int SendCount = 0;

struct Arriving {
    uint8_t Bytes[kArrivingBytes] = {};
    size_t Length = 0;
    uint32_t Source = 0;
};
Arriving Inbox[kArrivingCapacity];
int InboxCount = 0;
int InboxTaken = 0;

}  // namespace

int CapturedCount() {
    return SendCount;
}

const CapturedSend& Captured(int index) {
    return Sends[index];
}

ConstByteSpan SentBytes(int index) {
    return {Sends[index].Bytes, static_cast<size_t>(Sends[index].Length)};
}

void ClearCaptured() {
    SendCount = 0;
}

void QueueArriving(const uint8_t* bytes, size_t length, uint32_t source) {
    FUZZ_CHECK(InboxCount < kArrivingCapacity && length <= kArrivingBytes);
    Arriving& arriving = Inbox[InboxCount++];
    std::memcpy(arriving.Bytes, bytes, length);
    arriving.Length = length;
    arriving.Source = source;
}

int ArrivingLeft() {
    return InboxCount - InboxTaken;
}

bool NetStartup() {
    return true;
}

void NetCleanup() {}

NetSocket NetOpenUdp() {
    return kFuzzSocket;
}

bool NetBindAny(NetSocket, uint16_t) {
    return true;
}

bool NetBind(NetSocket, uint32_t, uint16_t) {
    return true;
}

uint16_t NetLocalPort(NetSocket) {
    return 0;
}

bool NetAcceptOnlyFrom(NetSocket, uint32_t) {
    return true;
}

bool NetSetReceiveBuffer(NetSocket, int) {
    return true;
}

int NetReceiveBufferSize(NetSocket) {
    return 0;
}

bool NetWatchReadable(NetSocket) {
    return true;
}

void NetClose(NetSocket) {}

// As a datagram socket does: one datagram a call, cut to the buffer.
NetReceived NetReceive(NetSocket socket, uint8_t* buffer, int capacity, NetDatagram* datagram) {
    if (socket == kNoSocket || InboxTaken == InboxCount) {
        InboxCount = InboxTaken = 0;
        return NetReceived::Nothing;
    }
    const Arriving& arriving = Inbox[InboxTaken++];
    const size_t length = arriving.Length < static_cast<size_t>(capacity) ? arriving.Length : static_cast<size_t>(capacity);
    std::memcpy(buffer, arriving.Bytes, length);
    datagram->Length = static_cast<int>(length);
    datagram->Source = arriving.Source;
    datagram->SourcePort = 29998;
    return NetReceived::Datagram;
}

int NetSendTo(NetSocket socket, const uint8_t* bytes, int length, uint32_t address, uint16_t port) {
    if (socket == kNoSocket || length < 0) return -1;
    // More sends than one input can rightly cause is a fault in itself.
    FUZZ_CHECK(SendCount < kCaptureCapacity);
    FUZZ_CHECK(length <= kCaptureBytes);
    CapturedSend& send = Sends[SendCount++];
    send.Length = length;
    std::memcpy(send.Bytes, bytes, static_cast<size_t>(length));
    send.Address = address;
    send.Port = port;
    return length;
}

uint32_t NetLoopbackAddress() {
    return AddressOf(127, 0, 0, 1);
}

// Nothing here fails but a send on no socket.
int NetLastError() {
    return 1;
}

void NetErrorText(int, char* out, size_t size) {
    if (size > 0) out[0] = '\0';
}
