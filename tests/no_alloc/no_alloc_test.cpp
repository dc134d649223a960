// The program allocates nothing from the heap once it has started: every
// allocation in the process is counted while the real main loop runs
// thousands of cycles of traffic and keys, and the count must stay 0. The
// same holds for the service front-end's cycle: its journal, standard
// input, requests, watchdog and systemd's notifications, and for the
// webhooks' own part of a post (the news, the body, the queue; the HTTPS
// client allocates for each post, and only then).
//
// This is a program of its own because it watches the whole process's
// allocator (no_alloc/alloc_counter.cpp).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "core/app_state.h"
#include "frontends/service/control_io.h"
#include "frontends/service/service.h"
#include "frontends/service/webhook_queue.h"
#include "frontends/service/webhook_text.h"
#include "no_alloc/alloc_counter.h"
#include "platform/clock.h"
#include "platform/ui.h"
#include "rules/operator_rules.h"
#include "support/harness.h"
#include "support/service_fake.h"
#include "support/ui_headless.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

constexpr uint32_t kCycleMs = 100;
constexpr int kCycles = 6000;  // ten minutes of the program's time

// Everything the script sends, built before the run.
struct Traffic {
    std::vector<std::vector<uint8_t>> Reports;  // allowed, disallowed, in a game, front end
    std::vector<uint8_t> Chat, NamedChat, Vote, RaceStart, Result, Rtp, MultiStart, MultiEnd;
    std::vector<uint8_t> ShortState, NoTag, Unknown, CorruptChat;
    std::vector<uint8_t> Trigger, Swear, Echo;  // for the operator's rules
};

struct Counts {
    int Cycle = 0;
    int Received[8] = {};  // HLO, SST, ACK, MST, MTC, SCH, VTC, other
    int RuleLines = 0;     // "MST" from the operator's rules, "R: ..."

    // The service's run.
    uint64_t Journaled = 0;      // bytes written to standard output
    int Notifications = 0;       // received at the notification socket
    int Reloads = 0;
    uint64_t ReloadAllocations = 0;
    // A command socket's client connecting: the lookup of its account in
    // the user database (the C library's, which reads /etc/passwd) is
    // counted apart, as a reload's file is.
    int Connections = 0;
    uint64_t ConnectionAllocations = 0;
    // What the service answered its clients (a fixed buffer: the test
    // itself must not allocate while it counts).
    char Answers[65536] = {};
    size_t AnswersUsed = 0;
    int ExitCode = -1;
};

// Lines arriving on the service's standard input: sent, refused for
// length, refused for a character Windows-1252 lacks, and one longer than
// the input buffer.
constexpr char kTypedLines[] = "hello from the service\n/laps 6\ncaf\xc3\xa9\n\xe6\x97\xa5\n"
                               "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n";
char LongLine[1500];

// systemd's notification socket, as the real backend sends to it.
class NotifySocket {
public:
    NotifySocket() {
        Path = std::filesystem::temp_directory_path() / ("tarvik-notify-" + std::to_string(getpid()));
        Socket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, Path.c_str(), sizeof address.sun_path - 1);
        unlink(Path.c_str());
        bind(Socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        setenv("NOTIFY_SOCKET", Path.c_str(), 1);
        setenv("WATCHDOG_USEC", "1000000", 1);
    }
    ~NotifySocket() {
        unsetenv("NOTIFY_SOCKET");
        unsetenv("WATCHDOG_USEC");
        close(Socket);
        unlink(Path.c_str());
    }
    // Takes what arrived, so the sender never finds the queue full.
    int Drain() {
        int count = 0;
        char message[512];
        while (recv(Socket, message, sizeof message, MSG_DONTWAIT) > 0) ++count;
        return count;
    }

private:
    std::filesystem::path Path;
    int Socket = -1;
};

