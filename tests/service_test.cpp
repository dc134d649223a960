// The service front-end in the real main loop, in virtual time, against a
// peer socket standing in for the simulator: its cycle runs from the
// message pump as in tarvik-service, over in-memory standard input and
// output, requests and systemd notifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "frontends/service/service.h"
#include "link/udp_link.h"
#include "platform/clock.h"
#include "rules/operator_rules.h"
#include "support/harness.h"
#include "support/service_fake.h"
#include "tarvik_version.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

class ServiceTest : public LoopTest {
protected:
    static constexpr int64_t kWallStart = 1797343200000;  // 2026-12-15T14:00:00Z

    void SetUp() override {
        LoopTest::SetUp();
        FakeServiceReset(kWallStart, Start);
        FakeNotifySetWatchdogUsec(0);
        WriteRules("Welcome!", "Not yet.", 20, "Not allowed here.", {"KX1", "MR2"});
    }

    // The program with this front-end's cycle in its pump, until `ms` or
    // until the service ends itself; the exit code.
    int RunService(uint32_t ms, ServiceConfig config = {}) {
        // No key opens the link here: the service binds the port itself in
        // its first cycle, so the harness lets go of it now (unless the
        // test has taken it over).
        if (!PortTakenOver) NetClose(TakeListenPort());
        ServiceConfigure(config);
        Repeat(0, FakeServiceCycleFromPump);
        return Run(ms);
    }

    void Input(uint32_t ms, const std::string& text) {
        Check(ms, [text] { FakeServiceInput(text.data(), text.size()); });
    }
    void Request(uint32_t ms, ServiceRequest request, const char* what) {
        Check(ms, [request, what] { FakeServiceRequest(request, what); });
    }

    // Journal lines holding `text`.
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> found;
        for (const std::string& line : FakeServiceOutputLines())
            if (line.find(text) != std::string::npos) found.push_back(line);
        return found;
    }
    // Position of the first journal line holding `text`, or -1.
    static int IndexOf(const std::string& text) {
        const std::vector<std::string> lines = FakeServiceOutputLines();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
        return -1;
    }
    std::string Simulator() const { return "simulator=\"127.0.0.1:" + std::to_string(NetLocalPort(Peer)) + "\""; }
    // A night that writes far more journal than standard output holds:
    // six chat lines every cycle, and a disallowed track at 15 s.
    void ScheduleBusyNight() {
        for (uint32_t ms = 200; ms < 20000; ms += 100)
            for (int i = 0; i < 6; ++i)
                PeerSend(ms, MakeChat(("chat line number " + std::to_string(i) + " of a long night").c_str()));
        PeerSend(15000, MakeState(2, 3, "TZ1"));
    }
    bool PortTakenOver = false;
};

std::string Dump() {
    return "\n" + FakeServiceOutput();
}

}  // namespace

TEST_F(ServiceTest, StartsConnectedAndJournalsItsStart) {
    PeerSend(300, MakeState(3, 4, "KX1", kFlagGame | (1u << 9), 0, 1, 0, 5));
    EXPECT_EQ(RunService(1000), 0);

    // H then S in the first cycle: "HLO" with the password, then "SST".
    ASSERT_GE(Sent.size(), 2u);
    EXPECT_EQ(Sent[0].Tag(), "HLO");
    EXPECT_EQ(Sent[0].Text(8), kPassword);
    EXPECT_EQ(Sent[1].Tag(), "SST");
    EXPECT_EQ(Sent[0].Tick, At(100));

    const std::vector<std::string> lines = FakeServiceOutputLines();
    const std::string port = std::to_string(ListenPort);
    const std::vector<std::string> expected = {
        "2026-12-15T14:00:00.100Z start version=" TARVIK_VERSION " dir=\"/srv/tarvik\" listen=" + port + " " +
            Simulator() + " watchdog=60 answer_timeout=120",
        "2026-12-15T14:00:00.100Z settings loaded file=\"Setup.txt\" welcome=\"Welcome!\" vote_reply=\"Not yet.\" "
        "vote_window=20 reject=\"Not allowed here.\" track_count=2 tracks=\"KX1\",\"MR2\"",
        "2026-12-15T14:00:00.100Z link opened port=" + port,
        "2026-12-15T14:00:00.100Z link announced " + Simulator(),
        "2026-12-15T14:00:00.100Z sent HLO port=" + port,
        "2026-12-15T14:00:00.100Z sent SST",
        "2026-12-15T14:00:00.400Z state STA players=3 conns=4 finished=0 race=race qual=0 laps=5 track=\"KX1\" "
        "flags=game,multi",
        "2026-12-15T14:00:00.400Z link answered " + Simulator(),
    };
    ASSERT_GE(lines.size(), expected.size()) << Dump();
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
    // The password never; the prompts for a person at the keys neither.
    EXPECT_EQ(FakeServiceOutput().find(kPassword), std::string::npos);
    EXPECT_EQ(IndexOf("Press "), -1);

    const std::vector<std::string> told = FakeNotifications();
    ASSERT_GE(told.size(), 2u);
    EXPECT_EQ(told[0], "READY=1\nSTATUS=announced to 127.0.0.1:" + std::to_string(NetLocalPort(Peer)) +
                           ", no answer yet");
    EXPECT_EQ(told[1], "STATUS=logged in to 127.0.0.1:" + std::to_string(NetLocalPort(Peer)) + ", 3 players, track KX1");
    // Stopped by the test's window close here, so no stop line: the
    // service's own stop is tested below.
}

