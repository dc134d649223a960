// velorsim run as a process, with Tarvik's own link and dispatch talking
// to it over loopback, in real time. Every wait is bounded.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch.h"
#include "core/app_state.h"
#include "link/udp_link.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "rules/operator_rules.h"
#include "settings/operator_rules_file.h"
#include "support/harness.h"
#include "velorsim/simulator.h"
#include "wire/packets.h"
#include "wire/text.h"

// Each test spawns the simulator as a child, drives Tarvik's global App state through the real
// link functions, and then judges the run from two sides: what App holds and what the child wrote
// to its log. A test calls Start first, which learns the child's port from that log, and then
// sends HLO, because packets from a sender that has not logged in are ignored. Nothing runs in the
// background on Tarvik's side, so packets are taken in only while WaitForLog or PumpUntil is
// looping. A test ends by collecting the child's exit status, after which Pid must be zero so that
// TearDown leaves the process alone. The log is compared as an ordered subset of whole lines, with
// the times cut off.
extern char** environ;

namespace {

constexpr const char* kPassword = "race-admin";

void Nap() {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

class VelorsimProcess : public ::testing::Test {
protected:
    // App is one global shared by the whole test program, so it is reset before each test. The
    // directory name comes from a generator seeded once per process, which keeps tests, and test
    // programs running side by side, out of each other's files.
    void SetUp() override {
        ResetAppState();
        NetStartup();
        static std::mt19937_64 names(std::random_device{}());
        Directory = std::filesystem::temp_directory_path() / ("velorsim-test-" + std::to_string(names()));
        std::filesystem::create_directories(Directory);
        Write("password.txt", std::string(kPassword) + "\n");
    }

    void TearDown() override {
        // Pid is above zero only while a child is still to be collected, as when an assertion
        // ended the test early. The check matters: kill with 0 would signal the test's own process
        // group, and a pid already collected may belong to another process. The waitpid after the
        // kill keeps a zombie from staying behind.
        if (Pid > 0) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
        NetClose(App.LinkSocket);
        App.LinkSocket = kNoSocket;
        std::error_code ignored;
        // The error_code overload does not throw on a file system error, so a failed clean-up
        // cannot fail a test.
        std::filesystem::remove_all(Directory, ignored);
    }

    std::filesystem::path Write(const char* name, const std::string& content) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before its path is handed to velorsim.
        std::ofstream(Directory / name, std::ios::binary) << content;
        return Directory / name;
    }

    // Starts velorsim on a free port and opens Tarvik's link to it, with
    // `password` as Tarvik's administrator password.
    void Start(std::vector<std::string> extra = {}, const char* password = kPassword) {
        // Port 0 lets the system pick a free port, so the real number is known only from the log
        // line read below.
        std::vector<std::string> args = {VELORSIM_PATH, "--port", "0", "--log", (Directory / "velorsim.log").string(),
                                         "--password-file", (Directory / "password.txt").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        // The pointers refer to the strings inside args, so args must not change between here and
        // the spawn. The null pushed after them ends the list, as posix_spawn requires.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&Pid, VELORSIM_PATH, nullptr, nullptr, argv.data(), environ), 0);
        ASSERT_TRUE(WaitForLog("note listening on 127.0.0.1:")) << Log();
        std::string log = Log();
        size_t at = log.find("127.0.0.1:") + 10;
        uint16_t port = static_cast<uint16_t>(std::stoi(log.substr(at)));

        // The two ports mirror each other: Tarvik listens on its own free port and sends to the
        // one velorsim reported. All four settings have to be in place before Init opens the link.
        App.LinkSettings.ListenPort = FreePort();
        App.LinkSettings.SendPort = port;
        CopyText(App.LinkSettings.HostAddress, "127.0.0.1");
        CopyText(App.LinkSettings.AdminPassword, password);
        ASSERT_TRUE(Init()) << App.StatusLine;
    }

    // Reads the whole file afresh on each call, since velorsim may still be writing to it. A log
    // that does not exist yet gives an empty string, so callers simply keep waiting.
    std::string Log() const {
        std::ifstream in(Directory / "velorsim.log", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Polls the link on each turn, so Tarvik goes on answering velorsim while the test waits. The
    // search covers the log from its start, so text that was logged earlier succeeds on the first
    // turn.
    bool WaitForLog(const std::string& text, int ms = 10000) {
        for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
             std::chrono::steady_clock::now() < end; Nap()) {
            PollLink();
            if (Log().find(text) != std::string::npos) return true;
        }
        return false;
    }

    // Runs Tarvik's side of the link until `done` or the time is up.
    bool PumpUntil(const std::function<bool()>& done, int ms = 10000) {
        // The steady clock keeps the limit right even if the system time is changed during the
        // run.
        for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
             std::chrono::steady_clock::now() < end; Nap()) {
            PollLink();
            if (done()) return true;
        }
        return false;
    }

    // Exit status once velorsim has ended, -1 if it has not within `ms`.
    int WaitForExit(int ms = 10000) {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended, and
        // that successful call also collects it. On a timeout Pid stays set, so TearDown still
        // kills the child.
        bool ended = PumpUntil([&] { return waitpid(Pid, &status, WNOHANG) == Pid; }, ms);
        if (!ended) return -1;
        Pid = 0;
        // A death by signal is reported the way shells do it: SIGKILL, number 9, gives 137. It
        // therefore cannot be mistaken for a normal exit with 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Tests expect 0 from this, which velorsim reaches only by catching SIGTERM and exiting by
    // itself; being killed by signal 15 would give 143.
    int Terminate() {
        kill(Pid, SIGTERM);
        return WaitForExit();
    }

    StateReport Report() const { return ReadStateReport(App.GameStateImage); }

    // Lines of the log from the first one containing `from`.
    static std::vector<std::string> LinesOf(const std::string& log) {
        std::vector<std::string> lines;
        std::istringstream in(log);
        // Cuts the leading time, so "0.512 recv SST" becomes "recv SST". A line without a space is
        // kept whole, because npos + 1 wraps to 0. No line is left out.
        for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
        return lines;
    }

    // True when every text of `expected` appears as a line, in this order.
    static bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
        size_t next = 0;
        // One pass with one cursor: other lines may stand between the expected ones, but each
        // match must be a whole line. With A and B expected, the lines A, C, B pass and B, A fail.
        // An expected text listed twice needs two lines.
        for (const std::string& line : lines)
            if (next < expected.size() && line == expected[next]) ++next;
        return next == expected.size();
    }

    std::filesystem::path Directory;
    // Zero means there is no child to kill or collect.
    pid_t Pid = 0;
};

}  // namespace

TEST_F(VelorsimProcess, RightPasswordLogsInAndInformationIsAnsweredWithState) {
    Start();
    SendHello();
    SendTagPacket("SST", 0);
    // The image's first byte is zero until a state has arrived, so this waits for the answer to
    // SST.
    ASSERT_TRUE(PumpUntil([] { return App.GameStateImage[0] == 'S'; })) << Log();
    EXPECT_EQ(Report().NumConns, 1);
    EXPECT_STREQ(Report().Track, "KX1");
    SendKeystroke(97, 3);
    SendTagPacket("ACK", 0);
    SendConnText(4, "hello four");
    // MTC is the last of the three packets sent, so waiting for it keeps SIGTERM from stopping
    // velorsim before it has read them.
    ASSERT_TRUE(WaitForLog("recv MTC"));
    EXPECT_EQ(Terminate(), 0);

    std::string port = std::to_string(App.LinkSettings.ListenPort);
    std::string log = Log();
    EXPECT_TRUE(InOrder(LinesOf(log), {
                                          "recv HLO port=" + port + " password=ok",
                                          "note HLO accepted: reporting to 127.0.0.1:" + port,
                                          "recv SST",
                                          "send STA players=0 conns=1 finished=0 race=none qual=0 laps=0 "
                                          "track=\"KX1\" flags=multi",
                                          "recv SCH code=97 modifiers=3",
                                          "recv ACK",
                                          "recv MTC conn=4 text=\"hello four\"",
                                          "note stopped: SIGTERM",
                                      }))
        << log;
    // The password may appear in the log only as the verdict "ok" or "wrong", never as its text.
    EXPECT_EQ(log.find(kPassword), std::string::npos);
}

TEST_F(VelorsimProcess, WrongPasswordIsRefusedAndNothingIsAnswered) {
    // Only Tarvik's side gets the wrong password; the password file still holds kPassword.
    Start({}, "guessing");
    SendHello();
    SendTagPacket("SST", 0);
    // Once SST is in the log, velorsim has dealt with the request, so the quiet period that
    // follows measures a real refusal and not a slow start.
    ASSERT_TRUE(WaitForLog("recv SST"));
    PumpUntil([] { return false; }, 300);  // time for an answer that must not come
    EXPECT_EQ(App.GameStateImage[0], 0);
    EXPECT_EQ(Terminate(), 0);
    std::string log = Log();
    EXPECT_TRUE(InOrder(LinesOf(log), {"recv HLO port=" + std::to_string(App.LinkSettings.ListenPort) +
                                           " password=wrong",
                                       "recv SST (ignored: not logged in)"}))
        << log;
    // This line goes on after the colon, so it is looked for as a part of the log instead of
    // through InOrder, which needs whole lines.
    EXPECT_NE(log.find("note HLO refused: wrong password from 127.0.0.1:"), std::string::npos);
    EXPECT_EQ(log.find("send "), std::string::npos);
    EXPECT_EQ(log.find("guessing"), std::string::npos);
    EXPECT_EQ(log.find(kPassword), std::string::npos);
}

// Each command waits until its effect shows in App before the next one is sent, so every check has
// a known state to start from. No SST is sent here: the state reports arrive as a result of the
// commands.
TEST_F(VelorsimProcess, ChatPromptChangesTrackEndsGameAndEchoesChat) {
    Start();
    SendHello();
    SendChatText("/restart");
    ASSERT_TRUE(PumpUntil([this] { return (Report().StateFlags & kFlagGame) != 0; })) << Log();
    SendChatText("/track KX2");
    ASSERT_TRUE(PumpUntil([this] { return std::string(Report().Track) == "KX2"; })) << Log();
    // Changing the track must not end the game. This also makes the wait after "/end" meaningful,
    // since the flag is known to be set beforehand.
    EXPECT_NE(Report().StateFlags & kFlagGame, 0);
    SendChatText("/end");
    ASSERT_TRUE(PumpUntil([this] { return (Report().StateFlags & kFlagGame) == 0; })) << Log();
    EXPECT_STREQ(Report().Track, "KX2");
    SendChatText("see you at the line");
    ASSERT_TRUE(PumpUntil([] { return std::string(App.ChatLine) == "see you at the line"; })) << Log();
    SendChatText("/warp 9");
    // The reply names only the command word; the argument 9 is dropped.
    ASSERT_TRUE(PumpUntil([] { return std::string(App.ChatLine) == "Unknown command: /warp"; })) << Log();
    EXPECT_EQ(Terminate(), 0);
}

TEST_F(VelorsimProcess, ScenarioIsReplayedToItsEndAndLogged) {
    // The first column is the event's time in seconds. The vote at 0.3 comes 0.1 seconds after the
    // start at 0.2, far inside the 60 second window set below, so Tarvik has to cancel it. RV1 is
    // on neither entry of the allowed list and triggers the reject text, while KX1 is allowed and
    // passes.
    std::filesystem::path scenario = Write("night.scn",
                                           "# players arrive, a race starts, someone votes too early\n"
                                           "0    state players=3 conns=3 race=race laps=5 track=KX1 flags=game,multi\n"
                                           "0.1  mss \"Anna\" \"Bert\" \"good luck\"\n"
                                           "0.2  start\n"
                                           "0.3  vote 2\n"
                                           "0.5  mso \"Bert: \\x01ready\"\n"
                                           "0.8  mps host \"Race night\"\n"
                                           "1.1  raw 41 42 43 44\n"
                                           "1.4  result\n"
                                           "1.7  track RV1\n"
                                           "2.2  mpe 600\n");
    // The end of the scenario stops this run, not a signal, so the exit status is collected inside
    // the pump below instead of by Terminate.
    Start({"--scenario", scenario.string(), "--exit-at-end", "--linger", "500"});
    // The rules are filled in after SetUp has reset App and before SendHello logs Tarvik in, so
    // they already apply when the first events arrive.
    App.RaceRules.VoteWindowSeconds = 60;
    CopyText(App.RaceRules.VoteReplyText, "Not yet");
    CopyText(App.RaceRules.TrackRejectText, "Track not allowed");
    App.RaceRules.TrackCount = 2;
    CopyText(App.RaceRules.AllowedTracks[0], "KX1");
    CopyText(App.RaceRules.AllowedTracks[1], "KX2");
    SendHello();

    // Every status line Tarvik shows on the way, in order; the events are
    // far enough apart for each to be seen even on a loaded machine.
    std::vector<std::string> statuses;
    int status = 0;
    ASSERT_TRUE(PumpUntil(
        [&] {
            // A status is recorded only when it differs from the last one, so one that stays up
            // for many turns counts once.
            if (statuses.empty() || statuses.back() != App.StatusLine) statuses.push_back(App.StatusLine);
            return waitpid(Pid, &status, WNOHANG) == Pid;
        },
        15000))
        << Log();
    // The lambda has already collected the child, so Pid is cleared here by hand, as WaitForExit
    // would do.
    Pid = 0;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(statuses, (std::vector<std::string>{"Press S to connect to Velor", "HOST : Race night", "INVALID PACKET",
                                                  "End Multi"}));
    // The reject text went out and came back as chat.
    EXPECT_STREQ(App.ChatLine, "Track not allowed");
    EXPECT_TRUE(App.WrongTrack);
    EXPECT_STREQ(Report().Track, "RV1");
    EXPECT_EQ(Report().NumFinished, 1);
    // The last state lines expected in the log still carry game and multi. Equality with kFlagGame
    // alone therefore checks that multi is gone from Tarvik's image by the end of the run.
    EXPECT_EQ(Report().StateFlags, kFlagGame);

    std::string log = Log();
    // The list shows both directions. The vote goes out as VTN, and Tarvik answers with the reply
    // text to connection 2 and then VTC, which makes velorsim note the cancellation.
    EXPECT_TRUE(InOrder(LinesOf(log), {
                                          "send MSS name_a=\"Anna\" name_b=\"Bert\" text=\"good luck\"",
                                          "send RST",
                                          "send VTN conn=2",
                                          "recv MTC conn=2 text=\"Not yet\"",
                                          "recv VTC",
                                          "note vote of connection 2 cancelled",
                                          "send MSO text=\"Bert: \\x01ready\"",
                                          "send MPS host=1 name=\"Race night\"",
                                          "send raw size=4 hex=41424344",
                                          "send RES",
                                          "send STA players=3 conns=3 finished=1 race=race qual=0 laps=5 "
                                          "track=\"KX1\" flags=game,multi",
                                          "send STA players=3 conns=3 finished=1 race=race qual=0 laps=5 "
                                          "track=\"RV1\" flags=game,multi",
                                          "recv MST text=\"Track not allowed\"",
                                          "send MSO text=\"Track not allowed\"",
                                          "send MPE size=600",
                                          "note scenario finished",
                                          "note stopped: end of scenario",
                                      }))
        << log;
}

// A stranger flooding velorsim's port while a scenario runs: the log gets
// a handful of its lines and a count a second, the scenario plays to its
// end, and Tarvik is still answered.
TEST_F(VelorsimProcess, StrangersFloodIsCountedAndTheScenarioStillPlays) {
    std::filesystem::path scenario = Write("flood.scn",
                                           "0    mso \"first\"\n"
                                           "0.6  mso \"middle\"\n"
                                           "1.2  mso \"last\"\n");
    Start({"--scenario", scenario.string(), "--exit-at-end", "--linger", "300"});
    const uint16_t velorsimPort = App.LinkSettings.SendPort;
    // A second socket with its own port, picked by the system, makes these packets come from a
    // sender that never logged in, although they arrive from the same address as Tarvik's.
    NetSocket stranger = NetOpenUdp();
    ASSERT_TRUE(NetBind(stranger, NetLoopbackAddress(), 0));
    SendHello();
    // Tarvik has to be logged in before the flood begins, so that its HLO does not compete with
    // it.
    ASSERT_TRUE(WaitForLog("note HLO accepted")) << Log();

    // Bursts, counted rather than timed, until velorsim has finished.
    const uint8_t information[8] = {'S', 'S', 'T', 0, 0, 0, 0, 0};
    int status = 0;
    int bursts = 0;
    bool ended = PumpUntil(
        [&] {
            // At most 2000 bursts of 500 packets are sent, one million in all. After that the
            // lambda only checks for the child's exit.
            for (int i = 0; i < 500 && bursts < 2000; ++i)
                NetSendTo(stranger, information, sizeof information, NetLoopbackAddress(), velorsimPort);
            ++bursts;
            return waitpid(Pid, &status, WNOHANG) == Pid;
        },
        30000);
    // The result is kept in a variable so that the socket is closed before the assertion can leave
    // the test.
    NetClose(stranger);
    ASSERT_TRUE(ended) << Log();
    Pid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_STREQ(App.ChatLine, "last");

    const std::string log = Log();
    const std::vector<std::string> lines = LinesOf(log);
    EXPECT_TRUE(InOrder(lines, {"send MSO text=\"first\"", "send MSO text=\"middle\"", "send MSO text=\"last\"",
                                "note scenario finished", "note stopped: end of scenario"}))
        << log;
    size_t strangerLines = 0;
    size_t notes = 0;
    for (const std::string& line : lines) {
        // The comparison adds 1 for a match and 0 otherwise. On the next line, rfind with position
        // 0 tests whether the line starts with the text.
        strangerLines += line == "recv SST (ignored: not logged in)";
        notes += line.rfind("note ignored ", 0) == 0;
    }
    // The run's length in seconds, from the log's own times.
    const double seconds = std::stod(log.substr(log.rfind('\n', log.size() - 2) + 1));
    EXPECT_GE(notes, 1u) << log;
    // The cast drops the fraction, and the 2 leaves room for partly covered seconds at both ends:
    // a run of 1.5 seconds allows 1 + 2 = 3 notes. The next limit uses the same three seconds,
    // multiplied by the lines allowed in each.
    EXPECT_LE(notes, static_cast<size_t>(seconds) + 2) << log;
    EXPECT_LE(strangerLines, kForeignLinesPerSecond * (static_cast<size_t>(seconds) + 2)) << log;
}

// The operator's word filter against the simulator: a driver who swears
// twice is warned twice, then kicked, and leaves; the warnings the
// simulator shows everyone come back to Tarvik and earn nothing more.
TEST_F(VelorsimProcess, ADriverWhoSwearsTwiceIsKicked) {
    // Both messages below must count: "darn" matches as a word, and "blast*" has to match
    // "BLASTED" whatever its case. They are 0.6 seconds apart, inside the 10 minute window, so the
    // second reaches max = 2 and brings both the (2/2) warning and the kick.
    const std::string rules = "[[filter]]\n"
                              "name = \"language\"\n"
                              "words = [\"darn\", \"blast*\"]\n"
                              "warning = \"{name}, mind your language ({strikes}/{max})\"\n"
                              "max = 2\n"
                              "window = \"10m\"\n"
                              "action = \"/kick {name}\"\n";
    static OperatorRulesReading reading;
    ReadOperatorRules(reinterpret_cast<const uint8_t*>(rules.data()), rules.size(), GetUtcSeconds(), &reading);
    // The rules text must be read without findings; otherwise a missing kick could come from the
    // text and not from the filter.
    ASSERT_EQ(reading.Findings.Count, 0) << reading.Findings.Text[0];
    App.OperatorRules = reading.Values;
    ArmOperatorRules(&App.OperatorRules);

    std::filesystem::path scenario = Write("swear.scn",
                                           "0    state players=2 conns=3 race=race flags=game,multi\n"
                                           "0.2  mss \"Ana\" \"Team Velor\" \"darn this car\"\n"
                                           "0.8  mss \"Ana\" \"Team Velor\" \"BLASTED brakes\"\n");
    Start({"--scenario", scenario.string(), "--exit-at-end", "--linger", "800"});
    SendHello();
    int status = 0;
    ASSERT_TRUE(PumpUntil(
        [&] {
            // PumpUntil only polls the link, so the operator rules have to be run here on each
            // turn for the warnings and the kick to go out.
            RunOperatorRules(GetTick());
            return waitpid(Pid, &status, WNOHANG) == Pid;
        },
        15000))
        << Log();
    Pid = 0;
    ResetOperatorRules();
    const std::string log = Log();
    EXPECT_TRUE(InOrder(LinesOf(log), {
                                          "recv MST text=\"Ana, mind your language (1/2)\"",
                                          "send MSO text=\"Ana, mind your language (1/2)\"",
                                          "recv MST text=\"Ana, mind your language (2/2)\"",
                                          "recv MST text=\"/kick Ana\"",
                                          "note kicked \"Ana\": connection dropped",
                                          "send MSO text=\"Ana was kicked\"",
                                          "send STA players=1 conns=2 finished=0 race=race qual=0 laps=0 "
                                          "track=\"KX1\" flags=game,multi",
                                      }))
        << log;
    // InOrder accepts extra lines, so a third warning would slip past it. Counting the received
    // MST lines shows that there were exactly two; the echoes begin with "send MSO" and are not
    // counted.
    size_t warnings = 0;
    for (size_t at = log.find("recv MST text=\"Ana, mind"); at != std::string::npos;
         at = log.find("recv MST text=\"Ana, mind", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 2u) << log;
    EXPECT_EQ(Report().NumPlayers, 1);
}