class NoAllocationTest : public LoopTest {
protected:
    static NoAllocationTest* Self;
    Traffic Script;
    Counts Seen;
    // The service's cycle runs from the pump, as in tarvik-service.
    bool DriveService = false;
    NotifySocket* Notify = nullptr;
    // The command socket's path, and the client of the moment.
    std::string ControlPath;
    int ControlPeer = -1;

    // A client of the command socket: a chat line and status, each
    // answered; every so often a new one.
    void ControlStep(int phase) {
        if (ControlPath.empty()) return;
        const size_t room = sizeof Seen.Answers - 1 - Seen.AnswersUsed;
        if (ControlPeer >= 0 && room > 0) {
            const ssize_t got = recv(ControlPeer, Seen.Answers + Seen.AnswersUsed, room, MSG_DONTWAIT);
            if (got > 0) Seen.AnswersUsed += static_cast<size_t>(got);
        }
        if (phase % 100 != 35) return;
        if (ControlPeer >= 0) close(ControlPeer);
        ControlPeer = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        std::memcpy(where.sun_path, ControlPath.c_str(), ControlPath.size());
        ASSERT_EQ(connect(ControlPeer, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);
        const char lines[] = "status\nhello through the socket\n";
        ASSERT_EQ(send(ControlPeer, lines, sizeof lines - 1, 0), static_cast<ssize_t>(sizeof lines - 1));
    }

    void BuildScript() {
        std::vector<std::string> tracks;
        for (int i = 0; i < 24; ++i) tracks.push_back("KX" + std::to_string(i));
        WriteRules("Welcome to the league!", "Please do not vote yet.", 20, "This track is not allowed here.", tracks);

        // Reports with the connection count moving, so welcomes are sent.
        Script.Reports = {MakeState(2, 3, "KX5"), MakeState(4, 6, "KX23"), MakeState(4, 5, "TZ1", kFlagGame),
                          MakeState(4, 5, "TZ2", kFlagFrontEnd)};
        Script.Chat = MakeChat("hello \x93quoted\x94 and \x1b[31m escape");
        Script.NamedChat = MakePacket("MSS", kNamedChatSize);
        PutField(Script.NamedChat, kNameAOffset, "Marta");
        PutField(Script.NamedChat, kNameBOffset, "Team Velor");
        PutField(Script.NamedChat, kNamedTextOffset, "good race");
        Script.Vote = MakeVote(3);
        Script.RaceStart = MakePacket("RST", kRaceStartSize);
        Script.Result = MakePacket("RES", kResultSize);
        Script.Rtp = MakePacket("RTP", kRtpSize);
        Script.MultiStart = MakePacket("MPS", kMultiStartSize);
        Script.MultiStart[kIsHostOffset] = 1;
        PutField(Script.MultiStart, kMultiNameOffset, "Thursday night league");
        Script.MultiEnd = MakePacket("MPE", 600);
        Script.ShortState = MakePacket("STA", kStateSize - 1);
        Script.NoTag = {'A', 'B', 'C', 'D'};
        Script.Unknown = MakePacket("XYZ", 8);
        Script.CorruptChat = MakeChat("x");
        Script.CorruptChat.back() = 'x';
        Script.Trigger = MakeNamedChat("Marta", "", "!rules please");
        Script.Swear = MakeNamedChat("Marta", "", "oh darn, BLASTED car");
        Script.Echo = MakeChat("R: rules for {name}");
        WriteFile("Rules.toml", OperatorRulesFile());
    }

    // Rules.toml with a rule of every kind, as large as the benchmark's:
    // 200 filter words, 20 chat commands, a schedule of each timing and a
    // countdown started by a typed line and by the time of day. Every
    // text Tarvik sends for them begins "R: ".
    static std::string OperatorRulesFile() {
        std::string file = "[limits]\nlines_per_10s = 5\n";
        file += "[[schedule]]\nname = \"every\"\nevery = \"30s\"\norder = \"random\"\n"
                "messages = [\"R: at {time} on {track}, {players} players\", \"R: join the league\"]\n";
        file += "[[schedule]]\nname = \"at\"\nat = \"00:01\"\ntimezone = \"UTC\"\nmessages = [\"R: it is {time}\"]\n";
        file += "[[schedule]]\nname = \"after\"\nafter = \"race_start\"\ndelay = \"5s\"\n"
                "messages = [\"R: good luck on {track}\"]\n";
        file += "[[countdown]]\nname = \"restart\"\ncommand = \"/restart\"\nwarnings = [\"20s\", \"10s\", \"5s\"]\n"
                "text = \"R: restart in {left}\"\nat = \"00:05\"\ntimezone = \"UTC\"\n";
        for (int i = 0; i < 20; ++i)
            file += "[[command]]\ntrigger = \"" + (i == 0 ? std::string("!rules") : "!cmd" + std::to_string(i)) +
                    "\"\nreply = \"R: rules for {name}\"\ncooldown = \"5s\"\n";
        file += "[[filter]]\nname = \"language\"\nwords = [\"darn\", \"blast*\"";
        for (int i = 0; i < 198; ++i) file += ", \"word" + std::to_string(1000 + i) + "\"";
        file += "]\nwarning = \"R: {name}, mind your language ({strikes}/{max})\"\nmax = 2\n"
                "window = \"2m\"\naction = \"/kick {name}\"\n";  // a kick every other minute
        return file;
    }

    // The service's part of a cycle: its own work, and what arrives for
    // it: lines on standard input, a reload, a full standard output for a
    // while. False once it has ended.
    bool ServiceStep(int phase) {
        switch (phase) {
            case 5: FakeServiceInput(kTypedLines, sizeof kTypedLines - 1); break;
            case 15: FakeServiceInput(LongLine, sizeof LongLine); break;
            case 25: FakeServiceRequest(ServiceRequest::Reload, "SIGHUP"); break;
            case 200: FakeServiceOutputRoom(0); break;
            case 260: FakeServiceOutputRoom(-1); break;
            default: break;
        }
        if (Seen.Cycle == kCycles) FakeServiceRequest(ServiceRequest::Stop, "SIGTERM");
        ControlStep(phase);
        // The files read again (Setup.txt through the C library's fopen,
        // which allocates its FILE; Rules.toml through the TOML library):
        // counted apart.
        const uint64_t before = AllocationsCounted();
        int code = 0;
        const bool running = ServiceCycle(&code);
        if (phase == 25) {
            ++Seen.Reloads;
            Seen.ReloadAllocations += AllocationsCounted() - before;
        }
        if (!ControlPath.empty() && phase % 100 == 35) {
            ++Seen.Connections;
            Seen.ConnectionAllocations += AllocationsCounted() - before;
        }
        Seen.Journaled += FakeServiceOutputSize();
        FakeServiceClearOutput();
        if (Notify != nullptr) Seen.Notifications += Notify->Drain();
        if (running) return true;
        Seen.ExitCode = code;
        UiPostQuit(code);
        return false;
    }

    void Send(NetSocket from, const std::vector<uint8_t>& packet) {
        NetSendTo(from, packet.data(), static_cast<int>(packet.size()), NetLoopbackAddress(), ListenPort);
    }

    void TypeLater(const char* keys) {
        for (size_t i = 0; keys[i] != '\0'; ++i)
            HeadlessScheduleChar(GetTick() + 1 + static_cast<uint32_t>(i) * kCycleMs, static_cast<uint8_t>(keys[i]));
    }

    // What Tarvik sent, taken every cycle into a fixed buffer and counted.
    void TakeSent() {
        uint8_t buffer[1024];
        static const char* const tags[] = {"HLO", "SST", "ACK", "MST", "MTC", "SCH", "VTC"};
        for (;;) {
            int length = ReceiveOne(Peer, buffer, sizeof buffer);
            if (length < 0) break;
            int kind = 7;
            for (int t = 0; t < 7; ++t)
                if (length >= 4 && std::memcmp(buffer, tags[t], 4) == 0) kind = t;
            ++Seen.Received[kind];
            if (kind == 3 && length >= 7 && std::memcmp(buffer + 4, "R: ", 3) == 0) ++Seen.RuleLines;
        }
    }

    // One cycle of the script: a minute of race night repeated, with
    // something arriving or typed in most cycles.
    void Step() {
        TakeSent();
        const int cycle = ++Seen.Cycle;
        const int phase = cycle % 600;
        if (DriveService && !ServiceStep(phase)) return;
        const auto& reports = Script.Reports;
        // Under the service, the simulator falls silent for 16 s a minute,
        // long enough for the watchdog to ask and then announce again.
        const bool silent = DriveService && phase >= 400 && phase < 560;
        if (phase % 3 == 0 && !silent)
            Send(Peer, reports[static_cast<size_t>((cycle / 3) % 4 == 0 ? 0 : 1 + cycle % 2)]);
        switch (phase) {
            case 10: Send(Peer, Script.Chat); break;
            case 20: Send(Peer, Script.NamedChat); break;
            case 30: Send(Peer, Script.RaceStart); break;
            case 40: Send(Peer, Script.Vote); break;
            case 50: Send(Peer, Script.Result); break;
            case 60: Send(Peer, Script.Rtp); break;
            case 70: Send(Peer, Script.MultiStart); break;
            case 80: Send(Peer, Script.MultiEnd); break;
            case 90: Send(Peer, Script.ShortState); Send(Peer, Script.NoTag); Send(Peer, Script.CorruptChat); break;
            case 100: Send(Peer, Script.Unknown); Send(Stranger, Script.Reports[1]); break;
            case 105: Send(Peer, Script.Trigger); break;
            case 106: Send(Peer, Script.Echo); break;
            case 115: Send(Peer, Script.Swear); break;
            case 230: TypeLater("T!countdown restart\r"); break;
            case 330: TypeLater("T!countdown cancel\r"); break;
            case 350: TypeLater("T!countdown restart\r"); break;
            case 110: TypeLater("Tgood race\r"); break;
            case 130: TypeLater("Tfor one\t"); break;
            case 150: TypeLater("/laps 5\r"); break;
            case 170: HeadlessScheduleModifiers(GetTick() + 1, true, true); TypeLater("Cx"); break;
            case 180: HeadlessScheduleModifiers(GetTick() + 1, false, false); TypeLater("I?"); break;
            case 190: TypeLater("Tabc\b\b\x1b"); break;
            case 210: HeadlessScheduleAbout(GetTick() + 1, 1500); break;
            case 220: HeadlessScheduleRepaint(GetTick() + 1); break;
            case 300: Send(Peer, reports[3]); break;
            default: break;
        }
        if (cycle < kCycles || DriveService) HeadlessScheduleCall(GetTick() + 1, StepNow, nullptr);
        else HeadlessScheduleCommand(GetTick() + 1, kCommandExit);
    }
    static void StepNow(void*) { Self->Step(); }
    static void StartCounting(void*) {
        ResetAllocationCount();
        CountAllocations(true);
    }
};

NoAllocationTest* NoAllocationTest::Self = nullptr;
// Stored through a volatile pointer so the allocation cannot be left out.
std::vector<int>* volatile Probe = nullptr;

}  // namespace

