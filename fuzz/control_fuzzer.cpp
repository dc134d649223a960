// What a peer of the command socket sends, over a real Unix socket, through
// the socket's line reader, the service's requests and on into what is sent,
// answered and journaled. The first byte chooses the journal (bit 0 JSON),
// into how many writes the rest is cut (bits 1-2: one to four, a cycle of the
// service after each), whether the peer closes its side once it has written
// (bit 4) and whether what it sends opens with a line 16 bytes shorter than
// the reader takes (bit 5: long lines without long inputs, the input's first
// line deciding whether it fits); the rest is what the peer sends. Bit 3 of
// an input that connects anew (below) also brings four more peers, which say
// nothing, so that one of them finds every client's place taken and is told
// the service is busy.
//
// Bit 7 of an input that connects anew writes a settings file into the
// fuzzer's folder for the `reload` that the peer's lines then open with: the
// second byte says which (bit 7: Rules.toml, else Setup.txt) and how many of
// the bytes after it (bits 0-6) it holds; beside Rules.toml, Setup.txt is a
// plain one, and beside Setup.txt, Rules.toml is missing. Once Rules.toml is
// taken, each cycle comes 20 s after the last, and two minutes more follow
// the answers, for the rules and the watchdog to act. The files are removed
// once the input is done.
//
// to `--send`'s client (ControlSendLine), which a fake service end, a thread
// of this fuzzer, writes in as many pieces as the third byte asks and then
// closes: answers cut short, without their line end, longer than the client's
// buffer, with NUL bytes. The second byte chooses the buffer's size and
// whether the line sent is one about as long as the service reads; the rest,
// up to its first NUL, is also a --send target made into an address
// (ControlAddress). Listening's failures (a path too long, a file in the way,
// a folder that is not there, a service already there) are tried once, at
// the start, and so is listening where a socket was left by a service that
// died; and the client's, at a path nobody listens at, one too long and one
// through a file.
//
// One connection serves input after input, as a long-lived client's does:
// made, accepted and named (the account looked up in the user database), a
// connection costs as much as the rest of a short input. One input in eight,
// chosen by its bytes (fuzz_sample.h), connects anew, and only such an input
// closes its side when bit 4 asks, so that an input replayed alone does what
// it did when found; the input after it connects again. An input that keeps
// the connection ends its last line, so that the next one finds the reader as
// a new connection has it.
//
// Checked: every whole line gets exactly one answer, in order, and the answer
// is the one its line calls for: `status` one JSON object, `reload` taken or
// refused, a line longer than the reader takes "refused: too-long", any other
// line "sent" exactly when CheckCommandLine passes it (but a "!countdown"
// line, which the operator's rules take when they have countdowns), and then
// as a well-formed "MST" with its text, in order; every answer is one line of
// printable ASCII, and none comes after the last line's; the journal's lines
// are whole and hold no control byte; a reload is taken exactly when the file
// has no findings (as its reader finds them), and then the rules in force are
// the file's, otherwise those in force before stay; a peer beyond the clients
// taken hears that the service is busy, and nothing else. The client of
// --send: the answer is taken exactly when a line end came within its buffer,
// and is then what came before it, terminated; otherwise the reason says
// whether the answer was too long or none came; a line longer than the
// service reads is refused before anything is sent; nothing is written past
// either buffer. An address is the instance's socket for a name, the target
// itself for anything else, and is refused exactly when it does not fit.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "frontends/service/commands.h"
#include "frontends/service/control_io.h"
#include "frontends/service/service.h"
#include "frontends/service/service_options.h"
#include "fuzz_checks.h"
#include "fuzz_sample.h"
#include "own_folder.h"
#include "platform/clock.h"
#include "settings/operator_rules_file.h"
#include "settings/settings.h"
#include "support/clock_virtual.h"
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

// The fake service end's socket, for --send's client.
char AnswerPath[108];

void Remove() {
    ControlClose();
    if (AnswerPath[0] != '\0') unlink(AnswerPath);
}

