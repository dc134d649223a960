#include <string>

#include "app/main_loop.h"
#include "console/resource_strings.h"
#include "platform/ui_resources.h"
#include "tarvik_version.h"
#include "platform/clock.h"
#include "support/clock_virtual.h"
#include "support/harness.h"

namespace {

class MainLoopTest : public LoopTest {
protected:
    // Ticks, relative to the start, at which pictures were painted.
    std::vector<uint32_t> PaintTimes() const {
        std::vector<uint32_t> times;
        for (uint64_t i = 0; i < HeadlessPictureCount(); ++i)
            if (const HeadlessPicture* p = HeadlessPictureAt(i)) times.push_back(p->Tick - Start);
        return times;
    }
};

}  // namespace

TEST_F(MainLoopTest, StartUpShowsTheWindowThenTheSettingsOutcome) {
    EXPECT_EQ(Run(2500), 0);
    EXPECT_STREQ(App.Title, "Tarvik");
    EXPECT_STREQ(App.ClassName, "TARVIK");
    // The About box's first line is the system's own and stays exactly so;
    // the second names the release the build was made from.
    EXPECT_STREQ(LookupStringResource(IDS_ABOUT_VERSION), "Tarvik Version 1.0");
    EXPECT_EQ(std::string(LookupStringResource(IDS_ABOUT_RELEASE)), std::string("Race control for Velor, release ") + TARVIK_VERSION);
    // The first picture is painted before the settings are read.
    ASSERT_GE(HeadlessPictureCount(), 2u);
    EXPECT_STREQ(HeadlessPictureAt(0)->Picture.Lines[5].Text, "");
    EXPECT_STREQ(LastPicture().Lines[5].Text, "Press H to initialise");
}

TEST_F(MainLoopTest, PeriodicRefreshEveryTwoSeconds) {
    Run(6950);
    // Painted once at start, then at the first cycle after each deadline.
    EXPECT_EQ(PaintTimes(), (std::vector<uint32_t>{0, 2100, 4100, 6100}));
    EXPECT_EQ(App.RefreshCount, 3);
    EXPECT_STREQ(LastPicture().Lines[0].Text, "Orvane for Velor - elapsed time : 3");
}

TEST_F(MainLoopTest, KeepAliveFrom30SecondsThenEveryTwo) {
    Keys(100, "H");  // the keep-alive needs a socket to have any effect
    Run(36000);
    EXPECT_EQ(Relative(SentWithTag("ACK")), (std::vector<uint32_t>{30100, 32100, 34100}));
    for (const SentDatagram& ack : SentWithTag("ACK"))
        EXPECT_EQ(ack.Data, Bytes({'A', 'C', 'K', 0, 0, 0, 0, 0}));
}

TEST_F(MainLoopTest, KeepAliveWithoutLinkHasNoEffect) {
    Run(34000);
    EXPECT_TRUE(Sent.empty());
    EXPECT_STREQ(App.StatusLine, "Press H to initialise");
}

TEST_F(MainLoopTest, TypingHoldsTheRefreshDeadlineAtMostOnePeriodAhead) {
    // Unknown keys before H: each still refreshes the window at once, and
    // moves the deadline on from its previous value, but never past one
    // period after the clock; the count counts every refresh.
    Keys(1000, "xxxxxxxxxx");  // cycles at 1000 .. 1900
    Run(6950);
    std::vector<uint32_t> expected = {0};
    for (uint32_t t = 1100; t <= 2000; t += 100) expected.push_back(t);
    // The last key's refresh at 2000 left the deadline at 4000.
    expected.push_back(4100);
    expected.push_back(6100);
    EXPECT_EQ(PaintTimes(), expected);
    EXPECT_EQ(App.RefreshCount, 12);
}

TEST_F(MainLoopTest, ALongTypedLineDoesNotDelayTheWelcome) {
    // A 32-key chat line, then a driver joins 1.4 s after it was sent: the
    // next periodic refresh sees the rise and the welcome follows 4 s
    // later, as if nothing had been typed.
    WriteRules("Welcome!", "", 0, "", {});
    Connect(100);
    PeerSend(300, MakeState(0, 1));
    Keys(1000, "t" + std::string(31, 'a') + "\r");  // cycles at 1000 .. 4200
    PeerSend(5600, MakeState(1, 2));
    Run(14000);
    // The line leaves with Enter; the first report counted as a rise too
    // (the refresh of the H key saw none yet), welcomed 4 s after the first
    // key's refresh; then the new driver's report, polled at 5700: the
    // deadline, 2 s after the refresh of the last key (4300), brings the
    // refresh at 6400 and the welcome at the first cycle after 10400.
    EXPECT_EQ(ChatTextsSent(), (std::vector<std::string>{std::string(31, 'a'), "Welcome!", "Welcome!"}));
    EXPECT_EQ(Relative(SentWithTag("MST")), (std::vector<uint32_t>{4300, 5200, 10500}));
}