TEST_F(NoAllocationTest, NoHeapAllocationAfterStartUp) {
    ASSERT_TRUE(InstallAllocationCounter());
    Self = this;
    BuildScript();

    // Start-up (the window, the three settings files) is over by the first
    // cycle's message pump; everything from there on is counted.
    HeadlessScheduleCall(At(kCycleMs), StartCounting, nullptr);
    HeadlessScheduleChar(At(500), 'H');
    HeadlessScheduleChar(At(600), 'S');
    HeadlessScheduleCall(At(700), StepNow, nullptr);
    int code = WinMain(nullptr, 1);
    CountAllocations(false);

    EXPECT_EQ(code, 0);
    EXPECT_EQ(AllocationsCounted(), 0u) << "heap allocations after start-up";

    // The run did what it was meant to: every kind of traffic went both ways.
    EXPECT_EQ(Seen.Cycle, kCycles);
    EXPECT_EQ(Seen.Received[0], 1);    // HLO
    EXPECT_GE(Seen.Received[1], 10);   // SST, from S and I
    EXPECT_GE(Seen.Received[2], 250);  // ACK
    EXPECT_GE(Seen.Received[3], 40);   // MST: rejects, corrections, typed lines
    EXPECT_GE(Seen.Received[4], 20);   // MTC: welcomes, vote replies, Tab lines
    EXPECT_GE(Seen.Received[5], 10);   // SCH
    EXPECT_GE(Seen.Received[6], 10);   // VTC
    // The operator's rules: scheduled lines, answers, warnings, countdowns.
    EXPECT_GE(Seen.RuleLines, 60);
    EXPECT_GE(HeadlessPictureCount(), static_cast<uint64_t>(kCycles / 20));
    EXPECT_EQ(HeadlessAboutBoxesOpened(), kCycles / 600);

    // The counter itself works: an allocation made here is seen.
    CountAllocations(true);
    Probe = new std::vector<int>(100);
    CountAllocations(false);
    delete Probe;
    EXPECT_GE(AllocationsCounted(), 1u);
}