// The address of the fuzzer's own socket at `path` (short, made here).
sockaddr_un UnixAddress(const char* path) {
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path, path, std::strlen(path));
    return where;
}

// Listening fails, each way the fuzzer's folder can show: a path too long
// for a socket, a file in the way, a folder that is not there, and a
// service already listening (this one); what the client of --send hears
// at a path nobody listens at, at one too long, and at one through a file.
void CheckListenFailures() {
    char reason[128];
    char tooLong[200];
    std::memset(tooLong, 'p', sizeof tooLong - 1);
    tooLong[sizeof tooLong - 1] = '\0';
    FUZZ_CHECK(!ControlListen(tooLong, reason, sizeof reason));
    FUZZ_CHECK(std::strcmp(reason, "the path is too long for a socket") == 0);
    const char* file = "fuzz_control.not-a-socket";
    FILE* made = std::fopen(file, "w");
    FUZZ_CHECK(made != nullptr);
    std::fclose(made);
    FUZZ_CHECK(!ControlListen(file, reason, sizeof reason));
    FUZZ_CHECK(std::strcmp(reason, "something other than a socket is there") == 0);
    char answer[16];
    FUZZ_CHECK(ControlSendLine("fuzz_control.not-a-socket/x.sock", "status", answer, sizeof answer, reason,
                               sizeof reason) == ControlSent::Failed);
    FUZZ_CHECK(std::strcmp(reason, std::strerror(ENOTDIR)) == 0);
    unlink(file);
    FUZZ_CHECK(!ControlListen("fuzz_control.no-such-folder/x.sock", reason, sizeof reason));
    FUZZ_CHECK(std::strncmp(reason, "bind: ", 6) == 0);
    FUZZ_CHECK(!ControlListen(SocketPath, reason, sizeof reason));
    FUZZ_CHECK(std::strcmp(reason, "another service is listening there") == 0);

    FUZZ_CHECK(ControlSendLine("fuzz_control.nobody.sock", "status", answer, sizeof answer, reason, sizeof reason) ==
               ControlSent::NotThere);
    FUZZ_CHECK(ControlSendLine(tooLong, "status", answer, sizeof answer, reason, sizeof reason) ==
               ControlSent::Failed);
    FUZZ_CHECK(std::strcmp(reason, "the path is too long for a socket") == 0);
}

