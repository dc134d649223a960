// The command socket on Linux: a Unix stream socket, mode 0660, in the
// service's group; the system refuses a peer outside it at connect. The
// peer's account is the socket's credentials (SO_PEERCRED), named from
// the user database with a buffer of fixed size.
//
// An idle cycle looks at no socket: the listener and every client raise a
// signal when something arrives (O_ASYNC, with F_SETSIG a real-time signal
// of this file's own, as SIGIO is the service's to journal as a stray),
// and the cycle polls only after one came. A poll every cycle was a
// quarter of what the idle service cost beyond the protocol's floor
// (docs/PERFORMANCE.md).
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frontends/service/control_io.h"
#include "frontends/service/service_options.h"
#include "wire/text.h"

namespace {

constexpr char kRuntimeFolder[] = "/run/tarvik/";

struct Client {
    int Socket = -1;
    char Buffer[kControlLineWidth] = {};
    size_t Used = 0;
    bool Overlong = false;  // skipping the rest of a line too long
    // Empty until the first line comes: a peer that says nothing is never
    // looked up (reading the user database was most of what a connection
    // cost), and its credentials are those of its connect either way.
    char User[kControlUserWidth] = {};
    // Answers not yet sent: those of one cycle go in one send.
    char Out[kControlLineWidth * 4] = {};
    size_t Pending = 0;
};

// What an idle cycle looks at comes first, on one line of the cache.
struct Control {
    int Listener = -1;
    int Connected = 0;  // clients with a socket: with none, no line waits
    int Next = 0;       // the client looked at first, in turn
    // The sockets raise the signal; without it every cycle polls.
    bool Signalled = false;
    // Left to read the last time: a client's buffer full, or more clients
    // waiting than one look takes. No signal comes for it again.
    bool Backlog = false;
    char Path[sizeof(sockaddr_un::sun_path)] = {};
    Client Clients[kControlClients];
};

Control C;
// Something arrived since the last look. Set at first, so that the first
// cycle looks.
volatile sig_atomic_t Stirred = 1;

void Stir(int) {
    Stirred = 1;
}

int StirSignal() {
    return SIGRTMIN + 1;
}

// This process, which the signals go to: looked up once, at listening.
pid_t Owner = 0;

// Asks the system for the signal when `socket` has something to read.
// Every socket here is made non-blocking (and its access mode is not
// changed by F_SETFL), so its flags are known without asking: three calls
// a connection rather than five.
bool RaiseSignal(int socket) {
    return fcntl(socket, F_SETOWN, Owner) == 0 && fcntl(socket, F_SETSIG, StirSignal()) == 0 &&
           fcntl(socket, F_SETFL, O_NONBLOCK | O_ASYNC) == 0;
}
// getpwuid_r's room for the entry's strings: a fixed buffer, taken only
// when a client's first line comes.
char UserRecord[16384];

void Reason(char* reason, size_t size, const char* what, int error) {
    std::snprintf(reason, size, "%s: %s", what, std::strerror(error));
}

bool FillAddress(sockaddr_un* address, const char* path) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    const size_t length = std::strlen(path);
    if (length == 0 || length >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path, length);
    return true;
}

void NamePeer(int socket, char* user, size_t size) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        std::snprintf(user, size, "unknown");
        return;
    }
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(credentials.uid, &entry, UserRecord, sizeof UserRecord, &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0') {
        CopyText(user, size, found->pw_name);
    } else {
        std::snprintf(user, size, "uid %u", static_cast<unsigned>(credentials.uid));
    }
}

