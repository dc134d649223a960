// The socket calls that POSIX and Windows Sockets spell alike: binding,
// sending, naming the bound port and sizing the receive buffer. net_system.h, one per platform,
// brings the system headers and the two types that differ.
#include "net_system.h"
#include "platform/net.h"
#include "wire/address.h"

namespace {

sockaddr_in Endpoint(uint32_t address, uint16_t port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = address;
    where.sin_port = htons(port);
    return where;
}

}  // namespace

bool NetBind(NetSocket socket, uint32_t address, uint16_t port) {
    if (socket == kNoSocket) return false;
    const sockaddr_in where = Endpoint(address, port);
    return bind(SysHandle(socket), reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
}

bool NetBindAny(NetSocket socket, uint16_t port) {
    return NetBind(socket, htonl(INADDR_ANY), port);
}

uint16_t NetLocalPort(NetSocket socket) {
    if (socket == kNoSocket) return 0;
    sockaddr_in where{};
    SysAddressLength size = sizeof where;
    if (getsockname(SysHandle(socket), reinterpret_cast<sockaddr*>(&where), &size) != 0) return 0;
    return ntohs(where.sin_port);
}

int NetSendTo(NetSocket socket, const uint8_t* bytes, int length, uint32_t address, uint16_t port) {
    if (socket == kNoSocket || length < 0) return -1;
    const sockaddr_in to = Endpoint(address, port);
    return static_cast<int>(sendto(SysHandle(socket), reinterpret_cast<const char*>(bytes),
                                   static_cast<SysBufferLength>(length), 0,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof to));
}

// Both take the option's value through a pointer to char, which POSIX's
// pointer to void accepts too.
bool NetSetReceiveBuffer(NetSocket socket, int bytes) {
    if (socket == kNoSocket || bytes <= 0) return false;
    return setsockopt(SysHandle(socket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                      sizeof bytes) == 0;
}

int NetReceiveBufferSize(NetSocket socket) {
    if (socket == kNoSocket) return 0;
    int bytes = 0;
    SysAddressLength size = sizeof bytes;
    if (getsockopt(SysHandle(socket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&bytes), &size) != 0) return 0;
    return bytes;
}

uint32_t NetLoopbackAddress() {
    return AddressOf(127, 0, 0, 1);
}
