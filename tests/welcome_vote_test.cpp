#include <optional>

#include "support/clock_virtual.h"
#include "support/harness.h"
#include "wire/packets.h"

namespace {

class RulesTest : public LoopTest {
protected:
    // A fresh run for the next case of a table, from the tick given if any.
    void RestartFrom(std::optional<uint32_t> firstTick) {
        Restart();
        if (!firstTick) return;
        Start = *firstTick;
        VirtualClockSet(Start);
    }
};

class WelcomeTest : public RulesTest {
protected:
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

// Refreshes run at 200 (the H key), then every 2 s from 2300; a rise in the
// connections a refresh sees is welcomed 4 s after that refresh.
TEST_F(WelcomeTest, RisesSeenByTheRefreshes) {
    struct Case {
        const char* Name;
        std::optional<uint32_t> FirstTick;  // the tick the run starts at, when chosen
        // A first report (one connection) that lands before the refresh the
        // H key brings, so that the count starts at 1 as on a server that
        // has been running.
        bool ReportBeforeH;
        std::vector<std::pair<uint32_t, uint8_t>> Reports;  // (ms, connections)
        uint32_t RunMs;
        std::vector<uint32_t> Expected;
    };
    const Case cases[] = {
        {"one rise, one welcome", {}, true, {{1000, 2}}, 20000, {6400}},
        {"a fall and a rise again welcome again", {}, true,
         {{1000, 2}, {9000, 1}, {11000, 2}},  // seen at 2300, 10300 and 12300
         20000, {6400, 16400}},
        {"a later rise moves the pending welcome", {}, true,
         {{1000, 2}, {5000, 3}},  // seen at 2300, then at 6300
         20000, {10400}},
        {"a refresh before any report counts zero connections, so one is a rise", {}, false, {{1000, 1}}, 10000,
         {6400}},
        // The refresh at 2300 computes a deadline of exactly 0.
        {"a deadline landing on tick 0 still fires", 0u - 6300u, true, {{1000, 2}}, 12000, {6400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RestartFrom(c.FirstTick);
        WriteRules("Welcome!", "Too early", 20, "Wrong track", {});
        Key(100, 'H');
        if (c.ReportBeforeH) PeerSend(100, MakeState(2, 1));
        for (const auto& [ms, conns] : c.Reports) PeerSend(ms, MakeState(2, conns));
        Run(c.RunMs);
        EXPECT_EQ(Welcomes(), c.Expected);
    }
}

namespace {

class VoteGuardTest : public RulesTest {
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

TEST_F(VoteGuardTest, WhichVotesTheGuardAnswers) {
    struct Case {
        const char* Name;
        int Window;
        std::vector<std::pair<uint32_t, Bytes>> Packets;
        size_t Expected;                    // votes answered and cancelled
        std::optional<uint32_t> FirstTick;  // the tick the run starts at, when chosen
    };
    const Bytes race = MakePacket("RST", kRaceStartSize);
    const Bytes result = MakePacket("RES", kResultSize);
    const Case cases[] = {
        {"a result has arrived", 20, {{1000, race}, {3000, result}, {6000, MakeVote(3)}}, 0, {}},
        {"connection 0", 20, {{1000, race}, {6000, MakeVote(0)}}, 0, {}},
        {"one player", 20, {{1000, race}, {2000, MakeState(1, 1)}, {6000, MakeVote(3)}}, 0, {}},
        {"exactly the window after the start", 20, {{1000, race}, {21000, MakeVote(3)}}, 0, {}},
        {"just inside the window", 20, {{1000, race}, {20900, MakeVote(3)}}, 1, {}},
        {"window of 0 seconds", 0, {{1000, race}, {1000, MakeVote(3)}}, 0, {}},
        {"window of -1 reads as 49.7 days", -1, {{1000, race}, {600000, MakeVote(3)}}, 1, {}},
        {"a new race start opens the guard again", 20, {{1000, race}, {2000, result}, {3000, race}, {6000, MakeVote(3)}}, 1, {}},
        // Before any race start the elapsed time is the tick itself.
        {"no race start, 5 s after the machine started", 20, {{1000, MakeVote(3)}}, 1, 4000},
        {"no race start, hours after the machine started", 20, {{1000, MakeVote(3)}}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RestartFrom(c.FirstTick);
        Scenario(c.Window);
        for (const auto& [ms, packet] : c.Packets) PeerSend(ms, packet);
        Run(c.Packets.back().first + 500);
        EXPECT_EQ(Replies(), (std::vector<std::pair<int, std::string>>(c.Expected, {3, "Too early"})));
        EXPECT_EQ(Cancels(), c.Expected);
    }
}