TEST_F(ServiceTest, UnusableSettingsEndWithCodeTwo) {
    // A file that cannot be read is named with its folder and the
    // system's reason (which differs between systems, so it is taken from
    // what the reader kept); a Setup.txt that is there but cannot be read
    // stops the service too, as rules silently off would go unnoticed.
    struct Case {
        const char* Link;  // null: no file; empty: a good one
        bool RulesFolder;  // a folder where Setup.txt should be
        const char* Reason;
    };
    const Case cases[] = {
        {nullptr, false, "Could not load orvane_cfg.txt"},
        {"Listen port\n0\n", false, "Listen port is not valid"},
        {"Listen port\n29999\nSend port\n70000\n", false, "Send port is not valid"},
        {"", true, "Setup.txt cannot be read, and without it the rules are off"},
    };
    for (const Case& c : cases) {
        Restart();
        FakeServiceReset(kWallStart, Start);
        std::filesystem::remove("orvane_cfg.txt");
        if (c.Link != nullptr && c.Link[0] == '\0') WriteLinkSettings();
        if (c.Link != nullptr && c.Link[0] != '\0') WriteFile("orvane_cfg.txt", c.Link);
        if (c.RulesFolder) {
            std::filesystem::remove("Setup.txt");
            std::filesystem::create_directory("Setup.txt");
        }
        ServiceConfig config;
        config.UnderJournal = true;
        EXPECT_EQ(RunService(5000, config), 2) << c.Reason;
        const char* file = c.RulesFolder ? "Setup.txt" : "orvane_cfg.txt";
        const std::string system = c.RulesFolder ? App.RaceRulesFile.Reason : App.LinkSettingsFile.Reason;
        const bool fileFailed = c.Link == nullptr || c.RulesFolder;
        const std::string told = fileFailed ? std::string(": ") + file + " in \"/srv/tarvik\": " + system : "";
        EXPECT_EQ(FakeServiceErrors(), "tarvik-service: " + std::string(c.Reason) + told + "\n");
        EXPECT_TRUE(Sent.empty());
        std::vector<std::string> expected;
        if (!c.RulesFolder) expected.push_back("<3>status source=tarvik text=\"" + std::string(c.Reason) + "\"");
        const std::string where =
            fileFailed ? std::string(" file=\"") + file + "\" dir=\"/srv/tarvik\" error=\"" + system + "\"" : "";
        expected.push_back("<3>stop reason=\"" + std::string(c.Reason) + "\"" + where + " code=2");
        EXPECT_EQ(FakeServiceOutputLines(), expected);
        EXPECT_TRUE(FakeNotifications().empty());
    }
    EXPECT_EQ(App.RaceRulesFile.Reason, std::string("it is a folder"));
    std::filesystem::remove("Setup.txt");
    WriteLinkSettings();
}

