// What a peer of the command socket sends, over a real Unix socket, through
// the socket's line reader, the service's requests and on into what is
// sent, answered and journaled. The first byte chooses the journal (bit 0
// JSON), into how many writes the rest is cut (bits 1-3) and whether the
// peer closes its side once it has written (bit 4); the rest is what the
// peer sends.
//
// Checked: every whole line gets exactly one answer, in order, and the
// answer is the one its line calls for: `status` one JSON object,
// `reload` taken or refused, a line longer than the reader takes
// "refused: too-long", any other line "sent" exactly when
// CheckCommandLine passes it, and then as a well-formed "MST" with its
// text, in order; every answer is one line of printable ASCII; the
// journal's lines are whole and hold no control byte.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontends/service/commands.h"
#include "frontends/service/control_io.h"
#include "frontends/service/service.h"
#include "fuzz_checks.h"
#include "platform/clock.h"
#include "support/service_fake.h"
#include "support/text_checks.h"
#include "wire/packets.h"

namespace {

constexpr int64_t kWallStart = 1797343200000;
// A line the reader takes whole: its LF must fit the buffer too.
constexpr size_t kLongestLine = kControlLineWidth - 1;

char SocketPath[108];

void Remove() {
    ControlClose();
}

// Listening once for the whole run, in the working folder: a socket left
// by a run that was killed (libFuzzer ends without the handlers of exit)
// is replaced; beside a run still going, a name of this process's own.
void ListenOnce() {
    if (SocketPath[0] != '\0') return;
    char reason[128];
    std::snprintf(SocketPath, sizeof SocketPath, "fuzz_control.sock");
    if (!ControlListen(SocketPath, reason, sizeof reason)) {
        std::snprintf(SocketPath, sizeof SocketPath, "fuzz_control.%ld.sock", static_cast<long>(getpid()));
        FUZZ_CHECK(ControlListen(SocketPath, reason, sizeof reason));
    }
    std::atexit(Remove);
}

int Connect() {
    const int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(peer >= 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path, SocketPath, std::strlen(SocketPath));
    FUZZ_CHECK(connect(peer, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0);
    return peer;
}

// What a whole line calls for: the answer's start, and the text sent.
struct Expected {
    std::string Answer;  // the whole answer, or its start for status and a refused reload
    bool Prefix = false;
    bool Sends = false;
    std::string Text;
};

Expected ExpectedFor(std::string line) {
    Expected expected;
    if (line.size() > kLongestLine) {
        expected.Answer = "refused: too-long";
        return expected;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "status") {
        expected.Answer = "{\"link\":\"";
        expected.Prefix = true;
        return expected;
    }
    if (line == "reload") {
        expected.Answer = "reloaded";
        return expected;
    }
    const CommandLine checked = CheckCommandLine(line.data(), line.size());
    if (checked.Verdict == CommandVerdict::Send) {
        expected.Answer = "sent";
        expected.Sends = true;
        expected.Text = checked.Text;
    } else {
        expected.Answer = "refused: ";
        expected.Prefix = true;
    }
    return expected;
}

void ReadAnswers(int peer, std::string* answers) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) return;
        answers->append(buffer, static_cast<size_t>(got));
    }
}

// The texts of the "MST" packets sent, in order.
std::vector<std::string> Said;

// One cycle of the service; what it sent checked and kept.
void Cycle() {
    int code = 0;
    FUZZ_CHECK(ServiceCycle(&code));
    CheckSentPackets();
    for (int i = 0; i < CapturedCount(); ++i) {
        const CapturedSend& send = Captured(i);
        FUZZ_CHECK(std::memcmp(send.Bytes, "MST", 4) == 0);
        std::string text(reinterpret_cast<const char*>(send.Bytes + 4), kOutgoingTextWidth);
        Said.push_back(text.substr(0, text.find('\0')));
    }
    ClearCaptured();
}

void CheckJournal() {
    const std::string output = FakeServiceOutput();
    FUZZ_CHECK(output.empty() || output.back() == '\n');
    for (char c : output) FUZZ_CHECK(c == '\n' || static_cast<uint8_t>(c) >= 0x20);
    FUZZ_CHECK(output.find('\x7f') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    ListenOnce();
    const uint8_t flags = data[0];
    const std::string sent(reinterpret_cast<const char*>(data + 1), size - 1);
    const int pieces = 1 + ((flags >> 1) & 7);
    const bool closes = (flags & 16) != 0;

    OpenFuzzLink();
    App.LinkStatus = LinkStatus::NotStarted;
    App.LinkSocket = kNoSocket;
    FakeServiceReset(kWallStart, GetTick());
    FakeServiceEndInput();
    ServiceConfig config;
    config.Json = (flags & 1) != 0;
    config.Control = true;
    ServiceConfigure(config);
    int code = 0;
    FUZZ_CHECK(ServiceCycle(&code));  // opens the link and greets
    ClearCaptured();
    Said.clear();

    const int peer = Connect();
    std::string answers;
    for (int piece = 0; piece < pieces; ++piece) {
        const size_t from = sent.size() * piece / pieces;
        const size_t to = sent.size() * (piece + 1) / pieces;
        if (to > from) FUZZ_CHECK(send(peer, sent.data() + from, to - from, MSG_NOSIGNAL) == static_cast<ssize_t>(to - from));
        Cycle();
        ReadAnswers(peer, &answers);
    }
    if (closes) shutdown(peer, SHUT_WR);

    // The whole lines and what each calls for.
    std::vector<Expected> expected;
    for (size_t start = 0;;) {
        const size_t end = sent.find('\n', start);
        if (end == std::string::npos) break;
        expected.push_back(ExpectedFor(sent.substr(start, end - start)));
        start = end + 1;
    }
    const size_t cycles = expected.size() / kControlRequestsPerCycle + 4;
    for (size_t cycle = 0; cycle < cycles; ++cycle) {
        Cycle();
        ReadAnswers(peer, &answers);
    }
    close(peer);
    // Let the service see the peer gone, so the next input finds room.
    Cycle();

    size_t at = 0;
    size_t mst = 0;
    for (const Expected& line : expected) {
        const size_t end = answers.find('\n', at);
        FUZZ_CHECK(end != std::string::npos);
        const std::string answer = answers.substr(at, end - at);
        at = end + 1;
        for (char c : answer) FUZZ_CHECK(c >= 0x20 && c < 0x7F);
        if (line.Answer == "reloaded") {
            FUZZ_CHECK(answer == "reloaded" || answer.rfind("refused: ", 0) == 0);
        } else if (line.Prefix) {
            FUZZ_CHECK(answer.rfind(line.Answer, 0) == 0);
            FUZZ_CHECK(answer != "refused: sent");
            if (line.Answer[0] == '{') {
                std::vector<JsonString> strings;
                FUZZ_CHECK(ParseJsonObject(answer, &strings));
            }
        } else {
            FUZZ_CHECK(answer == line.Answer);
        }
        if (!line.Sends) continue;
        // Sent, in order.
        FUZZ_CHECK(mst < Said.size() && Said[mst] == line.Text);
        ++mst;
    }
    FUZZ_CHECK(at == answers.size());
    FUZZ_CHECK(mst == Said.size());
    CheckStateInvariants();
    CheckJournal();
    return 0;
}
