// Windows Sockets 2.2 behind net.h. Read readiness comes from network-event
// selection: each watched socket has its own unnamed auto-reset event, and
// NetReceive first reads the recorded events with WSAEnumNetworkEvents, so
// nothing ever waits. The events live in a small table here, keyed by
// socket, so that closing a socket (after a failed set-up, say) also
// closes its event.
#include <cstdio>

#include "net_system.h"
#include "platform/net.h"

// Older headers keep this in mstcpip.h or mswsock.h; its value is fixed.
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace {

constexpr long kWatchedEvents = FD_READ | FD_CLOSE;  // 33
// Loose ICMP reports can cost at most this many failed receives in a row
// before a real datagram; bounded so a broken socket cannot spin.
constexpr int kResetRetries = 8;

struct WatchedSocket {
    SOCKET Socket = INVALID_SOCKET;
    HANDLE Event = nullptr;
};

// The program watches one socket, tests and tools a few; a full table
// makes the selection fail like any other selection failure.
constexpr int kMaxWatched = 64;

struct Win32Net {
    WSADATA StartupRecord;
    WatchedSocket Watched[kMaxWatched];
};

Win32Net Net;

WatchedSocket* FindWatched(SOCKET socket) {
    for (WatchedSocket& entry : Net.Watched)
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

// Whether the layer has recorded a read event since the last look; the
// look clears the record, and each receive records it again while more
// datagrams wait.
NetReceived ReadRecorded(SOCKET socket) {
    WatchedSocket* entry = FindWatched(socket);
    WSANETWORKEVENTS recorded{};
    if (WSAEnumNetworkEvents(socket, entry != nullptr ? entry->Event : nullptr, &recorded) != 0)
        return NetReceived::Failed;
    return (recorded.lNetworkEvents & FD_READ) != 0 ? NetReceived::Datagram : NetReceived::Nothing;
}

}  // namespace

bool NetStartup() {
    return WSAStartup(MAKEWORD(2, 2), &Net.StartupRecord) == 0;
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

bool NetWatchReadable(NetSocket socket) {
    if (socket == kNoSocket) return false;
    // Watching twice would leave the first event behind.
    Forget(SysHandle(socket));
    WatchedSocket* slot = nullptr;
    for (WatchedSocket& entry : Net.Watched)
        if (entry.Event == nullptr) {
            slot = &entry;
            break;
        }
    if (slot == nullptr) return false;
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) return false;
    // Also makes the socket non-blocking.
    if (WSAEventSelect(SysHandle(socket), event, kWatchedEvents) != 0) {
        CloseHandle(event);
        return false;
    }
    slot->Socket = SysHandle(socket);
    slot->Event = event;
    return true;
}

// Windows Sockets has no filter an unprivileged program can attach to a
// socket; the link's own address check does the work.
bool NetAcceptOnlyFrom(NetSocket, uint32_t) {
    return false;
}

void NetClose(NetSocket socket) {
    if (socket == kNoSocket) return;
    closesocket(SysHandle(socket));
    Forget(SysHandle(socket));
}

NetReceived NetReceive(NetSocket socket, uint8_t* buffer, int capacity, NetDatagram* datagram) {
    if (socket == kNoSocket || capacity < 0) {
        WSASetLastError(socket == kNoSocket ? WSAENOTSOCK : WSAEINVAL);
        return NetReceived::Failed;
    }
    const NetReceived recorded = ReadRecorded(SysHandle(socket));
    if (recorded != NetReceived::Datagram) return recorded;
    for (int attempt = 0; attempt <= kResetRetries; ++attempt) {
        sockaddr_in from{};
        int size = sizeof from;
        int got = recvfrom(SysHandle(socket), reinterpret_cast<char*>(buffer), capacity, 0,
                           reinterpret_cast<sockaddr*>(&from), &size);
        if (got == SOCKET_ERROR) {
            int error = WSAGetLastError();
            // The event was recorded, yet the datagram is gone (taken by a
            // receive of our own since): nothing is waiting after all.
            if (error == WSAEWOULDBLOCK) return NetReceived::Nothing;
            // A report of an earlier send's unreachable port takes the place
            // of a datagram without being one: the datagrams behind it are
            // still there, so take the next.
            if (error == WSAECONNRESET || error == WSAENETRESET) continue;
            // Too long for the buffer: it holds the first part, the rest is
            // lost, as on the other platforms.
            if (error != WSAEMSGSIZE) return NetReceived::Failed;
            got = capacity;
        }
        datagram->Length = got;
        datagram->Source = from.sin_addr.s_addr;
        datagram->SourcePort = ntohs(from.sin_port);
        return NetReceived::Datagram;
    }
    return NetReceived::Failed;
}

int NetLastError() {
    const int code = WSAGetLastError();
    return code != 0 ? code : WSAEINVAL;
}

void NetErrorText(int code, char* out, size_t size) {
    if (size == 0) return;
    char words[256];
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(code), 0, words, sizeof words, nullptr);
    // The system's message ends with CR LF, and a long one has more line
    // breaks inside; a code it has no words for is named by its number.
    size_t end = length < sizeof words ? length : 0;
    while (end > 0 && (words[end - 1] == '\r' || words[end - 1] == '\n' || words[end - 1] == ' ')) --end;
    words[end] = '\0';
    for (size_t i = 0; i < end; ++i)
        if (words[i] == '\r' || words[i] == '\n') words[i] = ' ';
    if (end == 0) std::snprintf(words, sizeof words, "error %d", code);
    std::snprintf(out, size, "%s", words);
}
