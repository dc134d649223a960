/*
 * Checks how the program reacts when the simulator reports a track the rules do not allow: a
 * reject text once, then a correcting command on the control ticks until an allowed or empty track
 * comes in. The tests write a rules file, connect, queue reports at given ticks and run the loop,
 * then compare the chat packets sent. A report at 1000 is handled in the cycle at 1100, and the
 * control ticks fall at 4100, 8100 and so on, so report times and run lengths matter.
 */
#include "rules/track_rules.h"
#include "support/harness.h"
#include "wire/packets.h"

namespace {

// Reports carry no connections, so no welcome mixes into the chat sent.
class TrackRulesTest : public LoopTest {
protected:
    void Rules(const std::vector<std::string>& tracks) { WriteRules("Welcome!", "Too early", 20, "Wrong track", tracks); }
    // "MST" texts with the relative tick at which each left.
    std::vector<std::pair<uint32_t, std::string>> Chat() const {
        std::vector<std::pair<uint32_t, std::string>> out;
        // The text starts after the tag and its 0 byte, four bytes in.
        for (const SentDatagram& d : SentWithTag("MST")) out.emplace_back(d.Tick - Start, d.Text(4));
        return out;
    }
    using Timeline = std::vector<std::pair<uint32_t, std::string>>;
};

}  // namespace

TEST_F(TrackRulesTest, DisallowedTrackIsAnnouncedOnceThenCorrectedEveryControlTick) {
    Rules({"KX1", "MR2"});
    Connect(100);
    PeerSend(1000, MakeState(2, 0, "TZ1"));
    PeerSend(2000, MakeState(2, 0, "TZ1"));
    PeerSend(3000, MakeState(2, 0, "TZ1"));
    Run(12050);
    // The reject text leaves in the cycle the report arrives, once for the
    // three reports; the control ticks (every 4 s) then pick KX1, whose
    // first two letters match none better than row 0.
    EXPECT_EQ(Chat(), (Timeline{{1100, "Wrong track"}, {4100, "/track KX1"}, {8100, "/track KX1"}, {12100, "/track KX1"}}));
}

TEST_F(TrackRulesTest, CorrectionCommandDependsOnTheFlagsAndTheReportedCode) {
    struct Case {
        const char* Name;
        std::vector<std::string> Rows;
        const char* Track;
        uint16_t Flags;
        std::vector<std::string> Expected;
    };
    // The row pick compares the first two letters, with the rows' letters raised to upper case but
    // the report's left alone: "KX2" finds "kx1", while "kx2" finds nothing and falls back to row
    // 0. Both letters must match, so a one-letter row or code does not win.
    const Case cases[] = {
        {"first two letters pick the row", {"KX1", "MR2"}, "MR1", 0, {"Wrong track", "/track MR2"}},
        {"running game is ended", {"KX1", "MR2"}, "MR1", kFlagGame, {"Wrong track", "/end"}},
        {"front end: announced, never corrected", {"KX1"}, "TZ1", kFlagFrontEnd | kFlagGame, {"Wrong track"}},
        {"lower-case row allows the code", {"kx1"}, "KX1", 0, {}},
        {"lower-case row is picked for a longer match", {"MR2", "kx1"}, "KX2", 0, {"Wrong track", "/track kx1"}},
        {"lower-case report matches no row: row 0", {"MR2", "KX1"}, "kx2", 0, {"Wrong track", "/track MR2"}},
        {"one-letter row is not picked for a longer code", {"MR2", "K", "KX"}, "KX9", 0, {"Wrong track", "/track KX"}},
        {"one-letter code does not pick a longer row", {"MR2", "KX1"}, "K", 0, {"Wrong track", "/track MR2"}},
        {"letters above 127 keep their case", {"MR2", "\xe9X1"}, "\xc9X1", 0, {"Wrong track", "/track MR2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Restart();
        Rules(c.Rows);
        Connect(100);
        PeerSend(1000, MakeState(2, 0, c.Track, c.Flags));
        // Long enough for one control tick, at 4100, so a row gets at most one correction.
        Run(4500);
        std::vector<std::string> texts = ChatTextsSent();
        EXPECT_EQ(texts, c.Expected);
    }
}

TEST_F(TrackRulesTest, AllowedOrEmptyTrackEndsTheCorrections) {
    Rules({"KX1"});
    Connect(100);
    PeerSend(1000, MakeState(2, 0, "TZ1"));
    PeerSend(5000, MakeState(2, 0, ""));     // an empty track clears it
    PeerSend(6000, MakeState(2, 0, "TZ2"));  // a new stretch: announced again
    PeerSend(7000, MakeState(2, 0, "kx1"));  // allowed, case ignored
    // Past the control ticks at 8100, 12100 and 16100, which must send nothing now.
    Run(17000);
    EXPECT_EQ(Chat(), (Timeline{{1100, "Wrong track"}, {4100, "/track KX1"}, {6100, "Wrong track"}}));
    EXPECT_FALSE(App.WrongTrack);
}

TEST_F(TrackRulesTest, WithoutAllowedTracksNothingIsEverRefused) {
    std::filesystem::remove("Setup.txt");
    Connect(100);
    // The game flag would bring an "/end" if the track were refused.
    PeerSend(1000, MakeState(2, 0, "TZ1", kFlagGame));
    Run(9000);
    EXPECT_TRUE(ChatTextsSent().empty());
    EXPECT_FALSE(App.WrongTrack);

    ResetAppState();
    App.RaceRules.TrackCount = 0;
    EXPECT_TRUE(IsTrackAllowed("ANY"));
}

TEST_F(TrackRulesTest, EmptyRejectTextIsStillSent) {
    WriteRules("", "", 0, "", {"KX1"});
    Connect(100);
    PeerSend(1000, MakeState(2, 0, "TZ1"));
    // Ends before the first control tick, so the reject text stands alone.
    Run(2000);
    EXPECT_EQ(ChatTextsSent(), (std::vector<std::string>{""}));
}
