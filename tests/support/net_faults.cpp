// The sockets of net.h in memory, failing on command (net_faults.h).
#include "support/net_faults.h"

#include <cstdio>
#include <cstring>
#include <deque>

#include "wire/address.h"

namespace {

// Simulates UDP sockets in one global table, so network code runs in a test without the system and
// chosen calls can be made to fail. A handle is a slot number plus kFirstHandle; calls on a socket
// resolve it through Find, and those that can be told to fail then ask Fails before doing their
// work. A send to a loopback address copies the bytes into the bound receiver's queue, where
// NetReceive takes them unless an endless stream is running on that port. The table outlives a
// test, so FakeNetReset has to separate one test from the next.
constexpr int kMaxSockets = 256;
constexpr NetSocket kFirstHandle = 1000;
constexpr uint16_t kFirstFreePort = 40000;
// A full queue drops what arrives, as a receive buffer does.
constexpr size_t kQueueLimit = 4096;
// Sized from the last enumerator: Send is 7, so there are 8 kinds. A kind added after Send would
// index past Net.Faults unless this names the new last one.
constexpr int kFaultKinds = static_cast<int>(NetFault::Send) + 1;
// An endless stream ends after this many datagrams after all, so that a
// program that would never stop taking them still lets its test end.
constexpr long kStreamLimit = 2'000'000;

struct Datagram {
    std::vector<uint8_t> Bytes;
    uint32_t Source = 0;
    uint16_t SourcePort = 0;
};

struct FakeSocket {
    bool Open = false;
    bool Bound = false;
    uint32_t Address = 0;
    uint16_t Port = 0;
    bool Watched = false;
    uint32_t Filter = 0;
    int ReceiveBuffer = 0;
    long Receives = 0;
    std::deque<Datagram> Queue;
};

struct ArmedFault {
    int Times = 0;
    NetSocket Socket = kNoSocket;
    int Error = kFakeNetError;
};

struct FakeNet {
    FakeSocket Sockets[kMaxSockets];
    ArmedFault Faults[kFaultKinds];
    int LibraryUsers = 0;
    int StrayCleanups = 0;
    int WatchedCount = 0;
    int Phantoms = 0;  // entries of the watch table filled on command
    uint16_t NextFreePort = kFirstFreePort;
    uint16_t StreamPort = 0;
    Datagram Stream;
    long StreamLeft = 0;
    int LastError = 0;
};

FakeNet Net;

// The range is checked before the slot is indexed, so kNoSocket or a stale handle gives null. A
// miss also records kFakeNetNoSocket, even when a test's own query such as FakeNetFilterOf caused
// it; a hit leaves LastError alone.
FakeSocket* Find(NetSocket socket) {
    FakeSocket* found = nullptr;
    if (socket >= kFirstHandle && socket < kFirstHandle + kMaxSockets && Net.Sockets[socket - kFirstHandle].Open)
        found = &Net.Sockets[socket - kFirstHandle];
    if (found == nullptr) Net.LastError = kFakeNetNoSocket;
    return found;
}

// Uses up one armed failure when it returns true: armed with 2 times, two matching calls fail and
// the third goes through. Callers test it after their own argument checks, so a call that is
// refused anyway does not spend the fault. Start-up and open pass kNoSocket, so a fault armed for
// one socket does not touch them.
bool Fails(NetFault fault, NetSocket socket) {
    ArmedFault& armed = Net.Faults[static_cast<int>(fault)];
    if (armed.Times == 0 || (armed.Socket != kNoSocket && armed.Socket != socket)) return false;
    --armed.Times;
    Net.LastError = armed.Error;
    return true;
}

// The byte stored first in memory, copied out because a shift would pick a different one depending
// on the machine's byte order.
uint8_t FirstPart(uint32_t address) {
    uint8_t first = 0;
    std::memcpy(&first, &address, 1);
    return first;
}

const uint32_t kAnyAddress = 0;

// The open socket bound where a datagram to `address`:`port` goes.
FakeSocket* BoundTo(uint32_t address, uint16_t port) {
    // At most one socket can match, since NetBind refuses overlapping bindings through PortTaken;
    // the slot order does not matter.
    for (FakeSocket& socket : Net.Sockets)
        if (socket.Open && socket.Bound && socket.Port == port &&
            (socket.Address == kAnyAddress || socket.Address == address))
            return &socket;
    return nullptr;
}

// An any-address binding overlaps every address on its port, in both directions. Two different
// addresses can share port 5000, but once either is bound, kAnyAddress on 5000 is refused.
bool PortTaken(uint32_t address, uint16_t port) {
    for (const FakeSocket& socket : Net.Sockets)
        if (socket.Open && socket.Bound && socket.Port == port &&
            (socket.Address == kAnyAddress || address == kAnyAddress || socket.Address == address))
            return true;
    return false;
}

}  // namespace

