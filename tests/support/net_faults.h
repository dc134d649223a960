// A sockets backend for tests that fails on command, linked in place of
// the system's (a backend is chosen at link time). Its sockets live in
// memory: a datagram sent to a loopback address reaches the socket bound
// to that port at once, in order, so the harness's loop tests run over it
// unchanged. What it counts lets a test see what the program left behind.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/net.h"

enum class NetFault {
    Startup,        // NetStartup
    Open,           // NetOpenUdp
    Bind,           // NetBind, NetBindAny
    Watch,          // NetWatchReadable
    Filter,         // NetAcceptOnlyFrom
    ReceiveBuffer,  // NetSetReceiveBuffer
    Receive,        // NetReceive: Failed, the waiting datagrams left waiting
    Send,           // NetSendTo: a negative result, nothing delivered
};

// No sockets, the library not started, no faults.
void FakeNetReset();
// The error code a failure gives unless told otherwise (NetLastError), and
// the one a call on a socket that is not open gives. NetErrorText words
// each code as "fake error N".
constexpr int kFakeNetError = 5;
constexpr int kFakeNetNoSocket = 9;
// The next `times` calls of that kind fail with `error`: on `socket` only,
// or on any socket (kNoSocket). 0 times takes the fault back.
void FakeNetFail(NetFault fault, int times = 1, NetSocket socket = kNoSocket, int error = kFakeNetError);
// Room for this many watched sockets, as a table of fixed size has.
constexpr int kFakeWatchCapacity = 64;
// Fills every free entry of the table of watched sockets (true), or frees
// what was filled so (false).
void FakeNetFillWatchTable(bool full);
// The socket bound to `port` always has `datagram` from `source` waiting,
// however many are taken; an empty datagram stops the stream.
void FakeNetEndlessStream(uint16_t port, const std::vector<uint8_t>& datagram, uint32_t source);

// Successful NetStartup calls not yet matched by a NetCleanup.
int FakeNetLibraryUsers();
// NetCleanup calls with no start-up to match.
int FakeNetStrayCleanups();
int FakeNetOpenSockets();
// Every NetReceive call on `socket`, failed or not.
long FakeNetReceiveCalls(NetSocket socket);
// The source address `socket` is filtered to, 0 when none.
uint32_t FakeNetFilterOf(NetSocket socket);
// The receive buffer asked for on `socket`, 0 when none.
int FakeNetReceiveBufferOf(NetSocket socket);
