// The webhooks' HTTPS client in a process of its own. The service forks it
// when Notify.toml first names a webhook; only that process opens libcurl
// (webhook_curl.cpp), so the service's memory, and with it the cost of
// each of its wake-ups, stays what it was without webhooks. The process
// sleeps until there is something to post. The two talk over a socket
// pair of datagrams with sequence (one message an ask or an answer, never
// a part of one), and the service never waits on it: a full socket is a
// post that could not start, retried as any other.
//
// Both ends are this same program, so the messages are its own structs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "frontends/service/posix/webhook_curl.h"
#include "frontends/service/webhook.h"
#include "frontends/service/webhook_settings.h"
#include "frontends/service/webhook_text.h"
#include "wire/text.h"

namespace {

enum class AskKind : uint8_t { Post = 1, Cancel = 2 };

struct Ask {
    AskKind Kind = AskKind::Post;
    int32_t Slot = 0;
    uint32_t Serial = 0;
    uint32_t TimeoutMs = 0;
    uint32_t UrlLength = 0;
    uint32_t CaLength = 0;
    uint32_t BodyLength = 0;
};

enum class AnswerKind : uint8_t { Hello = 1, Ended = 2 };

struct Answer {
    AnswerKind Kind = AnswerKind::Hello;
    bool Ready = false;  // of the hello: whether libcurl could be started
    int32_t Slot = 0;
    uint32_t Serial = 0;
    WebhookPostEnd End;  // of a hello that is not ready: End.Error says why
};

constexpr size_t kLongestAsk = sizeof(Ask) + kWebhookUrlWidth + kWebhookPathWidth + kWebhookBodyWidth;
constexpr int kChildFd = 3;
constexpr int kHelloWaitMs = 10000;

// ---- the webhooks' process

uint32_t ChildSerials[kWebhookSlots];
bool ChildPosting[kWebhookSlots];
// Each post's body stays here until its transfer ends.
char ChildBodies[kWebhookSlots][kWebhookBodyWidth];

void Reply(const Answer& answer) {
    while (send(kChildFd, &answer, sizeof answer, MSG_NOSIGNAL) < 0)
        if (errno != EINTR) _exit(0);  // the service is gone
}

void ReplyEnded(int slot, const WebhookPostEnd& end) {
    Answer answer;
    answer.Kind = AnswerKind::Ended;
    answer.Slot = slot;
    answer.Serial = ChildSerials[slot];
    answer.End = end;
    ChildPosting[slot] = false;
    Reply(answer);
}

void TakeAsk(const char* message, size_t length) {
    Ask ask;
    if (length < sizeof ask) return;
    std::memcpy(&ask, message, sizeof ask);
    if (ask.Slot < 0 || ask.Slot >= kWebhookSlots) return;
    const int slot = ask.Slot;
    if (ask.Kind == AskKind::Cancel) {
        CurlPostCancel(slot);
        ChildPosting[slot] = false;
        return;
    }
    if (ask.UrlLength >= kWebhookUrlWidth || ask.CaLength >= kWebhookPathWidth ||
        ask.BodyLength > kWebhookBodyWidth ||
        length != sizeof ask + ask.UrlLength + ask.CaLength + ask.BodyLength)
        return;
    ChildSerials[slot] = ask.Serial;
    WebhookPostEnd end;
    if (ChildPosting[slot]) {
        CopyText(end.Error, sizeof end.Error, "a post of this webhook is under way");
        ReplyEnded(slot, end);
        return;
    }
    char url[kWebhookUrlWidth];
    char caFile[kWebhookPathWidth];
    const char* at = message + sizeof ask;
    std::memcpy(url, at, ask.UrlLength);
    url[ask.UrlLength] = '\0';
    std::memcpy(caFile, at + ask.UrlLength, ask.CaLength);
    caFile[ask.CaLength] = '\0';
    std::memcpy(ChildBodies[slot], at + ask.UrlLength + ask.CaLength, ask.BodyLength);
    if (!CurlPostStart(slot, url, caFile, ChildBodies[slot], ask.BodyLength, ask.TimeoutMs, &end)) {
        ReplyEnded(slot, end);
        return;
    }
    ChildPosting[slot] = true;
}

void LeaveTheService(int fd) {
    // Nothing of the service's: its signals, its sockets, its journal.
    // Interrupts from a terminal are the service's to act on; it ends this
    // process when it stops.
    struct sigaction plain = {};
    plain.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number) sigaction(number, &plain, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (fd != kChildFd) {
        dup2(fd, kChildFd);
        close(fd);
    }
    if (close_range(kChildFd + 1, ~0U, 0) != 0)
        for (int other = kChildFd + 1; other < 1024; ++other) close(other);
}

[[noreturn]] void ChildMain(int fd) {
    LeaveTheService(fd);
    Answer hello;
    hello.Ready = CurlClientStart(hello.End.Error, sizeof hello.End.Error);
    Reply(hello);
    if (!hello.Ready) _exit(1);
    static char message[kLongestAsk];
    for (;;) {
        if (CurlClientBusy()) {
            CurlClientWait(kChildFd, 1000);
        } else {
            pollfd ready = {kChildFd, POLLIN, 0};
            poll(&ready, 1, -1);
        }
        for (;;) {
            const ssize_t got = recv(kChildFd, message, sizeof message, MSG_DONTWAIT | MSG_TRUNC);
            if (got == 0) _exit(0);  // the service closed its end: stop
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
                _exit(0);
            }
            if (static_cast<size_t>(got) <= sizeof message) TakeAsk(message, static_cast<size_t>(got));
        }
        CurlClientPump();
        for (int slot = 0; slot < kWebhookSlots; ++slot) {
            WebhookPostEnd end;
            if (CurlPostEnded(slot, &end)) ReplyEnded(slot, end);
        }
    }
}