void FakeNetReset() {
    for (FakeSocket& socket : Net.Sockets) socket = FakeSocket{};
    for (ArmedFault& fault : Net.Faults) fault = ArmedFault{};
    Net.LibraryUsers = 0;
    Net.StrayCleanups = 0;
    Net.WatchedCount = 0;
    Net.Phantoms = 0;
    Net.NextFreePort = kFirstFreePort;
    Net.StreamPort = 0;
    Net.Stream = Datagram{};
    Net.StreamLeft = 0;
    Net.LastError = 0;
}

void FakeNetFail(NetFault fault, int times, NetSocket socket, int error) {
    Net.Faults[static_cast<int>(fault)] = {times, socket, error};
}

void FakeNetFillWatchTable(bool full) {
    // Counted from the sockets watched now: with 3 watched, 61 phantoms fill the 64 entries.
    // Closing a watched socket later opens one entry again.
    Net.Phantoms = full ? kFakeWatchCapacity - Net.WatchedCount : 0;
}

void FakeNetEndlessStream(uint16_t port, const std::vector<uint8_t>& datagram, uint32_t source) {
    // Port 0 means no stream, which is how an empty datagram stops it.
    Net.StreamPort = datagram.empty() ? 0 : port;
    Net.Stream = {datagram, source, 1};
    Net.StreamLeft = kStreamLimit;
}

int FakeNetLibraryUsers() {
    return Net.LibraryUsers;
}

int FakeNetStrayCleanups() {
    return Net.StrayCleanups;
}

int FakeNetOpenSockets() {
    int open = 0;
    for (const FakeSocket& socket : Net.Sockets) open += socket.Open ? 1 : 0;
    return open;
}

long FakeNetReceiveCalls(NetSocket socket) {
    const FakeSocket* found = Find(socket);
    return found != nullptr ? found->Receives : 0;
}

uint32_t FakeNetFilterOf(NetSocket socket) {
    const FakeSocket* found = Find(socket);
    return found != nullptr ? found->Filter : 0;
}

int FakeNetReceiveBufferOf(NetSocket socket) {
    const FakeSocket* found = Find(socket);
    return found != nullptr ? found->ReceiveBuffer : 0;
}

bool NetStartup() {
    if (Fails(NetFault::Startup, kNoSocket)) return false;
    ++Net.LibraryUsers;
    return true;
}

void NetCleanup() {
    if (Net.LibraryUsers == 0)
        ++Net.StrayCleanups;
    else
        --Net.LibraryUsers;
}

NetSocket NetOpenUdp() {
    if (Fails(NetFault::Open, kNoSocket)) return kNoSocket;
    for (int i = 0; i < kMaxSockets; ++i) {
        if (Net.Sockets[i].Open) continue;
        // A reused slot starts clean, and the lowest free one is taken, so a closed handle's
        // number can come back for a new socket.
        Net.Sockets[i] = FakeSocket{};
        Net.Sockets[i].Open = true;
        return kFirstHandle + i;
    }
    return kNoSocket;
}

bool NetBind(NetSocket socket, uint32_t address, uint16_t port) {
    FakeSocket* found = Find(socket);
    if (found == nullptr || found->Bound || Fails(NetFault::Bind, socket)) return false;
    // Port 0 asks for a free port. It is searched against every address, and the counter moves on
    // past it: the first is 40000, and if a test holds 40001 itself, the next is 40002.
    if (port == 0) {
        while (PortTaken(kAnyAddress, Net.NextFreePort)) ++Net.NextFreePort;
        port = Net.NextFreePort++;
    } else if (PortTaken(address, port)) {
        return false;
    }
    found->Bound = true;
    found->Address = address;
    found->Port = port;
    return true;
}

bool NetBindAny(NetSocket socket, uint16_t port) {
    return NetBind(socket, kAnyAddress, port);
}

uint16_t NetLocalPort(NetSocket socket) {
    const FakeSocket* found = Find(socket);
    return found != nullptr && found->Bound ? found->Port : 0;
}

