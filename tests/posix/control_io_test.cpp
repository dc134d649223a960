// The client of --send against a service end that answers as each case
// says: a Unix socket of the test's own, served by a thread.
#include <gtest/gtest.h>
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
    unlink(path);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path, path, std::strlen(path));
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);
    ASSERT_EQ(listen(listener, 4), 0);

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