TEST_F(MainLoopTest, AHeldLoopFiresEachPeriodicActionOnceThenKeepsItsPeriod) {
    // A disallowed track is on, so every control tick sends a correction.
    WriteRules("", "", 0, "Not here", {"KX1"});
    Connect(100);
    PeerSend(30500, MakeState(1, 0, "RV9"));  // no connection more: no welcome
    HeadlessScheduleAbout(At(31000), 10000);  // About box open from 31 s to 41 s
    Run(47000);
    EXPECT_EQ(HeadlessAboutBoxesOpened(), 1);
    // The hold ends at 41 s, after the pump of the 31 s cycle. Five
    // keep-alives, two corrections and five refreshes fell due meanwhile:
    // each action fires once in the first cycle after, and its period then
    // runs from there, with no burst to catch up.
    EXPECT_EQ(Relative(SentWithTag("ACK")), (std::vector<uint32_t>{30100, 41100, 43200, 45200}));
    EXPECT_EQ(ChatTextsSent(), (std::vector<std::string>{"Not here", "/track KX1", "/track KX1"}));
    EXPECT_EQ(Relative(SentWithTag("MST")), (std::vector<uint32_t>{30600, 41100, 45200}));
    std::vector<uint32_t> afterHold;
    for (uint32_t t : PaintTimes())
        if (t > 31000) afterHold.push_back(t);
    EXPECT_EQ(afterHold, (std::vector<uint32_t>{41100, 43200, 45200}));
}

TEST_F(MainLoopTest, ExitCodeAndCloseButton) {
    HeadlessScheduleClose(At(500));
    EXPECT_EQ(Run(10000), 0);
    EXPECT_LT(GetTick() - Start, 1000u);
}

TEST_F(MainLoopTest, NoWindowMeansNonZeroExitBeforeSettingsAreRead) {
    HeadlessFailWindowCreation(true);
    EXPECT_NE(WinMain(nullptr, 1), 0);
    EXPECT_STREQ(App.StatusLine, "");
    EXPECT_EQ(App.LinkSettings.ListenPort, 0);
}

TEST_F(MainLoopTest, SettingsFailureShowsAndKeepsTheLoopRunning) {
    // A bad port, an address that is none, a file that cannot be read:
    // shown from the first refresh, and H, S never open a link that could
    // only be dead.
    const std::string peer = std::to_string(NetLocalPort(Peer));
    const std::string listen = std::to_string(ListenPort);
    struct Case {
        std::string Content;  // empty: a folder in the file's place
        const char* Status;
    };
    const Case cases[] = {
        {"Listen port\nnone\n", "Listen port is not valid"},
        {"L\n" + listen + "\nS\n" + peer + "\nH\nlocalhost\nP\npw\n", "Simulator address is not valid"},
        {"L\n" + listen + "\nS\n" + peer + "\nH\n127.0.0.1x\nP\npw\n", "Simulator address is not valid"},
        {"", "Could not load orvane_cfg.txt"},
    };
    for (const Case& c : cases) {
        Restart();
        std::filesystem::remove("orvane_cfg.txt");
        if (c.Content.empty()) {
            std::filesystem::create_directory("orvane_cfg.txt");
        } else {
            WriteFile("orvane_cfg.txt", c.Content);
        }
        Keys(300, "HS");
        EXPECT_EQ(Run(3000), 0);
        EXPECT_EQ(App.LinkStatus, LinkStatus::Failed) << c.Status;
        EXPECT_STREQ(LastPicture().Lines[5].Text, c.Status);
        EXPECT_EQ(App.LinkSocket, kNoSocket) << c.Status;
        EXPECT_TRUE(Sent.empty()) << c.Status;
    }
}

TEST_F(MainLoopTest, BlankAfterTheAddressStillReachesTheSimulator) {
    WriteFile("orvane_cfg.txt", "L\n" + std::to_string(ListenPort) + "\nS\n" + std::to_string(NetLocalPort(Peer)) +
                                    "\nH\n127.0.0.1 \t\nP\n" + kPassword + "\n");
    Connect(100);
    PeerSend(500, MakeChat("heard"));
    Run(1000);
    EXPECT_EQ(App.LinkStatus, LinkStatus::Ready);
    EXPECT_EQ(SentWithTag("HLO").size(), 1u);
    EXPECT_STREQ(App.ChatLine, "heard");
}

TEST_F(MainLoopTest, TimersKeepTheirPeriodAcrossTheTickWrap) {
    Start = 0xFFFFFFFFu - 35000;  // the wrap falls between keep-alives
    VirtualClockSet(Start);
    Keys(100, "H");
    Run(44000);
    EXPECT_EQ(Relative(SentWithTag("ACK")), (std::vector<uint32_t>{30100, 32100, 34100, 36100, 38100, 40100, 42100}));
    std::vector<uint32_t> paints = PaintTimes();
    // After the refresh that the H key brought (200 ms), one every 2 s.
    ASSERT_GE(paints.size(), 4u);
    EXPECT_EQ(paints[1], 200u);
    for (size_t i = 3; i < paints.size(); ++i) EXPECT_EQ(paints[i] - paints[i - 1], 2000u) << i;
}
