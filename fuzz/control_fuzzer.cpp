// What a peer of the command socket sends, over a real Unix socket, through
// the socket's line reader, the service's requests and on into what is
// sent, answered and journaled. The first byte chooses the journal (bit 0
// JSON), into how many writes the rest is cut (bits 1-2: one to four, a
// cycle of the service after each), whether the peer closes its side once
// it has written (bit 4) and whether what it sends opens with a line 16
// bytes shorter than the reader takes (bit 5: long lines without long
// inputs, the input's first line deciding whether it fits); the rest is
// what the peer sends.
//
// One connection serves input after input, as a long-lived client's does:
// made, accepted and named (the account looked up in the user database),
// a connection costs as much as the rest of a short input. One input in
// eight, chosen by its bytes (fuzz_sample.h), connects anew, and only such
// an input closes its side when bit 4 asks, so that an input replayed
// alone does what it did when found; the input after it connects again.
// An input that keeps the connection ends its last line, so that the next
// one finds the reader as a new connection has it.
//
// Checked: every whole line gets exactly one answer, in order, and the
// answer is the one its line calls for: `status` one JSON object,
// `reload` taken or refused, a line longer than the reader takes
// "refused: too-long", any other line "sent" exactly when
// CheckCommandLine passes it, and then as a well-formed "MST" with its
// text, in order; every answer is one line of printable ASCII, and none
// comes after the last line's; the journal's lines are whole and hold no
// control byte.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "frontends/service/commands.h"
#include "frontends/service/control_io.h"
#include "frontends/service/service.h"
#include "fuzz_checks.h"
#include "fuzz_sample.h"
#include "platform/clock.h"
#include "support/service_fake.h"
#include "support/text_checks.h"
#include "wire/packets.h"

namespace {

constexpr int64_t kWallStart = 1797343200000;
// A line the reader takes whole: its LF must fit the buffer too.
constexpr size_t kLongestLine = kControlLineWidth - 1;
// What bit 5 of the first byte opens the input with.
constexpr size_t kLongOpening = kLongestLine - 16;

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

// What a whole line calls for: the answer, or its start for status and a
// refusal, and whether it is sent (then with checked.Text).
struct Expected {
    const char* Answer = "";
    bool Prefix = false;
    bool Sends = false;
    CommandLine Checked;
};

void ExpectFor(std::string_view line, Expected* expected) {
    expected->Prefix = false;
    expected->Sends = false;
    if (line.size() > kLongestLine) {
        expected->Answer = "refused: too-long";
        return;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == "status") {
        expected->Answer = "{\"link\":\"";
        expected->Prefix = true;
        return;
    }
    if (line == "reload") {
        expected->Answer = "reloaded";
        return;
    }
    expected->Checked = CheckCommandLine(line.data(), line.size());
    if (expected->Checked.Verdict == CommandVerdict::Send) {
        expected->Answer = "sent";
        expected->Sends = true;
    } else {
        expected->Answer = "refused: ";
        expected->Prefix = true;
    }
}

// What the peer sent and what the service answered, kept from input to
// input so that their room is allocated once; how many lines the answers
// hold so far.
std::string Sent;
std::string Answers;
size_t AnswerLines = 0;

// What the service answered since; false once it has let the peer go.
bool ReadAnswers(int peer) {
    char buffer[16384];
    for (;;) {
        const ssize_t got = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0) return false;
        if (got < 0) return true;
        Answers.append(buffer, static_cast<size_t>(got));
        for (ssize_t i = 0; i < got; ++i) AnswerLines += buffer[i] == '\n';
        // Less than asked for: nothing more is waiting.
        if (static_cast<size_t>(got) < sizeof buffer) return true;
    }
}

// The texts of the "MST" packets sent, in order: at most one a line.
constexpr size_t kMostSaid = 4096;
char Said[kMostSaid][kOutgoingTextWidth + 1];
size_t SaidCount = 0;

// One cycle of the service; what it sent checked and kept.
void Cycle() {
    int code = 0;
    FUZZ_CHECK(ServiceCycle(&code));
    CheckSentPackets();
    for (int i = 0; i < CapturedCount(); ++i) {
        const CapturedSend& send = Captured(i);
        FUZZ_CHECK(std::memcmp(send.Bytes, "MST", 4) == 0);
        FUZZ_CHECK(SaidCount < kMostSaid);
        std::memcpy(Said[SaidCount], send.Bytes + 4, kOutgoingTextWidth);
        Said[SaidCount][kOutgoingTextWidth] = '\0';
        ++SaidCount;
    }
    ClearCaptured();
}