TEST_F(ServiceTest, AListenPortInUseIsTriedAgainEveryFiveSeconds) {
    // The harness's own hold on the port stands in for another program.
    NetSocket squatter = TakeListenPort();
    PortTakenOver = true;
    Check(7000, [squatter] { NetClose(squatter); });
    Input(1000, "too early\n");
    ServiceConfig systemd;
    systemd.UnderJournal = true;
    EXPECT_EQ(RunService(12000, systemd), 0);

    // Said once, as an error, tried at 0.1, 5.1 and 10.1 seconds.
    EXPECT_EQ(Lines("bind failed"), std::vector<std::string>{"<3>status source=tarvik text=\"SetupUDPSocket : bind failed\""})
        << Dump();
    EXPECT_EQ(Lines("link waiting"),
              std::vector<std::string>{"<3>link waiting port=" + std::to_string(ListenPort) + " retry_seconds=5"});
    EXPECT_EQ(Relative(SentWithTag("HLO")), std::vector<uint32_t>{10100});
    EXPECT_EQ(Lines("link opened").size(), 1u);
    EXPECT_LT(IndexOf("link waiting"), IndexOf("link opened"));
    EXPECT_EQ(Lines("command refused reason=link-not-open characters=9 text=\"too early\"").size(), 1u) << Dump();

    // Ready at once, so that a start under systemd neither hangs nor
    // fails, with the taken port in the status line.
    const std::vector<std::string> told = FakeNotifications();
    ASSERT_GE(told.size(), 2u);
    EXPECT_EQ(told[0], "READY=1\nSTATUS=listen port " + std::to_string(ListenPort) +
                           " cannot be bound (taken by another instance or program?), trying again every 5 s");
    EXPECT_EQ(told[1].rfind("STATUS=announced", 0), 0u);
    EXPECT_EQ(std::count_if(told.begin(), told.end(), [](const std::string& m) { return m.find("READY=1") != std::string::npos; }), 1);
}

TEST_F(ServiceTest, ASilentSimulatorIsAskedThenAnnouncedToUntilItAnswers) {
    PeerSend(300, MakeState(1, 2, "KX1"));
    // Back after a restart, and on a track that is not allowed: the rules
    // act again at once.
    PeerSend(80000, MakeState(0, 1, "TZ1"));
    ServiceConfig config;
    config.WatchdogSeconds = 5;
    config.Verbose = true;
    EXPECT_EQ(RunService(84000, config), 0);

    // Last heard in the cycle of 0.4 s: asked at 5.4, announced at 15.4,
    // then every 30 s.
    EXPECT_EQ(Relative(SentWithTag("SST")), (std::vector<uint32_t>{100, 5400, 15400, 45400, 75400}));
    EXPECT_EQ(Relative(SentWithTag("HLO")), (std::vector<uint32_t>{100, 15400, 45400, 75400}));
    EXPECT_EQ(Lines("watchdog silent seconds=5").size(), 1u) << Dump();
    EXPECT_EQ(Lines("watchdog announce seconds=").size(), 3u);
    EXPECT_EQ(Lines("watchdog announce seconds=15").size(), 1u);
    ASSERT_EQ(Lines("link answered").size(), 2u);
    EXPECT_EQ(Lines("link answered")[1].rfind("2026-12-15T14:01:20.100Z", 0), 0u);
    const std::vector<std::string> chat = ChatTextsSent();
    EXPECT_EQ(std::count(chat.begin(), chat.end(), "Not allowed here."), 1);
    EXPECT_EQ(std::count(chat.begin(), chat.end(), "/track KX1"), 1);

    // While it is silent systemd hears so.
    const std::vector<std::string> told = FakeNotifications();
    EXPECT_NE(std::find(told.begin(), told.end(),
                        "STATUS=127.0.0.1:" + std::to_string(NetLocalPort(Peer)) + " silent, logging in again"),
              told.end());
}