TEST_F(NoAllocationTest, TheServiceAllocatesNothingAfterStartUp) {
    ASSERT_TRUE(InstallAllocationCounter());
    Self = this;
    BuildScript();
    std::memset(LongLine, 'z', sizeof LongLine);
    LongLine[sizeof LongLine - 1] = '\n';
    NotifySocket notify;
    Notify = &notify;
    // The command socket and the metrics too, as --control and --metrics
    // turn them on (the metrics file in memory, written whole every 15 s
    // and at each change of the link).
    ControlPath = (std::filesystem::temp_directory_path() / ("tarvik-control-" + std::to_string(getpid()))).string();
    char reason[128];
    ASSERT_TRUE(ControlListen(ControlPath.c_str(), reason, sizeof reason)) << reason;
    for (bool json : {false, true}) {
        Restart();
        FakeServiceReset(1797343200000, Start);
        Seen = Counts{};
        ServiceConfig config;
        config.Json = json;
        config.WatchdogSeconds = 5;
        config.MetricsPath = "/var/lib/prometheus/node-exporter/tarvik.prom";
        config.ServerName = "main";
        config.Control = true;
        ServiceConfigure(config);
        DriveService = true;
        // The service binds the listen port itself, with no key: the
        // harness lets go of it.
        NetClose(TakeListenPort());
        // The first cycle starts the service (the journal's start, the
        // link): everything after it is counted.
        HeadlessScheduleCall(At(kCycleMs), StepNow, nullptr);
        HeadlessScheduleCall(At(kCycleMs), StartCounting, nullptr);
        const int code = WinMain(nullptr, 1);
        CountAllocations(false);

        EXPECT_EQ(code, 0) << json;
        EXPECT_EQ(Seen.ExitCode, 0);
        EXPECT_EQ(AllocationsCounted() - Seen.ReloadAllocations - Seen.ConnectionAllocations, 0u)
            << "heap allocations after start-up, json " << json;
        // What reading the files again costs, each time, and no more:
        // Setup.txt's FILE, and the TOML library's tree of Rules.toml
        // (some 470 allocations for its 200 words).
        EXPECT_LE(Seen.ReloadAllocations, static_cast<uint64_t>(Seen.Reloads) * 1000);

        // The run did what it was meant to.
        EXPECT_EQ(Seen.Cycle, kCycles);
        EXPECT_EQ(Seen.Reloads, kCycles / 600);
        EXPECT_GE(Seen.Received[0], 1 + kCycles / 600);  // HLO: at start, then after each silence
        EXPECT_GE(Seen.Received[3], 40);                  // MST, typed lines among them
        EXPECT_GE(Seen.RuleLines, 60);
        EXPECT_GE(Seen.Journaled, 200000u);
        // The account's lookup, each time, and no more.
        EXPECT_LE(Seen.ConnectionAllocations, static_cast<uint64_t>(Seen.Connections) * 4)
            << Seen.ConnectionAllocations << " allocations for " << Seen.Connections << " connections";
        // Each client answered, the metrics written every 15 s at least.
        EXPECT_GE(Seen.Connections, kCycles / 100 - 1);
        EXPECT_NE(std::strstr(Seen.Answers, "{\"link\":"), nullptr);
        EXPECT_NE(std::strstr(Seen.Answers, "\nsent\n"), nullptr);
        EXPECT_GE(FakeServiceFileWrites(), kCycles / 150);
#ifdef TARVIK_SERVICE_NOTIFIES
        EXPECT_GE(Seen.Notifications, kCycles / 5);  // WATCHDOG=1 every 500 ms, and the status
#endif
    }
    DriveService = false;
    Notify = nullptr;
    if (ControlPeer >= 0) close(ControlPeer);
    ControlPeer = -1;
    ControlClose();
    ControlPath.clear();
}