FUZZ_UNTRACED void CheckJournal() {
    const std::string_view output = FakeServiceOutputView();
    FUZZ_CHECK(output.empty() || output.back() == '\n');
    for (char c : output) FUZZ_CHECK(c == '\n' || (static_cast<uint8_t>(c) >= 0x20 && c != '\x7f'));
}

FUZZ_UNTRACED void CheckAnswerBytes(std::string_view answer) {
    for (char c : answer) FUZZ_CHECK(c >= 0x20 && c < 0x7F);
}

// The peer of the connection kept from input to input; -1 when none is.
int Peer = -1;

void Disconnect() {
    if (Peer < 0) return;
    close(Peer);
    Peer = -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    ListenOnce();
    const uint8_t flags = data[0];
    Sent.assign((flags & 32) != 0 ? kLongOpening : 0, 'y');
    Sent.append(reinterpret_cast<const char*>(data + 1), size - 1);
    const int pieces = 1 + ((flags >> 1) & 3);
    const bool anew = OneInEight(data, size);
    const bool closes = anew && (flags & 16) != 0;
    if (!closes && !Sent.empty() && Sent.back() != '\n') Sent.push_back('\n');

    OpenFuzzLink();
    App.LinkStatus = LinkStatus::NotStarted;
    App.LinkSocket = kNoSocket;
    FakeServiceReset(kWallStart, GetTick());
    FakeServiceEndInput();
    ServiceConfig config;
    config.Json = (flags & 1) != 0;
    config.Control = true;
    ServiceConfigure(config);
    // The service sees the connection given up go in the cycles to come.
    if (anew) Disconnect();
    int code = 0;
    FUZZ_CHECK(ServiceCycle(&code));  // opens the link and greets
    ClearCaptured();
    SaidCount = 0;

    if (Peer < 0) Peer = Connect();
    for (int piece = 0; piece < pieces; ++piece) {
        const size_t from = Sent.size() * piece / pieces;
        const size_t to = Sent.size() * (piece + 1) / pieces;
        if (to > from) FUZZ_CHECK(send(Peer, Sent.data() + from, to - from, MSG_NOSIGNAL) == static_cast<ssize_t>(to - from));
        Cycle();
    }
    if (closes) shutdown(Peer, SHUT_WR);

    // Cycles until every whole line is answered, within the number of
    // requests a cycle takes, then one more in which nothing may come.
    size_t lines = 0;
    for (char c : Sent) lines += c == '\n';
    Answers.clear();
    AnswerLines = 0;
    bool connected = ReadAnswers(Peer);
    const size_t most = lines / kControlRequestsPerCycle + 4;
    for (size_t cycle = 0; cycle < most && AnswerLines < lines; ++cycle) {
        Cycle();
        connected = ReadAnswers(Peer) && connected;
    }
    Cycle();
    connected = ReadAnswers(Peer) && connected;
    if (closes || !connected) Disconnect();

    // Each whole line and its answer, in order.
    const std::string_view answers = Answers;
    static Expected line;
    size_t at = 0;
    size_t mst = 0;
    for (size_t start = 0;;) {
        const size_t end = Sent.find('\n', start);
        if (end == std::string::npos) break;
        ExpectFor(std::string_view(Sent).substr(start, end - start), &line);
        start = end + 1;
        const size_t stop = answers.find('\n', at);
        FUZZ_CHECK(stop != std::string_view::npos);
        const std::string_view answer = answers.substr(at, stop - at);
        at = stop + 1;
        CheckAnswerBytes(answer);
        if (std::strcmp(line.Answer, "reloaded") == 0) {
            FUZZ_CHECK(answer == "reloaded" || answer.starts_with("refused: "));
        } else if (line.Prefix) {
            FUZZ_CHECK(answer.starts_with(line.Answer));
            FUZZ_CHECK(answer != "refused: sent");
            if (line.Answer[0] == '{') {
                static std::vector<JsonString> strings;
                FUZZ_CHECK(ParseJsonObject(answer, &strings));
            }
        } else {
            FUZZ_CHECK(answer == line.Answer);
        }
        if (!line.Sends) continue;
        // Sent, in order.
        FUZZ_CHECK(mst < SaidCount && std::strcmp(Said[mst], line.Checked.Text) == 0);
        ++mst;
    }
    FUZZ_CHECK(at == answers.size());
    FUZZ_CHECK(mst == SaidCount);
    CheckStateInvariants();
    CheckJournal();
    return 0;
}
