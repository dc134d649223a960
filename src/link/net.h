// The few UDP operations the link needs, one backend per platform
// (net_posix.cpp, net_win32.cpp). Addresses are IPv4 in network byte
// order, carried as plain numbers so no platform header leaks out.
#pragma once

#include <cstdint>

using NetSocket = intptr_t;
constexpr NetSocket kNoSocket = -1;

// Starts and stops the sockets library (a no-op where there is none).
bool NetStartup();
void NetCleanup();

// An IPv4 datagram socket with the default protocol, or kNoSocket.
NetSocket NetOpenUdp();
// Binds to every local address at the given port.
bool NetBindAny(NetSocket socket, uint16_t port);
// Binds to one local address at the given port (0 picks a free one); for
// peers in tests and tools.
bool NetBind(NetSocket socket, uint32_t address, uint16_t port);
// The port a socket is bound to, or 0.
uint16_t NetLocalPort(NetSocket socket);
// Makes the socket non-blocking and arranges for read readiness to be
// queried; the result says whether that worked.
bool NetWatchReadable(NetSocket socket);
void NetClose(NetSocket socket);

enum class NetReadiness { Failed, Nothing, Readable };
// Never waits.
NetReadiness NetQueryReadable(NetSocket socket);

// Returns the platform's result: bytes sent, or a negative number.
int NetSendTo(NetSocket socket, const uint8_t* bytes, int length, uint32_t address, uint16_t port);
// Receives one datagram; returns its length (cut to capacity) or -1.
// The source address and port are stored when the pointers are not null.
int NetReceiveFrom(NetSocket socket, uint8_t* buffer, int capacity, uint32_t* sourceAddress,
                   uint16_t* sourcePort);

// Strict dotted-quad IPv4 text to an address; false when it is not one.
bool NetParseAddress(const char* text, uint32_t* address);
uint32_t NetLoopbackAddress();
