// Windows Sockets 2.2 behind net.h. Read readiness comes from network-event
// selection: each watched socket has its own unnamed auto-reset event, and
// the recorded events are polled with WSAEnumNetworkEvents, so nothing ever
// waits. The events live in a small table here, keyed by socket, so that
// closing a socket (after a failed set-up, say) also closes its event.
#include "link/net.h"

#include <winsock2.h>

#include <cstring>

// Older headers keep this in mstcpip.h or mswsock.h; its value is fixed.
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace {

constexpr long kWatchedEvents = FD_READ | FD_CLOSE;  // 33
// Loose ICMP reports can cost at most this many failed receives in a row
// before a real datagram; bounded so a broken socket cannot spin.
constexpr int kResetRetries = 8;

WSADATA StartupRecord;

struct WatchedSocket {
    SOCKET Socket = INVALID_SOCKET;
    HANDLE Event = nullptr;
};

// The program watches one socket, tests and tools a few; a full table
// makes the selection fail like any other selection failure.
constexpr int kMaxWatched = 64;
WatchedSocket Watched[kMaxWatched];

SOCKET Sock(NetSocket socket) {
    return static_cast<SOCKET>(socket);
}

WatchedSocket* FindWatched(SOCKET socket) {
    for (WatchedSocket& entry : Watched)
        if (entry.Event != nullptr && entry.Socket == socket) return &entry;
    return nullptr;
}

void Forget(SOCKET socket) {
    WatchedSocket* entry = FindWatched(socket);
    if (entry == nullptr) return;
    CloseHandle(entry->Event);
    entry->Event = nullptr;
    entry->Socket = INVALID_SOCKET;
}

bool BindTo(NetSocket socket, uint32_t address, uint16_t port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = address;
    where.sin_port = htons(port);
    return bind(Sock(socket), reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
}

// One decimal part of a dotted quad: 0 to 255, no sign, no leading zero.
bool ParsePart(const char*& text, uint32_t* part) {
    if (*text < '0' || *text > '9') return false;
    if (text[0] == '0' && text[1] >= '0' && text[1] <= '9') return false;
    uint32_t value = 0;
    int digits = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10u + static_cast<uint32_t>(*text - '0');
        if (++digits > 3 || value > 255u) return false;
        ++text;
    }
    *part = value;
    return true;
}

}  // namespace

bool NetStartup() {
    return WSAStartup(MAKEWORD(2, 2), &StartupRecord) == 0;
}

void NetCleanup() {
    WSACleanup();
}

NetSocket NetOpenUdp() {
    SOCKET socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (socket == INVALID_SOCKET) return kNoSocket;
    // Without this, a send to a port nobody listens on makes a later
    // receive fail with a connection reset; a datagram socket has no
    // connection to lose, so the report is only noise.
    BOOL report = FALSE;
    DWORD returned = 0;
    WSAIoctl(socket, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
    return static_cast<NetSocket>(socket);
}

bool NetBindAny(NetSocket socket, uint16_t port) {
    return BindTo(socket, htonl(INADDR_ANY), port);
}

bool NetBind(NetSocket socket, uint32_t address, uint16_t port) {
    return BindTo(socket, address, port);
}

uint16_t NetLocalPort(NetSocket socket) {
    sockaddr_in where{};
    int size = sizeof where;
    if (getsockname(Sock(socket), reinterpret_cast<sockaddr*>(&where), &size) != 0) return 0;
    return ntohs(where.sin_port);
}

bool NetWatchReadable(NetSocket socket) {
    if (socket == kNoSocket) return false;
    // Watching twice would leave the first event behind.
    Forget(Sock(socket));
    WatchedSocket* slot = nullptr;
    for (WatchedSocket& entry : Watched)
        if (entry.Event == nullptr) {
            slot = &entry;
            break;
        }
    if (slot == nullptr) return false;
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) return false;
    // Also makes the socket non-blocking.
    if (WSAEventSelect(Sock(socket), event, kWatchedEvents) != 0) {
        CloseHandle(event);
        return false;
    }
    slot->Socket = Sock(socket);
    slot->Event = event;
    return true;
}

void NetClose(NetSocket socket) {
    if (socket == kNoSocket) return;
    closesocket(Sock(socket));
    Forget(Sock(socket));
}

NetReadiness NetQueryReadable(NetSocket socket) {
    if (socket == kNoSocket) return NetReadiness::Failed;
    WatchedSocket* entry = FindWatched(Sock(socket));
    WSANETWORKEVENTS recorded{};
    // Reading the record clears it; the layer records FD_READ again after
    // each receive while more datagrams wait.
    if (WSAEnumNetworkEvents(Sock(socket), entry != nullptr ? entry->Event : nullptr, &recorded) != 0)
        return NetReadiness::Failed;
    return (recorded.lNetworkEvents & FD_READ) != 0 ? NetReadiness::Readable : NetReadiness::Nothing;
}

int NetSendTo(NetSocket socket, const uint8_t* bytes, int length, uint32_t address, uint16_t port) {
    if (socket == kNoSocket || length < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    return sendto(Sock(socket), reinterpret_cast<const char*>(bytes), length, 0,
                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

int NetReceiveFrom(NetSocket socket, uint8_t* buffer, int capacity, uint32_t* sourceAddress,
                   uint16_t* sourcePort) {
    if (socket == kNoSocket || capacity < 0) return -1;
    for (int attempt = 0; attempt <= kResetRetries; ++attempt) {
        sockaddr_in from{};
        int size = sizeof from;
        int got = recvfrom(Sock(socket), reinterpret_cast<char*>(buffer), capacity, 0,
                           reinterpret_cast<sockaddr*>(&from), &size);
        if (got == SOCKET_ERROR) {
            int error = WSAGetLastError();
            // A report of an earlier send's unreachable port takes the place
            // of a datagram without being one: the datagrams behind it are
            // still there, so take the next.
            if (error == WSAECONNRESET || error == WSAENETRESET) continue;
            // Too long for the buffer: it holds the first part, the rest is
            // lost, as on the other platforms.
            if (error != WSAEMSGSIZE) return -1;
            got = capacity;
        }
        if (sourceAddress != nullptr) *sourceAddress = from.sin_addr.s_addr;
        if (sourcePort != nullptr) *sourcePort = ntohs(from.sin_port);
        return got;
    }
    return -1;
}

bool NetParseAddress(const char* text, uint32_t* address) {
    if (text == nullptr) return false;
    uint32_t host = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && *text++ != '.') return false;
        uint32_t part = 0;
        if (!ParsePart(text, &part)) return false;
        host = (host << 8) | part;
    }
    if (*text != '\0') return false;
    *address = htonl(host);
    return true;
}

uint32_t NetLoopbackAddress() {
    return htonl(INADDR_LOOPBACK);
}
