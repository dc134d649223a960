#include "support/clock_virtual.h"
#include "support/harness.h"
#include "wire/packets.h"

namespace {

class WelcomeTest : public LoopTest {
protected:
    void SetUp() override {
        LoopTest::SetUp();
        WriteRules("Welcome!", "Too early", 20, "Wrong track", {});
        // Open the link, and have the first report (one connection) land
        // before the refresh that the H key brings, so that the count
        // starts at 1 as on a server that has been running.
        Key(100, 'H');
        PeerSend(100, MakeState(2, 1));
    }
    // Relative ticks at which a welcome left.
    std::vector<uint32_t> Welcomes() const {
        std::vector<uint32_t> times;
        for (const SentDatagram& d : SentWithTag("MST")) {
            EXPECT_EQ(d.Text(4), "Welcome!");
            times.push_back(d.Tick - Start);
        }
        return times;
    }
};

}  // namespace

// Refreshes run at 200 (the H key), then every 2 s from 2300.
TEST_F(WelcomeTest, OneRiseOneWelcomeFourSecondsAfterTheRefreshThatSawIt) {
    PeerSend(1000, MakeState(2, 2));
    Run(20000);
    EXPECT_EQ(Welcomes(), (std::vector<uint32_t>{6400}));
}

TEST_F(WelcomeTest, FallAndRiseAgainWelcomesAgain) {
    PeerSend(1000, MakeState(2, 2));   // seen at 2300: welcome at 6400
    PeerSend(9000, MakeState(2, 1));   // seen at 10300
    PeerSend(11000, MakeState(2, 2));  // seen at 12300: welcome at 16400
    Run(20000);
    EXPECT_EQ(Welcomes(), (std::vector<uint32_t>{6400, 16400}));
}

TEST_F(WelcomeTest, LaterRiseMovesThePendingWelcome) {
    PeerSend(1000, MakeState(2, 2));  // seen at 2300
    PeerSend(5000, MakeState(2, 3));  // seen at 6300: the deadline moves
    Run(20000);
    EXPECT_EQ(Welcomes(), (std::vector<uint32_t>{10400}));
}

TEST_F(WelcomeTest, RefreshBeforeAnyReportCountsZeroConnections) {
    Restart();
    WriteRules("Welcome!", "Too early", 20, "Wrong track", {});
    Key(100, 'H');                    // refresh at 200 reads a count of 0
    PeerSend(1000, MakeState(2, 1));  // seen at 2300: one connection is a rise
    Run(10000);
    EXPECT_EQ(Welcomes(), (std::vector<uint32_t>{6400}));
}

TEST_F(WelcomeTest, WelcomeDeadlineLandingOnZeroStillFires) {
    Restart();
    // Start so that the refresh at 2300 computes a deadline of exactly 0.
    Start = 0u - 6300u;
    VirtualClockSet(Start);
    WriteRules("Welcome!", "Too early", 20, "Wrong track", {});
    Key(100, 'H');
    PeerSend(100, MakeState(2, 1));
    PeerSend(1000, MakeState(2, 2));
    Run(12000);
    EXPECT_EQ(Welcomes(), (std::vector<uint32_t>{6400}));
}

namespace {

class VoteGuardTest : public LoopTest {
protected:
    void Scenario(int windowSeconds) {
        WriteRules("", "Too early", windowSeconds, "", {});
        Key(100, 'H');
        PeerSend(100, MakeState(4, 1));
    }
    // (connection, text) of each "MTC", and how many "VTC" left.
    std::vector<std::pair<int, std::string>> Replies() const {
        std::vector<std::pair<int, std::string>> out;
        for (const SentDatagram& d : SentWithTag("MTC")) out.emplace_back(d.Data[4], d.Text(8));
        return out;
    }
    size_t Cancels() const { return SentWithTag("VTC").size(); }
};

}  // namespace

TEST_F(VoteGuardTest, EarlyVoteIsAnsweredPrivatelyThenCancelled) {
    Scenario(20);
    PeerSend(1000, MakePacket("RST", kRaceStartSize));
    PeerSend(6000, MakeVote(3));  // 5 s after the race start
    Run(8000);
    ASSERT_EQ(Sent.size(), 2u);
    EXPECT_EQ(Sent[0].Tag(), "MTC");
    EXPECT_EQ(Sent[0].Data[4], 3);
    EXPECT_EQ(Sent[0].Text(8), "Too early");
    EXPECT_EQ(Sent[1].Data, Bytes({'V', 'T', 'C', 0, 0, 0, 0, 0}));
}

TEST_F(VoteGuardTest, VotesTheGuardLeavesAlone) {
    struct Case {
        const char* Name;
        int Window;
        std::vector<std::pair<uint32_t, Bytes>> Packets;  // after the race start at 1000
        size_t Expected;
    };
    const Bytes race = MakePacket("RST", kRaceStartSize);
    const Bytes result = MakePacket("RES", kResultSize);
    const Case cases[] = {
        {"a result has arrived", 20, {{1000, race}, {3000, result}, {6000, MakeVote(3)}}, 0},
        {"connection 0", 20, {{1000, race}, {6000, MakeVote(0)}}, 0},
        {"one player", 20, {{1000, race}, {2000, MakeState(1, 1)}, {6000, MakeVote(3)}}, 0},
        {"exactly the window after the start", 20, {{1000, race}, {21000, MakeVote(3)}}, 0},
        {"just inside the window", 20, {{1000, race}, {20900, MakeVote(3)}}, 1},
        {"window of 0 seconds", 0, {{1000, race}, {1000, MakeVote(3)}}, 0},
        {"window of -1 reads as 49.7 days", -1, {{1000, race}, {600000, MakeVote(3)}}, 1},
        {"a new race start opens the guard again", 20, {{1000, race}, {2000, result}, {3000, race}, {6000, MakeVote(3)}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Restart();
        Scenario(c.Window);
        for (const auto& [ms, packet] : c.Packets) PeerSend(ms, packet);
        Run(c.Packets.back().first + 500);
        EXPECT_EQ(Replies().size(), c.Expected);
        EXPECT_EQ(Cancels(), c.Expected);
    }
}

TEST_F(VoteGuardTest, BeforeAnyRaceStartTheElapsedTimeIsTheTickItself) {
    // Five seconds after the machine started: within a 20-second window.
    Restart();
    Start = 4000;
    VirtualClockSet(Start);
    Scenario(20);
    PeerSend(1000, MakeVote(2));
    Run(2000);
    EXPECT_EQ(Replies(), (std::vector<std::pair<int, std::string>>{{2, "Too early"}}));

    // Hours after it started: long past the window.
    Restart();
    Scenario(20);
    PeerSend(1000, MakeVote(2));
    Run(2000);
    EXPECT_TRUE(Replies().empty());
}