TEST_F(ServiceTest, AQuietServerCostsOneStateRequestAPeriodAndNoJournal) {
    // Ten idle minutes as under systemd: standard input at its end at
    // once, the simulator answering every "SST" with the same report.
    std::vector<std::string> quiet;
    for (const bool verbose : {false, true}) {
        Restart();
        FakeServiceReset(kWallStart, Start);
        FakeNotifySetWatchdogUsec(0);
        ServiceConfig config;
        config.UnderJournal = true;
        config.Verbose = verbose;
        size_t answered = 0;
        Repeat(0, [this, &answered] {
            const size_t asked = SentWithTag("SST").size();
            for (; answered < asked; ++answered) SendNow(Peer, MakeState(2, 3, "MR2"));
            return true;
        });
        Check(0, [] { FakeServiceEndInput(); });
        EXPECT_EQ(RunService(600000, config), 0);
        EXPECT_EQ(SentWithTag("HLO").size(), 1u);
        // One at start, then one a minute.
        EXPECT_EQ(SentWithTag("SST").size(), 10u);
        EXPECT_TRUE(Lines("watchdog announce").empty());

        std::vector<std::string> routine, rest;
        for (const std::string& line : FakeServiceOutputLines()) (line.rfind("<7>", 0) == 0 ? routine : rest).push_back(line);
        if (!verbose) {
            // The start and the first answer; nothing routine.
            EXPECT_TRUE(routine.empty()) << Dump();
            EXPECT_EQ(Lines("sent SST").size(), 1u) << Dump();
            EXPECT_EQ(Lines("link answered").size(), 1u);
            quiet = rest;
            continue;
        }
        // --verbose: every other line as before, and the routine ones at
        // debug priority.
        EXPECT_EQ(rest, quiet);
        const std::string where = Simulator();
        // A keep-alive every 2 s.
        EXPECT_GT(SentWithTag("ACK").size(), 280u);
        const std::pair<std::string, size_t> expected[] = {
            {"<7>sent ACK", SentWithTag("ACK").size()},
            {"<7>watchdog silent seconds=60", 9},
            {"<7>sent SST", 9},
            {"<7>link answered " + where, 9},
            {"<7>command closed input=stdin", 1},
            // No Rules.toml: said at start, and only here.
            {"<7>settings loaded file=\"Rules.toml\" rules=none", 1},
        };
        size_t total = 0;
        for (const auto& [line, count] : expected) {
            EXPECT_EQ(std::count(routine.begin(), routine.end(), line), static_cast<long>(count)) << line;
            total += count;
        }
        EXPECT_EQ(routine.size(), total) << Dump();
    }
}

TEST_F(ServiceTest, ALoginOrQuestionUnansweredPastTheTimeoutIsOneError) {
    struct Case {
        const char* Name;
        uint32_t Watchdog;
        uint32_t Timeout;
        std::vector<std::string> Errors;  // the times of the error lines
    };
    const Case cases[] = {
        // Announced at 0.1 s, answered at 40.1, asked again at 45.1 after
        // 5 s of silence and never answered.
        {"asked again after an answer", 5, 20, {"14:00:20.100", "14:01:05.100"}},
        // Nothing is asked after the answer, so nothing goes unanswered.
        {"watchdog off", 0, 20, {"14:00:20.100"}},
        {"timeout off", 5, 0, {}},
    };
    const std::string advice = "the address and ports in orvane_cfg.txt, the admin password, and that the "
                               "simulator's admin interface is on and reachable";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Restart();
        FakeServiceReset(kWallStart, Start);
        FakeNotifySetWatchdogUsec(0);
        PeerSend(40000, MakeState(1, 2, "KX1"));
        ServiceConfig config;
        config.WatchdogSeconds = c.Watchdog;
        config.AnswerTimeoutSeconds = c.Timeout;
        EXPECT_EQ(RunService(70000, config), 0);

        std::vector<std::string> expected;
        for (const std::string& time : c.Errors)
            expected.push_back("2026-12-15T" + time + "Z link unanswered " + Simulator() + " seconds=20 check=\"" +
                               advice + "\"");
        EXPECT_EQ(Lines("link unanswered"), expected) << Dump();
        // The answer is news, whether or not it ends an error.
        EXPECT_EQ(Lines("link answered").size(), 1u) << Dump();

        // systemd's status line says the same, once each time; still
        // silent at the end in the first case alone.
        const std::vector<std::string> told = FakeNotifications();
        const std::string unanswered = "STATUS=no answer from 127.0.0.1:" + std::to_string(NetLocalPort(Peer)) +
                                       " for 20 s: check " + advice;
        EXPECT_EQ(std::count(told.begin(), told.end(), unanswered), static_cast<long>(c.Errors.size()));
        EXPECT_EQ(told.back() == unanswered, c.Errors.size() == 2);
    }
}