// Sends the answers waiting; false when the client cannot take them at
// once.
bool SendPending(Client& client) {
    const size_t size = client.Pending;
    client.Pending = 0;
    return size == 0 ||
           send(client.Socket, client.Out, size, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

// A client let go still gets the answers it was given: one that has
// closed only its sending side reads them.
void Drop(Client& client) {
    if (client.Socket >= 0) {
        SendPending(client);
        close(client.Socket);
        --C.Connected;
    }
    client = Client{};
}

void SayAndClose(int socket, const char* line) {
    const ssize_t ignored = send(socket, line, std::strlen(line), MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)ignored;
    close(socket);
}

bool Receive(Client& client, bool toTheEnd);

// Reads what the client sent; a client gone with lines not yet answered
// keeps them, and is let go once they are taken and it reads as gone
// again.
void Read(Client& client, bool toTheEnd) {
    if (!Receive(client, toTheEnd) && std::memchr(client.Buffer, '\n', client.Used) == nullptr) Drop(client);
}

void AcceptClients() {
    for (int accepted = 0; accepted < kControlClients; ++accepted) {
        const int socket = accept4(C.Listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (socket < 0) return;
        if (accepted == kControlClients - 1) C.Backlog = true;
        Client* free = nullptr;
        for (Client& client : C.Clients)
            if (client.Socket < 0) {
                free = &client;
                break;
            }
        if (free == nullptr) {
            SayAndClose(socket, "refused: busy, try again\n");
            continue;
        }
        free->Socket = socket;
        ++C.Connected;
        if (C.Signalled && !RaiseSignal(socket)) C.Signalled = false;
        Read(*free, true);
    }
}

// A whole line in the client's buffer, into `request`.
TARVIK_IDLE_PATH bool TakeLine(Client& client, ControlRequest* request) {
    const char* end = static_cast<const char*>(std::memchr(client.Buffer, '\n', client.Used));
    if (end == nullptr) return false;
    const size_t taken = static_cast<size_t>(end - client.Buffer);
    if (client.Overlong) {
        client.Overlong = false;
        request->TooLong = true;
        request->Length = 0;
        request->Line[0] = '\0';
    } else {
        size_t length = taken;
        if (length > 0 && client.Buffer[length - 1] == '\r') --length;
        std::memcpy(request->Line, client.Buffer, length);
        request->Line[length] = '\0';
        request->Length = length;
        request->TooLong = false;
    }
    std::memmove(client.Buffer, end + 1, client.Used - taken - 1);
    client.Used -= taken + 1;
    if (client.User[0] == '\0') NamePeer(client.Socket, client.User, sizeof client.User);
    CopyText(request->User, sizeof request->User, client.User);
    return true;
}

// Reads what the client sent; false once it is gone. A read that brings
// less than asked for has taken all there is, and reading on would only
// be told so: what comes after raises the signal again (or is found by
// the next cycle's look). But a close that came before the look raised
// its signal before the look began, so when the look saw one (or when
// there was no look), reading goes on to the end.
bool Receive(Client& client, bool toTheEnd) {
    for (;;) {
        if (client.Used == sizeof client.Buffer) {
            if (std::memchr(client.Buffer, '\n', client.Used) != nullptr) {
                C.Backlog = true;
                return true;
            }
            // No line end in a full buffer: the line is too long, and what
            // remains of it up to its end is skipped.
            client.Overlong = true;
            client.Used = 0;
        }
        const size_t room = sizeof client.Buffer - client.Used;
        const ssize_t got = recv(client.Socket, client.Buffer + client.Used, room, MSG_DONTWAIT);
        if (got > 0) {
            const char* end = static_cast<const char*>(std::memchr(client.Buffer + client.Used, '\n', got));
            if (client.Overlong && end != nullptr) {
                // The line too long ends here: an empty marker line in its
                // place, what follows kept.
                const size_t rest = client.Used + static_cast<size_t>(got) - static_cast<size_t>(end - client.Buffer);
                std::memmove(client.Buffer, end, rest);
                client.Used = rest;
                return true;
            }
            if (!client.Overlong) client.Used += static_cast<size_t>(got);
            if (!toTheEnd && static_cast<size_t>(got) < room) return true;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// A whole line already read, from each client in turn.
TARVIK_IDLE_PATH bool TakeWaiting(ControlRequest* request) {
    for (int looked = 0; looked < kControlClients; ++looked) {
        const int index = (C.Next + looked) % kControlClients;
        Client& client = C.Clients[index];
        if (client.Socket < 0 || !TakeLine(client, request)) continue;
        request->Client = index;
        C.Next = (index + 1) % kControlClients;
        return true;
    }
    return false;
}

// Whether a look at the sockets could find something: only when
// something came (an accept that finds nobody costs the kernel a socket
// made and freed).
TARVIK_IDLE_PATH bool Stirring() {
    return !C.Signalled || Stirred != 0 || C.Backlog;
}

}  // namespace

bool ControlAddress(const char* target, char* out, size_t size) {
    const bool name = IsInstanceName(target);
    const int length = name ? std::snprintf(out, size, "%s%s.sock", kRuntimeFolder, target)
                            : std::snprintf(out, size, "%s", target);
    return length > 0 && static_cast<size_t>(length) < size && static_cast<size_t>(length) < sizeof C.Path;
}

bool ControlListen(const char* address, char* reason, size_t reasonSize) {
    sockaddr_un where{};
    if (!FillAddress(&where, address)) {
        std::snprintf(reason, reasonSize, "the path is too long for a socket");
        return false;
    }
    // A socket left by an instance that died answers nobody: it is
    // replaced. One that answers belongs to a running service.
    struct stat info {};
    if (lstat(address, &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            std::snprintf(reason, reasonSize, "something other than a socket is there");
            return false;
        }
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live = probe >= 0 && connect(probe, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
        if (probe >= 0) close(probe);
        if (live) {
            std::snprintf(reason, reasonSize, "another service is listening there");
            return false;
        }
        unlink(address);
    }
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        Reason(reason, reasonSize, "socket", errno);
        return false;
    }
    if (bind(listener, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
        Reason(reason, reasonSize, "bind", errno);
        close(listener);
        return false;
    }
    // The service's group, read and write: connecting needs write access.
    if (chmod(address, 0660) != 0 || listen(listener, kControlClients) != 0) {
        Reason(reason, reasonSize, "chmod or listen", errno);
        close(listener);
        unlink(address);
        return false;
    }
    C = Control{};
    C.Listener = listener;
    std::snprintf(C.Path, sizeof C.Path, "%s", address);
    struct sigaction stir = {};
    stir.sa_handler = Stir;
    stir.sa_flags = SA_RESTART;
    sigemptyset(&stir.sa_mask);
    Owner = getpid();
    C.Signalled = sigaction(StirSignal(), &stir, nullptr) == 0 && RaiseSignal(listener);
    Stirred = 1;
    return true;
}

void ControlClose() {
    for (Client& client : C.Clients) Drop(client);
    if (C.Listener >= 0) {
        close(C.Listener);
        unlink(C.Path);
    }
    C = Control{};
}

TARVIK_IDLE_PATH bool ControlMayHaveRequest() {
    return C.Listener >= 0 && (C.Connected > 0 || Stirring());
}

TARVIK_IDLE_PATH bool ControlTakeRequest(ControlRequest* request) {
    if (C.Listener < 0) return false;
    // Lines already read come first.
    if (C.Connected > 0 && TakeWaiting(request)) return true;
    // Then one look at every socket. What comes while it looks raises the
    // signal again.
    if (!Stirring()) return false;
    Stirred = 0;
    C.Backlog = false;
    pollfd ready[1 + kControlClients];
    int owner[1 + kControlClients];
    int count = 0;
    ready[count] = pollfd{C.Listener, POLLIN, 0};
    owner[count++] = -1;
    for (int index = 0; index < kControlClients; ++index) {
        if (C.Clients[index].Socket < 0) continue;
        ready[count] = pollfd{C.Clients[index].Socket, POLLIN | POLLRDHUP, 0};
        owner[count++] = index;
    }
    if (poll(ready, static_cast<nfds_t>(count), 0) <= 0) return false;
    for (int i = 1; i < count; ++i)
        if (ready[i].revents != 0)
            Read(C.Clients[owner[i]], (ready[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0);
    if (ready[0].revents != 0) AcceptClients();
    return TakeWaiting(request);
}

void ControlAnswer(int index, const char* line) {
    if (index < 0 || index >= kControlClients || C.Clients[index].Socket < 0) return;
    Client& client = C.Clients[index];
    // With its LF, after what waits has been sent when there is no room
    // left; no answer the service gives is longer than half the room.
    const size_t length = std::strlen(line) + 1;
    const bool room = length < kControlLineWidth * 2 &&
                      (client.Pending + length <= sizeof client.Out || SendPending(client));
    if (!room) {
        Drop(client);
        return;
    }
    std::memcpy(client.Out + client.Pending, line, length - 1);
    client.Out[client.Pending + length - 1] = '\n';
    client.Pending += length;
}

TARVIK_IDLE_PATH void ControlFlush() {
    if (C.Connected == 0) return;
    for (Client& client : C.Clients)
        if (client.Socket >= 0 && !SendPending(client)) Drop(client);
}

ControlSent ControlSendLine(const char* address, const char* line, char* answer, size_t answerSize, char* reason,
                            size_t reasonSize) {
    sockaddr_un where{};
    if (!FillAddress(&where, address)) {
        std::snprintf(reason, reasonSize, "the path is too long for a socket");
        return ControlSent::Failed;
    }
    const int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (peer < 0) {
        Reason(reason, reasonSize, "socket", errno);
        return ControlSent::Failed;
    }
    if (connect(peer, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
        const int error = errno;
        close(peer);
        std::snprintf(reason, reasonSize, "%s", std::strerror(error));
        if (error == EACCES || error == EPERM) return ControlSent::NotAllowed;
        if (error == ENOENT || error == ECONNREFUSED) return ControlSent::NotThere;
        return ControlSent::Failed;
    }
    // The longest line the service reads, and its LF.
    char request[kControlLineWidth + 1];
    const int length = std::snprintf(request, sizeof request, "%s\n", line);
    if (length < 0 || static_cast<size_t>(length) >= sizeof request) {
        close(peer);
        std::snprintf(reason, reasonSize, "the line is longer than %u bytes",
                      static_cast<unsigned>(kControlLineWidth - 1));
        return ControlSent::Failed;
    }
    if (send(peer, request, static_cast<size_t>(length), MSG_NOSIGNAL) != length) {
        Reason(reason, reasonSize, "send", errno);
        close(peer);
        return ControlSent::Failed;
    }
    size_t used = 0;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long waited = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        pollfd ready{peer, POLLIN, 0};
        const int readable =
            waited >= kControlAnswerWaitMs ? 0 : poll(&ready, 1, static_cast<int>(kControlAnswerWaitMs - waited));
        // A signal's handler cuts a wait short (poll is never restarted),
        // and ends neither the wait nor the reading: the time left is
        // waited again.
        if (readable < 0 && errno == EINTR) continue;
        if (readable <= 0) {
            std::snprintf(reason, reasonSize, "no answer within %d s", kControlAnswerWaitMs / 1000);
            break;
        }
        const ssize_t got = recv(peer, answer + used, answerSize - 1 - used, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            std::snprintf(reason, reasonSize, "the service closed the connection without an answer");
            break;
        }
        // A NUL byte, which no answer of the service's holds, must not
        // hide the line end after it: only the bytes just come are looked
        // at.
        char* end = static_cast<char*>(std::memchr(answer + used, '\n', static_cast<size_t>(got)));
        used += static_cast<size_t>(got);
        answer[used] = '\0';
        if (end != nullptr) {
            *end = '\0';
            close(peer);
            return ControlSent::Answered;
        }
        if (used + 1 >= answerSize) {
            std::snprintf(reason, reasonSize, "the answer is too long");
            break;
        }
    }
    close(peer);
    return ControlSent::Failed;
}