// ---- the service's side

struct Client {
    bool Started = false;
    int Socket = -1;
    pid_t Child = -1;
    uint32_t Serial = 0;
    uint32_t Serials[kWebhookSlots] = {};
    bool Running[kWebhookSlots] = {};
    bool Ended[kWebhookSlots] = {};
    int InFlight = 0;
    // Why the process would not start, once it said so.
    char Refusal[sizeof WebhookPostEnd::Error] = {};
};

Client P;
WebhookPostEnd Ends[kWebhookSlots];

void Reap() {
    if (P.Child <= 0) return;
    if (waitpid(P.Child, nullptr, WNOHANG) != P.Child) {
        kill(P.Child, SIGKILL);
        while (waitpid(P.Child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    P.Child = -1;
}

// The process ended or cannot be spoken to: every post under way ends.
void Lost() {
    if (P.Socket >= 0) close(P.Socket);
    P.Socket = -1;
    Reap();
    for (int slot = 0; slot < kWebhookSlots; ++slot) {
        if (!P.Running[slot]) continue;
        Ends[slot] = WebhookPostEnd{};
        CopyText(Ends[slot].Error, sizeof Ends[slot].Error,
                 P.Refusal[0] != '\0' ? P.Refusal : "the webhooks' process ended");
        P.Running[slot] = false;
        P.Ended[slot] = true;
    }
    P.InFlight = 0;
}

void SayErrno(char* reason, size_t size, const char* what) {
    char text[96];
    CopyText(text, sizeof text, what);
    const size_t used = std::strlen(text);
    if (used + 2 < sizeof text) {
        std::memcpy(text + used, ": ", 3);
        CopyText(text + used + 2, sizeof text - used - 2, std::strerror(errno));
    }
    CopyText(reason, size, text);
}

bool Spawn(bool waitForHello, char* reason, size_t size) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        SayErrno(reason, size, "no socket for the webhooks' process");
        return false;
    }
    const pid_t child = fork();
    if (child < 0) {
        SayErrno(reason, size, "the webhooks' process could not start");
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    if (child == 0) {
        close(ends[0]);
        ChildMain(ends[1]);
    }
    close(ends[1]);
    P.Socket = ends[0];
    P.Child = child;
    P.Refusal[0] = '\0';
    if (waitForHello) {
        Answer hello;
        pollfd ready = {P.Socket, POLLIN, 0};
        int polled;
        while ((polled = poll(&ready, 1, kHelloWaitMs)) < 0 && errno == EINTR) {
        }
        const ssize_t got = polled > 0 ? recv(P.Socket, &hello, sizeof hello, 0) : -1;
        if (got != static_cast<ssize_t>(sizeof hello) || hello.Kind != AnswerKind::Hello || !hello.Ready) {
            CopyText(reason, size,
                     got == static_cast<ssize_t>(sizeof hello) ? hello.End.Error
                                                               : "the webhooks' process did not answer");
            Lost();
            return false;
        }
    }
    fcntl(P.Socket, F_SETFL, fcntl(P.Socket, F_GETFL) | O_NONBLOCK);
    return true;
}

void Take(const Answer& answer) {
    if (answer.Kind == AnswerKind::Hello) {
        // A process started again after one ended; if it cannot post, it
        // says why and ends, which ends the posts given to it.
        if (!answer.Ready) CopyText(P.Refusal, sizeof P.Refusal, answer.End.Error);
        return;
    }
    const int slot = answer.Slot;
    if (slot < 0 || slot >= kWebhookSlots || !P.Running[slot] || answer.Serial != P.Serials[slot]) return;
    Ends[slot] = answer.End;
    P.Running[slot] = false;
    P.Ended[slot] = true;
    --P.InFlight;
}

bool SendAsk(const Ask& ask, const char* url, const char* caFile, const char* body) {
    iovec parts[4] = {{const_cast<Ask*>(&ask), sizeof ask},
                      {const_cast<char*>(url), ask.UrlLength},
                      {const_cast<char*>(caFile), ask.CaLength},
                      {const_cast<char*>(body), ask.BodyLength}};
    msghdr message = {};
    message.msg_iov = parts;
    message.msg_iovlen = 4;
    ssize_t sent;
    while ((sent = sendmsg(P.Socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return sent >= 0;
}

}  // namespace

bool WebhookClientTakesCaFile() {
    return true;
}

bool WebhookClientStart(char* reason, size_t size) {
    if (P.Started) return true;
    if (!Spawn(true, reason, size)) return false;
    P.Started = true;
    return true;
}

void WebhookClientStop() {
    if (P.Socket >= 0) close(P.Socket);
    P.Socket = -1;
    Reap();
    P = Client{};
}

bool WebhookPostStart(int slot, const char* url, const char* caFile, const char* body, size_t length,
                      uint32_t timeoutMs, WebhookPostEnd* end) {
    *end = WebhookPostEnd{};
    if (!P.Started || slot < 0 || slot >= kWebhookSlots || P.Running[slot]) {
        CopyText(end->Error, sizeof end->Error, "the client is not ready");
        return false;
    }
    Ask ask;
    ask.Slot = slot;
    ask.Serial = ++P.Serial;
    ask.TimeoutMs = timeoutMs;
    ask.UrlLength = static_cast<uint32_t>(strnlen(url, kWebhookUrlWidth));
    ask.CaLength = caFile != nullptr ? static_cast<uint32_t>(strnlen(caFile, kWebhookPathWidth)) : 0;
    ask.BodyLength = static_cast<uint32_t>(length);
    if (ask.UrlLength >= kWebhookUrlWidth || ask.CaLength >= kWebhookPathWidth || length > kWebhookBodyWidth) {
        CopyText(end->Error, sizeof end->Error, "the post is too long");
        return false;
    }
    // A process that ended since the last post is started again, without
    // waiting for it: the ask waits in the socket meanwhile.
    bool sent = P.Socket >= 0 && SendAsk(ask, url, caFile, body);
    if (!sent && (P.Socket < 0 || errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)) {
        Lost();
        if (!Spawn(false, end->Error, sizeof end->Error)) return false;
        sent = SendAsk(ask, url, caFile, body);
    }
    if (!sent) {
        SayErrno(end->Error, sizeof end->Error, "the webhooks' process takes no post");
        return false;
    }
    P.Serials[slot] = ask.Serial;
    P.Running[slot] = true;
    P.Ended[slot] = false;
    ++P.InFlight;
    return true;
}

TARVIK_IDLE_PATH void WebhookClientPump() {
    // Idle, the service makes no system call here.
    if (P.Socket < 0 || P.InFlight == 0) return;
    for (;;) {
        Answer answer;
        const ssize_t got = recv(P.Socket, &answer, sizeof answer, MSG_DONTWAIT);
        if (got == static_cast<ssize_t>(sizeof answer)) {
            Take(answer);
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        Lost();
        return;
    }
}

TARVIK_IDLE_PATH bool WebhookPostEnded(int slot, WebhookPostEnd* end) {
    if (slot < 0 || slot >= kWebhookSlots || !P.Ended[slot]) return false;
    P.Ended[slot] = false;
    *end = Ends[slot];
    return true;
}

void WebhookPostCancel(int slot) {
    if (slot < 0 || slot >= kWebhookSlots) return;
    P.Ended[slot] = false;
    if (!P.Running[slot]) return;
    P.Running[slot] = false;
    --P.InFlight;
    // Its end, if already on the way, is told apart by its serial.
    Ask ask;
    ask.Kind = AskKind::Cancel;
    ask.Slot = slot;
    if (P.Socket >= 0) SendAsk(ask, "", "", "");
}
