// POSIX sockets behind net.h. There is no library to start, and nothing
// ever waits: every receive is non-blocking, and "nothing waiting" is the
// receive's own answer (EAGAIN), so draining N datagrams costs N + 1
// receives, as a bare receive loop does.
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "net_system.h"
#include "platform/net.h"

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

bool NetWatchReadable(NetSocket socket) {
    if (socket == kNoSocket) return false;
    int flags = fcntl(SysHandle(socket), F_GETFL, 0);
    if (flags < 0) return false;
    return fcntl(SysHandle(socket), F_SETFL, flags | O_NONBLOCK) == 0;
}

void NetClose(NetSocket socket) {
    if (socket == kNoSocket) return;
    close(SysHandle(socket));
}

TARVIK_IDLE_PATH NetReceived NetReceive(NetSocket socket, uint8_t* buffer, int capacity, NetDatagram* datagram) {
    if (socket == kNoSocket || capacity < 0) {
        errno = socket == kNoSocket ? EBADF : EINVAL;
        return NetReceived::Failed;
    }
    sockaddr_in from{};
    socklen_t size = sizeof from;
    // Without MSG_TRUNC in the flags a longer datagram comes back cut to
    // the buffer with the buffer's length, the rest discarded.
    ssize_t got = recvfrom(SysHandle(socket), buffer, static_cast<size_t>(capacity), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from), &size);
    if (got < 0) {
        // A signal cannot hold a receive that never waits, but it may still
        // cut one short: that is "nothing now", not a broken socket.
        const bool waiting = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        return waiting ? NetReceived::Nothing : NetReceived::Failed;
    }
    datagram->Length = static_cast<int>(got);
    datagram->Source = from.sin_addr.s_addr;
    datagram->SourcePort = ntohs(from.sin_port);
    return NetReceived::Datagram;
}

int NetLastError() {
    return errno != 0 ? errno : EIO;
}

namespace {

// strerror_r comes in two shapes: POSIX's returns a status and fills the
// buffer, GNU's returns the text, which may lie elsewhere.
[[maybe_unused]] const char* ErrorTextOf(int, const char* buffer) {
    return buffer;
}

[[maybe_unused]] const char* ErrorTextOf(const char* text, const char*) {
    return text;
}

}  // namespace

void NetErrorText(int code, char* out, size_t size) {
    if (size == 0) return;
    char buffer[256] = {};
    const char* text = ErrorTextOf(strerror_r(code, buffer, sizeof buffer), buffer);
    size_t n = 0;
    for (; n + 1 < size && text[n] != '\0'; ++n) out[n] = text[n];
    out[n] = '\0';
}