bool NetAcceptOnlyFrom(NetSocket socket, uint32_t address) {
    FakeSocket* found = Find(socket);
    if (found == nullptr || Fails(NetFault::Filter, socket)) return false;
    found->Filter = address;
    return true;
}

bool NetSetReceiveBuffer(NetSocket socket, int bytes) {
    FakeSocket* found = Find(socket);
    if (found == nullptr || bytes <= 0 || Fails(NetFault::ReceiveBuffer, socket)) return false;
    found->ReceiveBuffer = bytes;
    return true;
}

int NetReceiveBufferSize(NetSocket socket) {
    return FakeNetReceiveBufferOf(socket);
}

bool NetWatchReadable(NetSocket socket) {
    FakeSocket* found = Find(socket);
    if (found == nullptr || Fails(NetFault::Watch, socket)) return false;
    // Watching twice counts once, to match the single decrement in NetClose.
    if (found->Watched) return true;
    if (Net.WatchedCount + Net.Phantoms >= kFakeWatchCapacity) return false;
    found->Watched = true;
    ++Net.WatchedCount;
    return true;
}

void NetClose(NetSocket socket) {
    FakeSocket* found = Find(socket);
    if (found == nullptr) return;
    if (found->Watched) --Net.WatchedCount;
    *found = FakeSocket{};
}

int NetSendTo(NetSocket socket, const uint8_t* bytes, int length, uint32_t address, uint16_t port) {
    FakeSocket* from = Find(socket);
    if (from == nullptr || length < 0 || Fails(NetFault::Send, socket)) return -1;
    // A socket that sends unbound is given a port, as the system does.
    if (!from->Bound && !NetBind(socket, kAnyAddress, 0)) return -1;
    FakeSocket* to = FirstPart(address) == 127 ? BoundTo(address, port) : nullptr;
    // A receiver must see an address it can answer, so a socket bound to any address appears to
    // send from loopback.
    const uint32_t source = from->Address == kAnyAddress ? NetLoopbackAddress() : from->Address;
    // A datagram that is filtered out, finds no socket or meets a full queue is lost, yet the send
    // still reports its full length, as UDP does.
    if (to != nullptr && (to->Filter == 0 || to->Filter == source) && to->Queue.size() < kQueueLimit)
        to->Queue.push_back({std::vector<uint8_t>(bytes, bytes + length), source, from->Port});
    return length;
}

NetReceived NetReceive(NetSocket socket, uint8_t* buffer, int capacity, NetDatagram* datagram) {
    FakeSocket* found = Find(socket);
    if (found == nullptr || capacity < 0) return NetReceived::Failed;
    // Counted before the fault check, so that failed calls show in FakeNetReceiveCalls too.
    ++found->Receives;
    if (Fails(NetFault::Receive, socket)) return NetReceived::Failed;
    // While the stream lasts it goes ahead of the queue, whose datagrams stay waiting until it
    // ends.
    const bool streaming =
        Net.StreamPort != 0 && found->Bound && found->Port == Net.StreamPort && Net.StreamLeft > 0;
    if (!streaming && found->Queue.empty()) return NetReceived::Nothing;
    const Datagram& next = streaming ? Net.Stream : found->Queue.front();
    // A datagram longer than the buffer is cut and its rest lost: 100 bytes read with a capacity
    // of 60 give a Length of 60, and nothing remains for the next call.
    const int length = static_cast<int>(next.Bytes.size()) < capacity ? static_cast<int>(next.Bytes.size()) : capacity;
    if (length > 0) std::memcpy(buffer, next.Bytes.data(), static_cast<size_t>(length));
    datagram->Length = length;
    datagram->Source = next.Source;
    datagram->SourcePort = next.SourcePort;
    // Removed only now, because `next` refers to the front of the queue until this point.
    if (streaming)
        --Net.StreamLeft;
    else
        found->Queue.pop_front();
    return NetReceived::Datagram;
}

uint32_t NetLoopbackAddress() {
    return AddressOf(127, 0, 0, 1);
}

int NetLastError() {
    // Some failures record no code, such as binding a taken port; with nothing recorded the
    // default stands in, so a caller never reads 0 after a failure.
    return Net.LastError != 0 ? Net.LastError : kFakeNetError;
}

void NetErrorText(int code, char* out, size_t size) {
    if (size > 0) std::snprintf(out, size, "fake error %d", code);
}