TEST_F(ServiceTest, EveryChatLineOfABurstIsJournaled) {
    Bytes named = MakePacket("MSS", kNamedChatSize);
    PutField(named, kNameAOffset, "Ana");
    PutField(named, kNameBOffset, "Bo");
    PutField(named, kNamedTextOffset, "gg \x1b[2J");
    for (int i = 0; i < 5; ++i) PeerSend(500, MakeChat(("line " + std::to_string(i)).c_str()));
    PeerSend(500, named);
    EXPECT_EQ(RunService(1000), 0);
    const std::vector<std::string> chat = Lines(" chat ");
    ASSERT_EQ(chat.size(), 6u) << Dump();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(chat[i], "2026-12-15T14:00:00.600Z chat MSO text=\"line " + std::to_string(i) + "\"");
    EXPECT_EQ(chat[5], R"(2026-12-15T14:00:00.600Z chat MSS name_a="Ana" name_b="Bo" text="gg \x1B[2J")");
    // One write at most a cycle, and none in a cycle with nothing to say.
    EXPECT_LE(FakeServiceWrites(), 4);
}

// Each thing a rule does is one journal line with its kind and name; a
// line on standard input that is a rules command is taken, not sent.
TEST_F(ServiceTest, OperatorRulesAreJournaledAndTakeTheirLinesFromStandardInput) {
    static OperatorRules rules;
    rules = OperatorRules{};
    CountdownRule& countdown = rules.Countdowns[rules.CountdownCount++];
    CopyText(countdown.Name, "restart");
    CopyText(countdown.Command, "/end");
    CopyText(countdown.Text, "Restart in {left}");
    countdown.WarningSeconds[countdown.WarningCount++] = 300;
    WordFilterRule& filter = rules.Filters[rules.FilterCount++];
    CopyText(filter.Name, "language");
    CopyText(filter.Words[filter.WordCount++], "darn");
    CopyText(filter.Warning, "{name}, mind your language");
    CopyText(filter.Action, "/kick {name}");
    filter.MaxStrikes = 1;
    filter.DryRun = true;
    // As if Rules.toml held them, taken by a reload at the first cycle.
    Check(0, [] {
        App.OperatorRules = rules;
        ArmOperatorRules(&App.OperatorRules);
    });
    Input(500, "!countdown restart\n!countdown cancel\n");
    PeerSend(1000, MakeNamedChat("\x1b[2J", "", "darn"));
    EXPECT_EQ(RunService(2000), 0);
    ResetOperatorRules();
    EXPECT_EQ(Lines(" rule "), (std::vector<std::string>{
                                   "2026-12-15T14:00:00.600Z rule started kind=countdown name=\"restart\" "
                                   "text=\"!countdown restart\"",
                                   "2026-12-15T14:00:00.600Z rule cancelled kind=countdown name=\"restart\" "
                                   "text=\"!countdown cancel\"",
                                   "2026-12-15T14:00:01.100Z rule dry-run kind=filter-warning name=\"language\" "
                                   "text=\"?[2J, mind your language\"",
                                   // Refused even in a dry run: it would have been.
                                   "2026-12-15T14:00:01.100Z rule refused kind=filter-action name=\"language\" "
                                   "text=\"/kick ?[2J\"",
                               }))
        << Dump();
    EXPECT_EQ(Lines("command rules").size(), 2u) << Dump();
    EXPECT_TRUE(ChatTextsSent().empty());
}

TEST_F(ServiceTest, AFullStandardOutputNeverHoldsTheRules) {
    // How many lines the night journals when nothing stands in the way.
    ScheduleBusyNight();
    EXPECT_EQ(RunService(25000), 0);
    const size_t everything = FakeServiceOutputLines().size();

    Restart();
    FakeServiceReset(kWallStart, Start);
    ScheduleBusyNight();
    Check(0, [] { FakeServiceOutputRoom(0); });
    Check(22000, [] { FakeServiceOutputRoom(-1); });
    EXPECT_EQ(RunService(25000), 0);

    // The reject went out in the cycle of the report, the correction at
    // the next control tick, whatever the journal's state.
    const std::vector<SentDatagram> chat = SentWithTag("MST");
    ASSERT_GE(chat.size(), 2u);
    EXPECT_EQ(chat[0].Text(4), "Not allowed here.");
    EXPECT_EQ(chat[0].Tick, At(15100));
    EXPECT_EQ(chat[1].Text(4), "/track KX1");
    EXPECT_LE(chat[1].Tick, At(15100 + 4000));

    // Lines were dropped, counted, and the count said where the gap is.
    const std::vector<std::string> notes = Lines("journal lines dropped");
    ASSERT_EQ(notes.size(), 1u);
    const size_t dropped = std::stoul(notes[0].substr(notes[0].find("dropped=") + 8));
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(FakeServiceOutputLines().size() - 1 + dropped, everything);
    EXPECT_EQ(notes[0].rfind("2026-12-15T14:00:22.", 0), 0u);
}

TEST_F(ServiceTest, StandardOutputGoneForGoodIsNoReasonToStop) {
    Check(0, [] { FakeServiceOutputGone(); });
    PeerSend(2000, MakeState(2, 1, "TZ1"));
    EXPECT_EQ(RunService(7000), 0);
    EXPECT_EQ(FakeServiceOutputSize(), 0u);
    EXPECT_EQ(ChatTextsSent(), (std::vector<std::string>{"Not allowed here.", "/track KX1"}));
}

TEST_F(ServiceTest, LinesOnStandardInputAreSentOrRefusedWithAReason) {
    const std::string longest(63, 'x');
    Input(500, "hello all\n/laps 5\r\n\n" + longest + "\n" + longest + "y\ncaf\xc3\xa9\n\xe6\x97\xa5\n\xe2\x80\xae" "dne\nbad \xff\ntab\there\n");
    // More lines than one cycle takes: ten a cycle.
    std::string many;
    for (int i = 0; i < 25; ++i) many += "line " + std::to_string(i) + "\n";
    Input(1000, many);
    Input(2000, "last line without an end");
    Check(2000, [] { FakeServiceEndInput(); });
    ServiceConfig verbose;
    verbose.Verbose = true;
    EXPECT_EQ(RunService(3000, verbose), 0);

    std::vector<std::string> sent = ChatTextsSent();
    ASSERT_GE(sent.size(), 4u + 25u + 1u);
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 4),
              (std::vector<std::string>{"hello all", "/laps 5", longest, "caf\xe9"}));
    EXPECT_EQ(sent.back(), "last line without an end");
    std::vector<uint32_t> lineTicks;
    for (const SentDatagram& mst : SentWithTag("MST"))
        if (mst.Text(4).rfind("line ", 0) == 0) lineTicks.push_back(mst.Tick - Start);
    ASSERT_EQ(lineTicks.size(), 25u);
    EXPECT_EQ(std::count(lineTicks.begin(), lineTicks.end(), 1100u), 10);
    EXPECT_EQ(std::count(lineTicks.begin(), lineTicks.end(), 1200u), 10);
    EXPECT_EQ(std::count(lineTicks.begin(), lineTicks.end(), 1300u), 5);

    const std::vector<std::string> refused = Lines("command refused");
    EXPECT_EQ(refused, (std::vector<std::string>{
                           "2026-12-15T14:00:00.600Z command refused reason=too-long characters=64 text=\"" + longest +
                               "y\"",
                           "2026-12-15T14:00:00.600Z command refused reason=not-windows-1252 characters=1 text=\"\xe6\x97\xa5\"",
                           // A right-to-left override would turn what follows it around.
                           "2026-12-15T14:00:00.600Z command refused reason=not-windows-1252 characters=4 "
                           "text=\"\\xE2\\x80\\xAEdne\"",
                           "2026-12-15T14:00:00.600Z command refused reason=not-utf-8 characters=5 text=\"bad \\xFF\"",
                           "2026-12-15T14:00:00.600Z command refused reason=control-character characters=8 "
                           "text=\"tab\\x09here\"",
                       }));
    // Each accepted line: the command, then the packet that carried it.
    const int command = IndexOf("command text=\"hello all\"");
    ASSERT_GE(command, 0) << Dump();
    EXPECT_EQ(FakeServiceOutputLines()[static_cast<size_t>(command) + 1],
              "2026-12-15T14:00:00.600Z sent MST text=\"hello all\"");
    // The end of input, said once after the last line; the service goes on.
    EXPECT_EQ(Lines("command closed input=stdin").size(), 1u) << Dump();
    EXPECT_GT(IndexOf("command closed"), IndexOf("last line without an end"));
}