// A socket file at `path` that nobody listens at, as a service that died
// leaves it, unless something is there already.
void LeaveDeadSocket(const char* path) {
    struct stat info {};
    if (lstat(path, &info) == 0) return;
    const int dead = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(dead >= 0);
    const sockaddr_un where = UnixAddress(path);
    FUZZ_CHECK(bind(dead, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0);
    close(dead);
}

// Listening once for the whole run, in the working folder, where a socket
// left by a run that was killed (libFuzzer ends without the handlers of
// exit), or else one left here first, is replaced; beside a run still
// going, a name of this process's own.
void ListenOnce() {
    if (SocketPath[0] != '\0') return;
    char reason[128];
    std::snprintf(SocketPath, sizeof SocketPath, "fuzz_control.sock");
    LeaveDeadSocket(SocketPath);
    if (!ControlListen(SocketPath, reason, sizeof reason)) {
        std::snprintf(SocketPath, sizeof SocketPath, "fuzz_control.%ld.sock", static_cast<long>(getpid()));
        LeaveDeadSocket(SocketPath);
        FUZZ_CHECK(ControlListen(SocketPath, reason, sizeof reason));
    }
    std::atexit(Remove);
    CheckListenFailures();
}

int Connect() {
    const int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(peer >= 0);
    const sockaddr_un where = UnixAddress(SocketPath);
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

// "!countdown" and what follows it: the operator's word to the rules'
// countdowns, which takes the line when there are any.
FUZZ_UNTRACED bool IsCountdownCommand(std::string_view text) {
    constexpr std::string_view kWord = "!countdown";
    return text.starts_with(kWord) && (text.size() == kWord.size() || text[kWord.size()] == ' ');
}

FUZZ_UNTRACED void ExpectFor(std::string_view line, Expected* expected) {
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
    if (expected->Checked.Verdict == CommandVerdict::Send && App.OperatorRules.CountdownCount > 0 &&
        IsCountdownCommand(expected->Checked.Text)) {
        expected->Answer = "taken by the operator's rules";
    } else if (expected->Checked.Verdict == CommandVerdict::Send) {
        expected->Answer = "sent";
        expected->Sends = true;
    } else {
        expected->Answer = "refused: ";
        expected->Prefix = true;
    }
}

// Line ends, a comparison a byte that guides nothing.
FUZZ_UNTRACED size_t CountLines(std::string_view text) {
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

// What the peer sent and what the service answered, kept from input to
// input so that their room is allocated once; how many lines the answers
// hold so far.
std::string Sent;
std::string Answers;
size_t AnswerLines = 0;

// What the service answered since; false once it has let the peer go.
// Untraced: it counts line ends, a comparison a byte that guides nothing.
FUZZ_UNTRACED bool ReadAnswers(int peer) {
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

// Whether the operator's rules run in this input: then each cycle comes
// 20 s after the last, so that their schedules come due and the
// watchdog asks after the simulator, and the packets sent are not only
// the peer's lines.
bool RulesRun = false;

// One cycle of the service; what it sent checked and kept.
void Cycle() {
    if (RulesRun) VirtualClockAdvance(20000);
    int code = 0;
    FUZZ_CHECK(ServiceCycle(&code));
    CheckSentPackets();
    for (int i = 0; i < CapturedCount(); ++i) {
        const CapturedSend& send = Captured(i);
        if (RulesRun && std::memcmp(send.Bytes, "MST", 4) != 0) continue;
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

// The fake service end: a thread that takes one connection at a time,
// reads the request line and answers with what the input says, in its
// pieces, then closes; it never leaves a client waiting for the answer's
// time limit.
struct AnswerScript {
    std::mutex Lock;
    std::condition_variable Changed;
    std::string_view Bytes;
    int Pieces = 1;
    std::string Request;  // what the client sent, up to its line end
    unsigned Served = 0;  // connections answered and closed
};
AnswerScript Script;

void ServeAnswers(int listener) {
    std::string request;
    for (;;) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        FUZZ_CHECK(client >= 0);
        request.clear();
        char buffer[1024];
        while (request.find('\n') == std::string::npos) {
            const ssize_t got = recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.append(buffer, static_cast<size_t>(got));
        }
        std::string_view bytes;
        int pieces = 1;
        {
            std::lock_guard<std::mutex> hold(Script.Lock);
            bytes = Script.Bytes;
            pieces = Script.Pieces;
        }
        for (int piece = 0; piece < pieces; ++piece) {
            const size_t from = bytes.size() * piece / pieces;
            const size_t to = bytes.size() * (piece + 1) / pieces;
            // The client may have stopped reading (its buffer full, or the
            // line end found): what it does not take is lost.
            if (to > from && send(client, bytes.data() + from, to - from, MSG_NOSIGNAL) < 0) break;
        }
        close(client);
        std::lock_guard<std::mutex> hold(Script.Lock);
        Script.Request.swap(request);
        ++Script.Served;
        Script.Changed.notify_all();
    }
}

void StartAnswering() {
    if (AnswerPath[0] != '\0') return;
    std::snprintf(AnswerPath, sizeof AnswerPath, "fuzz_control.%ld.answers.sock", static_cast<long>(getpid()));
    unlink(AnswerPath);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(listener >= 0);
    const sockaddr_un where = UnixAddress(AnswerPath);
    FUZZ_CHECK(bind(listener, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0);
    FUZZ_CHECK(listen(listener, 4) == 0);
    std::thread(ServeAnswers, listener).detach();
}

// --send's target made into an address, in a buffer of `size` with
// guard bytes after it.
void CheckAddress(const char* target, size_t size) {
    constexpr size_t kGuard = 16;
    char out[256 + kGuard];
    std::memset(out, 0x55, sizeof out);
    const bool fits = ControlAddress(target, out, size);
    for (size_t i = size; i < size + kGuard; ++i) FUZZ_CHECK(out[i] == 0x55);
    char expected[300];
    const bool name = IsInstanceName(target);
    const int length = name ? std::snprintf(expected, sizeof expected, "/run/tarvik/%s.sock", target)
                            : std::snprintf(expected, sizeof expected, "%s", target);
    FUZZ_CHECK(length >= 0);
    const bool fitsExpected = static_cast<size_t>(length) < size && static_cast<size_t>(length) < 108 &&
                              static_cast<size_t>(length) < sizeof expected;
    // An empty target is refused: it names nothing.
    FUZZ_CHECK(fits == (fitsExpected && length > 0));
    if (fits) FUZZ_CHECK(std::strcmp(out, expected) == 0);
}

// The input as a service's answer to --send's client.
void AnswerSend(const uint8_t* data, size_t size) {
    StartAnswering();
    const uint8_t shape = size > 1 ? data[1] : 0;
    const uint8_t cut = size > 2 ? data[2] : 0;
    const size_t skip = std::min<size_t>(size, 3);
    const std::string_view bytes(reinterpret_cast<const char*>(data + skip), size - skip);

    char target[128];
    const size_t targetLength = std::min(bytes.size(), sizeof target - 1);
    std::memcpy(target, bytes.data(), targetLength);
    target[targetLength] = '\0';
    CheckAddress(target, 16 * ((cut >> 4) + 1));

    constexpr size_t kGuard = 16;
    static char answer[kControlLineWidth * 2 + kGuard];
    const size_t answerSize = (shape & 64) != 0 ? 2 + (shape & 63) : kControlLineWidth * 2;
    // The line: an ordinary request, or one about as long as the service
    // reads (kLongestLine - 1 to kLongestLine + 2 bytes).
    static std::string line;
    if ((shape & 128) != 0) {
        line.assign(kLongestLine - 1 + (cut & 3), 'x');
    } else {
        line.assign("status");
    }
    unsigned served = 0;
    {
        std::lock_guard<std::mutex> hold(Script.Lock);
        Script.Bytes = bytes;
        Script.Pieces = 1 + ((cut >> 2) & 3);
        served = Script.Served;
    }
    std::memset(answer, 0x55, sizeof answer);
    char reason[128 + kGuard];
    std::memset(reason, 0x55, sizeof reason);
    const ControlSent sent =
        ControlSendLine(AnswerPath, line.c_str(), answer, answerSize, reason, sizeof reason - kGuard);
    {
        // The fake end has taken the connection, whatever became of it.
        std::unique_lock<std::mutex> hold(Script.Lock);
        Script.Changed.wait(hold, [served] { return Script.Served != served; });
    }
    for (size_t i = answerSize; i < answerSize + kGuard; ++i) FUZZ_CHECK(answer[i] == 0x55);
    for (size_t i = sizeof reason - kGuard; i < sizeof reason; ++i) FUZZ_CHECK(reason[i] == 0x55);

    if (line.size() > kLongestLine) {
        FUZZ_CHECK(sent == ControlSent::Failed);
        FUZZ_CHECK(std::strncmp(reason, "the line is longer than", 23) == 0);
        FUZZ_CHECK(Script.Request.empty());
        return;
    }
    FUZZ_CHECK(Script.Request == line + "\n");
    const size_t end = bytes.substr(0, answerSize - 1).find('\n');
    if (end != std::string_view::npos) {
        FUZZ_CHECK(sent == ControlSent::Answered);
        FUZZ_CHECK(std::memcmp(answer, bytes.data(), end) == 0 && answer[end] == '\0');
        return;
    }
    FUZZ_CHECK(sent == ControlSent::Failed);
    FUZZ_CHECK(std::strcmp(reason, bytes.size() >= answerSize - 1
                                       ? "the answer is too long"
                                       : "the service closed the connection without an answer") == 0);
}

// A settings file for the input's reload: its bytes written, the other
// one removed; what its reader makes of it, to compare with the rules in
// force after.
struct Reloaded {
    bool Operator = false;  // Rules.toml, else Setup.txt
    int Findings = 0;
};

RulesReading RaceReading;

// Setup.txt beside a Rules.toml of the input's: without it, a reload
// refuses Setup.txt (the rules would be off).
constexpr char kPlainSetup[] =
    "Welcome message\nHi\nReply to a vote started too soon\nWait\nEarly vote window (seconds)\n20\n"
    "Not here\nNumber of allowed tracks\n1\nAllowed tracks\nKX1\n";

void PrepareReload(const uint8_t* bytes, size_t size, bool operatorRules, Reloaded* reloaded) {
    reloaded->Operator = operatorRules;
    WriteOwnFile(operatorRules ? kOperatorRulesFile : kRaceRulesFile, bytes, size);
    if (operatorRules) {
        WriteOwnFile(kRaceRulesFile, kPlainSetup);
    } else {
        unlink(kOperatorRulesFile);
    }
    if (operatorRules) {
        OperatorRulesReading& reading = OperatorRulesScratch();
        ReadOperatorRulesFile(GetUtcSeconds(), &reading);
        reloaded->Findings = reading.Findings.Count;
    } else {
        RaceReading = RulesReading{};
        ReadRaceRulesFile(&RaceReading);
        reloaded->Findings = RaceReading.Findings.Count;
    }
}

bool SameRaceRules(const RaceRules& a, const RaceRules& b) {
    if (std::strcmp(a.WelcomeText, b.WelcomeText) != 0 || std::strcmp(a.VoteReplyText, b.VoteReplyText) != 0 ||
        a.VoteWindowSeconds != b.VoteWindowSeconds || std::strcmp(a.TrackRejectText, b.TrackRejectText) != 0 ||
        a.TrackCount != b.TrackCount)
        return false;
    for (int row = 0; row < a.TrackCount; ++row)
        if (std::strcmp(a.AllowedTracks[row], b.AllowedTracks[row]) != 0) return false;
    return true;
}

// The rules in force after the reload: the file's when it was taken,
// those of the input's start (none) when refused.
void CheckReloaded(const Reloaded& reloaded, std::string_view firstAnswer) {
    FUZZ_CHECK((firstAnswer == "reloaded") == (reloaded.Findings == 0));
    if (reloaded.Operator) {
        static OperatorRulesReading none;
        const OperatorRules& expected =
            reloaded.Findings == 0 ? OperatorRulesScratch().Values : none.Values;
        FUZZ_CHECK(std::memcmp(&App.OperatorRules, &expected, sizeof expected) == 0);
    } else {
        static const RaceRules none;
        FUZZ_CHECK(SameRaceRules(App.RaceRules, reloaded.Findings == 0 ? RaceReading.Values : none));
    }
    unlink(kRaceRulesFile);
    unlink(kOperatorRulesFile);
}

// Each whole line of what the peer sent and its answer, in order, and
// the lines sent on in order; the first answer. Its comparisons only
// check (they pass or the run ends), so they are not traced; the line's
// own check (CheckCommandLine) is the product's, traced as ever.
FUZZ_UNTRACED std::string_view CheckAnswers() {
    const std::string_view answers = Answers;
    static Expected line;
    size_t at = 0;
    size_t mst = 0;
    std::string_view firstAnswer;
    bool firstLine = true;
    const bool rulesRun = RulesRun;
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
        if (firstLine) firstAnswer = answer;
        firstLine = false;
        if (!line.Sends) continue;
        // Sent, in order; the operator's rules may have said lines of
        // their own between them.
        while (rulesRun && mst < SaidCount && std::strcmp(Said[mst], line.Checked.Text) != 0) ++mst;
        FUZZ_CHECK(mst < SaidCount && std::strcmp(Said[mst], line.Checked.Text) == 0);
        ++mst;
    }
    FUZZ_CHECK(at == answers.size());
    FUZZ_CHECK(rulesRun || mst == SaidCount);
    return firstAnswer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    ListenOnce();
    const uint8_t flags = data[0];
    if ((flags & 64) != 0) {
        AnswerSend(data, size);
        return 0;
    }
    // Connecting anew and reloading, both slow, take the same inputs.
    const bool anew = OneInEight(data, size);
    size_t opening = 1;
    static Reloaded reloaded;
    const bool reloads = (flags & 128) != 0 && size > 1 && anew;
    if (reloads) {
        const size_t fileSize = std::min<size_t>(data[1] & 127, size - 2);
        PrepareReload(data + 2, fileSize, (data[1] & 128) != 0, &reloaded);
        opening = 2 + fileSize;
    }
    RulesRun = reloads && reloaded.Operator && reloaded.Findings == 0;
    Sent.assign(reloads ? "reload\n" : "");
    Sent.append((flags & 32) != 0 ? kLongOpening : 0, 'y');
    Sent.append(reinterpret_cast<const char*>(data + opening), size - opening);
    const int pieces = 1 + ((flags >> 1) & 3);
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
    // Peers beyond the clients taken, after the one that speaks (which keeps
// its place: it does not close its side).
    int extras[kControlClients];
    const int extraCount = anew && !closes && (flags & 8) != 0 ? kControlClients : 0;
    for (int i = 0; i < extraCount; ++i) extras[i] = Connect();
    // The most line ends a single write brought.
    size_t mostEnded = 0;
    for (int piece = 0; piece < pieces; ++piece) {
        const size_t from = Sent.size() * piece / pieces;
        const size_t to = Sent.size() * (piece + 1) / pieces;
        if (to > from) FUZZ_CHECK(send(Peer, Sent.data() + from, to - from, MSG_NOSIGNAL) == static_cast<ssize_t>(to - from));
        mostEnded = std::max(mostEnded, CountLines(std::string_view(Sent).substr(from, to - from)));
        Cycle();
    }
    if (closes) shutdown(Peer, SHUT_WR);

    // Cycles until every whole line is answered, within the number of
    // requests a cycle takes, then one more in which nothing may come.
    // The writes' own cycles answer every line when none of them ended
    // more lines than a cycle takes and the reader's buffer holds all
    // that was sent (nothing is left for a later look): then the cycle
    // after them is that one more, and its answers are read with theirs,
    // one read fewer. Not while the operator's rules run, whose two
    // minutes come between.
    const size_t lines = CountLines(Sent);
    Answers.clear();
    AnswerLines = 0;
    const bool answeredByWrites = !RulesRun && mostEnded <= static_cast<size_t>(kControlRequestsPerCycle) &&
                                  Sent.size() <= kControlLineWidth;
    if (answeredByWrites) Cycle();
    bool connected = ReadAnswers(Peer);
    if (!answeredByWrites || AnswerLines < lines) {
        const size_t most = lines / kControlRequestsPerCycle + 4;
        for (size_t cycle = 0; cycle < most && AnswerLines < lines; ++cycle) {
            Cycle();
            connected = ReadAnswers(Peer) && connected;
        }
        // Two minutes more for the operator's rules: their schedules and
        // the watchdog's question.
        for (int cycle = 0; RulesRun && cycle < 6; ++cycle) Cycle();
        Cycle();
        connected = ReadAnswers(Peer) && connected;
    }
    if (closes || !connected) Disconnect();
    // The clients' places were all taken (the speaking peer's and three
    // more) when the last came: it, at least, was told so and let go.
    int busy = 0;
    for (int i = 0; i < extraCount; ++i) {
        char heard[64];
        const ssize_t got = recv(extras[i], heard, sizeof heard, MSG_DONTWAIT);
        close(extras[i]);
        if (got < 0) continue;
        FUZZ_CHECK(std::string_view(heard, static_cast<size_t>(got)) == "refused: busy, try again\n");
        ++busy;
    }
    FUZZ_CHECK(extraCount == 0 || !connected || busy > 0);

    const std::string_view firstAnswer = CheckAnswers();
    if (reloads) CheckReloaded(reloaded, firstAnswer);
    CheckStateInvariants();
    CheckJournal();
    return 0;
}
