// The few UDP operations the link needs, one backend per platform
// (posix/net.cpp, win32/net.cpp; net_common.cpp holds what the two share).
// Addresses are IPv4 in network byte order, carried as plain numbers so no
// platform header leaks out; wire/address.h parses and writes them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/handles.h"

// Starts and stops the sockets library (a no-op where there is none).
bool NetStartup();
void NetCleanup();

// An IPv4 datagram socket with the default protocol, or kNoSocket.
NetSocket NetOpenUdp();
// Binds to one local address at the given port (0 picks a free one).
bool NetBind(NetSocket socket, uint32_t address, uint16_t port);
// Binds to every local address at the given port.
bool NetBindAny(NetSocket socket, uint16_t port);
// The port a socket is bound to, or 0.
uint16_t NetLocalPort(NetSocket socket);
// Asks the system to hand the socket only datagrams whose IPv4 source is
// `address`, dropping the rest before they take room in its receive
// buffer. True when such a filter is in place; false where the platform
// has none or refused it, and the socket then receives from anyone.
bool NetAcceptOnlyFrom(NetSocket socket, uint32_t address);
// Asks for a receive buffer of `bytes`; the system may grant less (Linux
// caps it at net.core.rmem_max) or count it its own way. True when the
// request was taken.
bool NetSetReceiveBuffer(NetSocket socket, int bytes);
// The receive buffer's size as the system reports it, or 0.
int NetReceiveBufferSize(NetSocket socket);
// Makes the socket non-blocking and arranges for NetReceive to learn
// readiness the platform's way; the result says whether that worked.
bool NetWatchReadable(NetSocket socket);
void NetClose(NetSocket socket);

// Returns the platform's result: bytes sent, or a negative number.
int NetSendTo(NetSocket socket, const uint8_t* bytes, int length, uint32_t address, uint16_t port);

enum class NetReceived { Datagram, Nothing, Failed };
struct NetDatagram {
    int Length = 0;  // cut to the buffer's capacity; the rest is lost
    uint32_t Source = 0;
    uint16_t SourcePort = 0;
};
// Takes one waiting datagram without ever waiting: Datagram with its
// length and source, Nothing when none is waiting, Failed on an error.
NetReceived NetReceive(NetSocket socket, uint8_t* buffer, int capacity, NetDatagram* datagram);

uint32_t NetLoopbackAddress();

// Why the last call of this list that failed did so: the system's error
// code (errno, WSAGetLastError), never 0 after a failure. Asked at once,
// before any other call can change it.
int NetLastError();
// The system's own words for `code`, on one line, cut to `size`.
void NetErrorText(int code, char* out, size_t size);
