// The client of --send against a service end that answers as each case
// says: a Unix socket of the test's own, served by a thread.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "frontends/service/control_io.h"

namespace {

// Takes one connection, reads the request up to its line end (or the
// client's close), answers `answer` and closes; what came is in `request`.
void AnswerOnce(int listener, std::string answer, std::string* request) {
    const int client = accept(listener, nullptr, nullptr);
    ASSERT_GE(client, 0);
    char buffer[1024];
    while (request->find('\n') == std::string::npos) {
        const ssize_t got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request->append(buffer, static_cast<size_t>(got));
    }
    if (!request->empty()) send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(client);
}

// A listening socket of the test's own at `path`, made anew.
int ListenAt(const char* path) {
    unlink(path);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    if (listener < 0) return -1;
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path, path, std::strlen(path));
    if (bind(listener, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 || listen(listener, 4) != 0) {
        close(listener);
        return -1;
    }
    return listener;
}

struct SendCase {
    std::string Line;
    std::string Answer;  // what the service end writes
    ControlSent Result;
    std::string Text;  // the answer taken, or the reason
};

}  // namespace

TEST(ControlSend, TheAnswerIsWhatCameBeforeItsLineEndAndALineTooLongIsNotSent) {
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/tarvik_control_test.%ld.sock", static_cast<long>(getpid()));
    const int listener = ListenAt(path);
    ASSERT_GE(listener, 0);

    const std::string longest(kControlLineWidth - 1, 'x');
    const SendCase cases[] = {
        {"status", "reloaded\nmore", ControlSent::Answered, "reloaded"},
        // A NUL byte does not hide the line end after it.
        {"status", std::string("ab\0cd\n", 6), ControlSent::Answered, "ab"},
        {"status", "no end", ControlSent::Failed, "the service closed the connection without an answer"},
        {longest, "sent\n", ControlSent::Answered, "sent"},
        // One byte more than the service reads: refused here, not sent.
        {longest + "x", "refused: too-long\n", ControlSent::Failed, "the line is longer than 511 bytes"},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.Line.substr(0, 16) + " / " + c.Text);
        std::string request;
        std::thread service(AnswerOnce, listener, c.Answer, &request);
        char answer[kControlLineWidth * 2];
        char reason[128] = {};
        const ControlSent result =
            ControlSendLine(path, c.Line.c_str(), answer, sizeof answer, reason, sizeof reason);
        service.join();
        EXPECT_EQ(result, c.Result);
        EXPECT_EQ(result == ControlSent::Answered ? std::string(answer) : std::string(reason), c.Text);
        EXPECT_EQ(request, result == ControlSent::Failed && c.Line.size() >= kControlLineWidth ? "" : c.Line + "\n");
    }
    close(listener);
    unlink(path);
}

namespace {

void Interrupted(int) {}

// Whether thread `tid` of this process is asleep: the client, once it has
// sent its request, sleeps only in its wait for the answer.
bool Asleep(pid_t tid) {
    char name[64];
    std::snprintf(name, sizeof name, "/proc/self/task/%ld/stat", static_cast<long>(tid));
    FILE* file = std::fopen(name, "r");
    if (file == nullptr) return false;
    char text[256] = {};
    std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    const char* end = std::strrchr(text, ')');
    return end != nullptr && end[1] == ' ' && end[2] == 'S';
}

}  // namespace

// A signal whose handler cuts the client's wait for the answer short (one
// set without SA_RESTART, as poll is never restarted anyway) ends neither
// the wait nor the reading.
TEST(ControlSend, ASignalWhileTheClientWaitsDoesNotEndTheWait) {
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/tarvik_control_signal.%ld.sock", static_cast<long>(getpid()));
    const int listener = ListenAt(path);
    ASSERT_GE(listener, 0);
    struct sigaction handler {};
    handler.sa_handler = Interrupted;
    sigemptyset(&handler.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR2, &handler, &before), 0);

    // The service end signals the client once the request has come and the
    // client waits, then answers.
    const pthread_t client = pthread_self();
    const pid_t clientId = gettid();
    std::thread service([listener, client, clientId] {
        const int peer = accept(listener, nullptr, nullptr);
        if (peer < 0) return;
        std::string request;
        char buffer[64];
        while (request.find('\n') == std::string::npos) {
            const ssize_t got = recv(peer, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.append(buffer, static_cast<size_t>(got));
        }
        for (int looked = 0; looked < 100000 && !Asleep(clientId); ++looked) sched_yield();
        pthread_kill(client, SIGUSR2);
        send(peer, "sent\n", 5, MSG_NOSIGNAL);
        close(peer);
    });
    char answer[64] = {};
    char reason[128] = {};
    const ControlSent result = ControlSendLine(path, "status", answer, sizeof answer, reason, sizeof reason);
    service.join();
    EXPECT_EQ(result, ControlSent::Answered) << reason;
    EXPECT_STREQ(answer, "sent");
    sigaction(SIGUSR2, &before, nullptr);
    close(listener);
    unlink(path);
}

namespace {

// What the service takes in one cycle of its own: every request waiting,
// each answered with its line after "re ", then the answers sent.
std::string TakeCycle() {
    std::string lines;
    ControlRequest request;
    for (int taken = 0; taken < 8 && ControlTakeRequest(&request); ++taken) {
        lines += std::string(request.Line) + "\n";
        ControlAnswer(request.Client, ("re " + std::string(request.Line)).c_str());
    }
    ControlFlush();
    return lines;
}

}  // namespace

// A line cut between two writes is taken once its end comes, and a peer
// that closes its sending side once it has written is still answered, in
// order.
TEST(ControlServe, LinesCutBetweenWritesAreTakenWholeAndAPeerThatClosesItsSideIsAnswered) {
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/tarvik_control_serve.%ld.sock", static_cast<long>(getpid()));
    char reason[128];
    ASSERT_TRUE(ControlListen(path, reason, sizeof reason)) << reason;
    const int peer = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(peer, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path, path, std::strlen(path));
    ASSERT_EQ(connect(peer, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);

    const auto say = [peer](const std::string& bytes) {
        ASSERT_EQ(send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    };
    say("one\ntw");
    EXPECT_EQ(TakeCycle(), "one\n");
    say("o\r\nthree\n");
    EXPECT_EQ(TakeCycle(), "two\nthree\n");
    say("four\n");
    shutdown(peer, SHUT_WR);
    EXPECT_EQ(TakeCycle(), "four\n");
    EXPECT_EQ(TakeCycle(), "");

    std::string answers;
    char buffer[256];
    for (ssize_t got; (got = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        answers.append(buffer, static_cast<size_t>(got));
    EXPECT_EQ(answers, "re one\nre two\nre three\nre four\n");
    close(peer);
    ControlClose();
}