TEST_F(ServiceTest, AStopRequestEndsWithCodeZeroWithinACycle) {
    Request(1000, ServiceRequest::Stop, "SIGTERM");
    EXPECT_EQ(RunService(60000), 0);
    const std::vector<std::string> lines = FakeServiceOutputLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "2026-12-15T14:00:01.100Z stop reason=\"SIGTERM\" code=0");
    EXPECT_EQ(FakeNotifications().back(), "STOPPING=1");
    EXPECT_LE(GetTick(), At(1100));
}

TEST_F(ServiceTest, ASignalThatAsksNothingIsJournaledAndTheServiceGoesOn) {
    Request(1000, ServiceRequest::Ignored, "SIGUSR1");
    Request(2000, ServiceRequest::Stop, "SIGTERM");
    EXPECT_EQ(RunService(60000), 0);
    EXPECT_EQ(Lines(" signal "), (std::vector<std::string>{"2026-12-15T14:00:01.100Z signal ignored name=SIGUSR1"}));
    EXPECT_EQ(FakeServiceOutputLines().back(), "2026-12-15T14:00:02.100Z stop reason=\"SIGTERM\" code=0");
}

TEST_F(ServiceTest, AReloadReadsTheRulesAgainAndLeavesTheLinkAlone) {
    PeerSend(300, MakeState(2, 1, "TZ1"));
    // The new list allows the track: the corrections stop at once.
    Check(6000, [this] { WriteRules("Hello again", "Wait.", 30, "Wrong track.", {"TZ1"}); });
    Request(6000, ServiceRequest::Reload, "SIGHUP");
    // A list without it: announced at once, corrected at the next tick.
    Check(10000, [this] { WriteRules("Hello again", "Wait.", 30, "Wrong track.", {"MR2"}); });
    Request(10000, ServiceRequest::Reload, "SIGHUP");
    // No Setup.txt at all, then one whose count is no number: each would
    // turn every rule off, so each reload is refused and the corrections
    // go on.
    Check(13000, [] { std::filesystem::remove("Setup.txt"); });
    Request(13000, ServiceRequest::Reload, "SIGHUP");
    Check(17000, [this] { WriteFile("Setup.txt", "W\nHi\nR\nWait\nV\n30\nNo\nCount\ntwo\nTracks\nMR2\nKX1\n"); });
    Request(17000, ServiceRequest::Reload, "SIGHUP");
    NetSocket socket = kNoSocket;
    Check(1000, [&socket] { socket = App.LinkSocket; });
    Check(21000, [&socket] { EXPECT_EQ(App.LinkSocket, socket); });
    ServiceConfig systemd;
    systemd.UnderJournal = true;  // the priorities show
    EXPECT_EQ(RunService(21000, systemd), 0);

    EXPECT_EQ(SentWithTag("HLO").size(), 1u);
    const std::vector<std::string> reloads = Lines("settings reloaded");
    ASSERT_EQ(reloads.size(), 2u) << Dump();
    EXPECT_EQ(reloads[0], "<6>settings reloaded file=\"Setup.txt\" "
                          "changed=\"welcome\",\"vote_reply\",\"vote_window\",\"reject\",\"tracks\" "
                          "welcome=\"Hello again\" vote_reply=\"Wait.\" vote_window=30 reject=\"Wrong track.\" "
                          "track_count=1 tracks=\"TZ1\"");
    EXPECT_NE(reloads[1].find(" changed=\"tracks\" "), std::string::npos) << reloads[1];

    const std::vector<std::string> findings = Lines("settings finding");
    ASSERT_EQ(findings.size(), 3u) << Dump();
    EXPECT_EQ(findings[0].rfind("<4>settings finding text=\"Setup.txt: missing in ", 0), 0u);
    EXPECT_EQ(findings[1], "<4>settings finding text=\"Setup.txt:9: the track count "
                           "\\\"two\\\" is no number: it is read as 0, so every track is allowed\"");
    EXPECT_NE(findings[2].find("Setup.txt:11: more lines follow the 0 tracks"), std::string::npos);
    const std::vector<std::string> refused = Lines("settings refused");
    ASSERT_EQ(refused.size(), 2u) << Dump();
    EXPECT_EQ(refused[1], "<3>settings refused file=\"Setup.txt\" findings=2 text=\"the "
                          "reload is refused and the rules in force stay: tarvik-service --check lists what is "
                          "wrong\"");
    EXPECT_EQ(App.RaceRules.TrackCount, 1);
    EXPECT_STREQ(App.RaceRules.AllowedTracks[0], "MR2");

    std::vector<std::pair<uint32_t, std::string>> chat;
    for (const SentDatagram& mst : SentWithTag("MST")) chat.emplace_back(mst.Tick - Start, mst.Text(4));
    EXPECT_EQ(chat, (std::vector<std::pair<uint32_t, std::string>>{{400, "Not allowed here."},
                                                                  {4100, "/track KX1"},
                                                                  {10100, "Wrong track."},
                                                                  {12100, "/track MR2"},
                                                                  {16100, "/track MR2"},
                                                                  {20100, "/track MR2"}}));
}

