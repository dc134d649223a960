// A socket layer for fuzzers: nothing is sent or received; every send is
// recorded for the checks. Addresses are parsed as the POSIX backend does.
#include <arpa/inet.h>

#include <cstring>

#include "fuzz_checks.h"
#include "link/net.h"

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

bool NetWatchReadable(NetSocket) {
    return true;
}

void NetClose(NetSocket) {}

NetReadiness NetQueryReadable(NetSocket) {
    return NetReadiness::Nothing;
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

int NetReceiveFrom(NetSocket, uint8_t*, int, uint32_t*, uint16_t*) {
    return -1;
}

bool NetParseAddress(const char* text, uint32_t* address) {
    in_addr parsed{};
    if (text == nullptr || inet_pton(AF_INET, text, &parsed) != 1) return false;
    *address = parsed.s_addr;
    return true;
}

uint32_t NetLoopbackAddress() {
    return htonl(INADDR_LOOPBACK);
}