// Every event a webhook tells, made into news, queued, formatted in each
// format and paced through failures and pauses: no allocation.
TEST(NoAllocationWebhooks, NewsBodiesAndTheQueueAllocateNothing) {
    ASSERT_TRUE(InstallAllocationCounter());
    static Event events[5];
    events[0].Kind = EventKind::LinkHealth;
    events[0].Health = LinkHealth::Answered;
    events[1].Kind = EventKind::LinkHealth;
    events[1].Health = LinkHealth::Silent;
    events[2].Kind = EventKind::Reload;
    events[2].Refused = true;
    events[3].Kind = EventKind::RuleActed;
    events[3].Rule = RuleKind::TrackCorrected;
    events[3].Length = 10;
    std::memcpy(events[3].Data, "/track KX1", 10);
    events[4].Kind = EventKind::Chat;
    events[4].Length = kNamedChatSize;
    BuildNamedChat({events[4].Data, kNamedChatSize}, "Ana \x1b", "Bo", "@everyone <!channel> \x93hi\x94");
    static WebhookQueue queue;
    static WebhookNews news;
    static char body[kWebhookBodyWidth];
    NewsMemory memory;
    int told = 0, posts = 0;
    ResetAllocationCount();
    CountAllocations(true);
    for (uint32_t now = 0; now < 600000; now += 100) {
        const Event& event = events[(now / 100) % 5];
        if (NewsOfEvent(event, 1797343200000 + now, memory, &news)) {
            WebhookEnqueue(queue, news);
            ++told;
        }
        if (!WebhookMayPost(queue, now)) continue;
        int waiting = 0;
        const WebhookNews* first = WebhookWaiting(queue, &waiting);
        size_t length = 0;
        const WebhookFormat format = static_cast<WebhookFormat>(posts % 3);
        const int taken = FormatWebhookBody(format, first, waiting, body, sizeof body, &length);
        WebhookPosting(queue, taken, now);
        const int status = posts % 4 == 0 ? 500 : posts % 4 == 1 ? 429 : 204;
        WebhookPosted(queue, OutcomeOfStatus(status), PauseAskedMs("1", nullptr, 0), now);
        ++posts;
    }
    CountAllocations(false);
    EXPECT_EQ(AllocationsCounted(), 0u);
    EXPECT_GT(told, 1000);
    EXPECT_GT(posts, 100);
}