TEST_F(ServiceTest, SystemdHearsReadinessStatusAndTheWatchdog) {
    FakeNotifySetWatchdogUsec(2000000);
    PeerSend(300, MakeState(1, 2, "KX1"));
    PeerSend(3000, MakeState(2, 2, "MR2"));
    EXPECT_EQ(RunService(10000), 0);
    const std::vector<std::string> told = FakeNotifications();
    // Pinged at half the timeout: every second from the first cycle.
    EXPECT_EQ(std::count(told.begin(), told.end(), "WATCHDOG=1"), 10);
    std::vector<std::string> status;
    for (const std::string& message : told)
        if (message != "WATCHDOG=1") status.push_back(message);
    const std::string where = "127.0.0.1:" + std::to_string(NetLocalPort(Peer));
    EXPECT_EQ(status, (std::vector<std::string>{"READY=1\nSTATUS=announced to " + where + ", no answer yet",
                                                "STATUS=logged in to " + where + ", 1 player, track KX1",
                                                "STATUS=logged in to " + where + ", 2 players, track MR2"}));
}

TEST_F(ServiceTest, UnderSystemdAndAsJsonEveryLineKeepsItsShape) {
    Bytes hostile = MakeChat("\x1b]2;x\x07\"quoted\" back\\slash");
    PeerSend(500, hostile);
    PeerSend(600, MakePacket("STA", 27));
    PeerSend(700, MakeMultiStart(1, "Night"));
    PeerSend(800, [] { Bytes p = MakeNamedChat("A", "B", "T"); p.back() = 1; return p; }());
    PeerSend(900, MakePacket("MPE", 4));
    ServiceConfig systemd;
    systemd.UnderJournal = true;
    EXPECT_EQ(RunService(33000, systemd), 0);
    EXPECT_EQ(Lines("start version").at(0).rfind("<6>start version=", 0), 0u);
    EXPECT_EQ(Lines("chat MSO").at(0), R"(<6>chat MSO text="\x1B]2;x\x07\"quoted\" back\\slash")");
    // Each status text at its severity: a refused packet is a warning, the
    // simulator's news is news.
    EXPECT_EQ(Lines("INVALID STA").at(0), "<4>status source=tarvik text=\"INVALID STA\"");
    EXPECT_EQ(Lines("CORRUPTED MSS").at(0), "<4>status source=tarvik text=\"CORRUPTED MSS\"");
    EXPECT_EQ(Lines("HOST : Night").at(0), "<6>status source=simulator text=\"HOST : Night\"");
    EXPECT_EQ(Lines("End Multi").at(0), "<6>status source=tarvik text=\"End Multi\"");

    Restart();
    FakeServiceReset(kWallStart, Start);
    PeerSend(500, hostile);
    ServiceConfig json;
    json.Json = true;
    EXPECT_EQ(RunService(1000, json), 0);
    const std::vector<std::string> lines = FakeServiceOutputLines();
    ASSERT_GE(lines.size(), 6u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("{\"time\":\"2026-12-15T14:00:00.", 0), 0u) << line;
        EXPECT_EQ(line.back(), '}') << line;
    }
    EXPECT_EQ(lines[2], R"({"time":"2026-12-15T14:00:00.100Z","event":"link","what":"opened","port":)" +
                            std::to_string(ListenPort) + "}");
    EXPECT_EQ(Lines("\"chat\"").at(0),
              R"({"time":"2026-12-15T14:00:00.600Z","event":"chat","tag":"MSO","text":"\\x1B]2;x\\x07\"quoted\" back\\\\slash"})");
}
