// POSIX sockets behind net.h. There is no library to start, and nothing
// ever waits: every receive is non-blocking and poll() is asked with a zero
// timeout.
//
// Read readiness is found out by receiving. Each call into the kernel costs
// about as much as the receive itself, so a poll() before every receive
// would double the cost of draining a burst. Instead the query takes the
// next datagram into a look-ahead and the receive that follows hands it
// over: draining N datagrams costs N + 1 receives, as a bare receive loop
// does, and an idle query costs one receive that finds nothing. The one
// look-ahead serves one socket at a time (the program has one link); a
// query on another socket while it is taken falls back to poll(). Single
// thread only, like the rest of the program.
#include "link/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

int Fd(NetSocket socket) {
    return static_cast<int>(socket);
}

// Large enough for any IPv4 UDP datagram, so the look-ahead never cuts one
// that the caller has room for.
constexpr int kLookAheadCapacity = 65536;

struct LookAhead {
    NetSocket Socket = kNoSocket;  // kNoSocket: nothing held
    int Length = 0;
    uint32_t Source = 0;
    uint16_t SourcePort = 0;
    uint8_t Bytes[kLookAheadCapacity];
};

LookAhead Ahead;

ssize_t ReceiveNow(NetSocket socket, uint8_t* buffer, int capacity, sockaddr_in* from) {
    socklen_t size = sizeof *from;
    // Without MSG_TRUNC in the flags a longer datagram comes back cut to
    // the buffer with the buffer's length, the rest discarded.
    return recvfrom(Fd(socket), buffer, static_cast<size_t>(capacity), MSG_DONTWAIT,
                    reinterpret_cast<sockaddr*>(from), &size);
}

NetReadiness PollReadable(NetSocket socket) {
    pollfd entry{};
    entry.fd = Fd(socket);
    entry.events = POLLIN;
    int ready = poll(&entry, 1, 0);
    if (ready < 0 || (entry.revents & POLLNVAL) != 0) return NetReadiness::Failed;
    return (entry.revents & POLLIN) != 0 ? NetReadiness::Readable : NetReadiness::Nothing;
}

bool BindTo(NetSocket socket, uint32_t address, uint16_t port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = address;
    where.sin_port = htons(port);
    return bind(Fd(socket), reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
}

}  // namespace

bool NetStartup() {
    return true;
}

void NetCleanup() {}

NetSocket NetOpenUdp() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return kNoSocket;
    // A process started from Tarvik must not inherit the link.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

bool NetBindAny(NetSocket socket, uint16_t port) {
    return BindTo(socket, htonl(INADDR_ANY), port);
}

bool NetBind(NetSocket socket, uint32_t address, uint16_t port) {
    return BindTo(socket, address, port);
}

uint16_t NetLocalPort(NetSocket socket) {
    sockaddr_in where{};
    socklen_t size = sizeof where;
    if (getsockname(Fd(socket), reinterpret_cast<sockaddr*>(&where), &size) != 0) return 0;
    return ntohs(where.sin_port);
}

bool NetWatchReadable(NetSocket socket) {
    int flags = fcntl(Fd(socket), F_GETFL, 0);
    if (flags < 0) return false;
    return fcntl(Fd(socket), F_SETFL, flags | O_NONBLOCK) == 0;
}

void NetClose(NetSocket socket) {
    if (socket == kNoSocket) return;
    // A datagram held for a closed socket must not turn up for the next
    // socket that gets the same descriptor.
    if (Ahead.Socket == socket) Ahead.Socket = kNoSocket;
    close(Fd(socket));
}

NetReadiness NetQueryReadable(NetSocket socket) {
    if (socket == kNoSocket) return NetReadiness::Failed;
    if (Ahead.Socket == socket) return NetReadiness::Readable;
    if (Ahead.Socket != kNoSocket) return PollReadable(socket);
    sockaddr_in from{};
    ssize_t got = ReceiveNow(socket, Ahead.Bytes, kLookAheadCapacity, &from);
    if (got >= 0) {
        Ahead.Socket = socket;
        Ahead.Length = static_cast<int>(got);
        Ahead.Source = from.sin_addr.s_addr;
        Ahead.SourcePort = ntohs(from.sin_port);
        return NetReadiness::Readable;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return NetReadiness::Nothing;
    // Anything else (a pending error report, a descriptor that is no
    // socket) is for poll() to judge, as it was before the look-ahead.
    return PollReadable(socket);
}

int NetSendTo(NetSocket socket, const uint8_t* bytes, int length, uint32_t address, uint16_t port) {
    if (socket == kNoSocket || length < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    return static_cast<int>(sendto(Fd(socket), bytes, static_cast<size_t>(length), 0,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof to));
}

int NetReceiveFrom(NetSocket socket, uint8_t* buffer, int capacity, uint32_t* sourceAddress,
                   uint16_t* sourcePort) {
    if (socket == kNoSocket || capacity < 0) return -1;
    if (Ahead.Socket == socket) {
        Ahead.Socket = kNoSocket;
        int length = Ahead.Length < capacity ? Ahead.Length : capacity;
        std::memcpy(buffer, Ahead.Bytes, static_cast<size_t>(length));
        if (sourceAddress != nullptr) *sourceAddress = Ahead.Source;
        if (sourcePort != nullptr) *sourcePort = Ahead.SourcePort;
        return length;
    }
    sockaddr_in from{};
    ssize_t got = ReceiveNow(socket, buffer, capacity, &from);
    if (got < 0) return -1;
    if (sourceAddress != nullptr) *sourceAddress = from.sin_addr.s_addr;
    if (sourcePort != nullptr) *sourcePort = ntohs(from.sin_port);
    return static_cast<int>(got);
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
