// How many cycles pass between a disallowed track report arriving and the
// reject text leaving. Both happen in one cycle however busy it is: the
// report is taken by PollLink, and CheckTrack sends at once.
#include "support/harness.h"
#include "wire/packets.h"

namespace {

constexpr uint32_t kCycleMs = 100;

class RejectLatencyTest : public LoopTest {};

}  // namespace

TEST_F(RejectLatencyTest, RejectLeavesInTheCycleTheReportArrives) {
    struct Case {
        const char* Name;
        int AllowedReportsBefore;  // in the same burst, ahead of it
        bool ChatAndKeys;          // chat, a vote and typed keys in the same cycle
        uint32_t AboutHoldMs;      // the loop held while the report waits
    };
    const Case cases[] = {
        {"alone", 0, false, 0},
        {"behind a burst of 100 reports", 100, false, 0},
        {"with chat, a vote and keys in the same cycle", 20, true, 0},
        {"waiting while the About box holds the loop", 0, false, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Restart();
        std::vector<std::string> tracks;
        for (int i = 0; i < 24; ++i) tracks.push_back("KX" + std::to_string(i));
        WriteRules("Welcome!", "Too early", 20, "Wrong track", tracks);
        Connect(100);
        const uint32_t sendAt = 5000;
        if (c.AboutHoldMs != 0) HeadlessScheduleAbout(At(sendAt), c.AboutHoldMs);
        for (int i = 0; i < c.AllowedReportsBefore; ++i) PeerSend(sendAt, MakeState(1, 1, "KX23"));
        if (c.ChatAndKeys) {
            PeerSend(sendAt, MakeChat("hello"));
            PeerSend(sendAt, MakePacket("RST", kRaceStartSize));
            PeerSend(sendAt, MakeVote(3));
            Keys(sendAt, "T");
        }
        PeerSend(sendAt, MakeState(1, 1, "TZ1"));
        Run(sendAt + c.AboutHoldMs + 1000);

        // The cycle after the send takes the report: at once, or when the
        // held loop runs again.
        const uint32_t arrival = At(sendAt) + c.AboutHoldMs + kCycleMs;
        std::vector<SentDatagram> rejects;
        for (const SentDatagram& d : SentWithTag("MST"))
            if (d.Text(4) == "Wrong track") rejects.push_back(d);
        ASSERT_EQ(rejects.size(), 1u);
        EXPECT_EQ(static_cast<int32_t>(rejects[0].Tick - arrival) / static_cast<int32_t>(kCycleMs), 0)
            << "cycles from arrival to reject";
        EXPECT_EQ(rejects[0].Tick, arrival);
    }
}
