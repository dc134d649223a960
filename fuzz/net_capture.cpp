// A socket layer for fuzzers: nothing is sent or received; every send is
// recorded for the checks.
#include <cstring>

#include "fuzz_checks.h"
#include "platform/net.h"
#include "wire/address.h"

namespace {

CapturedSend Sends[kCaptureCapacity];
int SendCount = 0;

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

NetReceived NetReceive(NetSocket, uint8_t*, int, NetDatagram*) {
    return NetReceived::Nothing;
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
