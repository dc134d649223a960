#include "core/main_loop.h"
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

TEST_F(MainLoopTest, TypingInTenCyclesPushesThePeriodicRefreshBack) {
    // Unknown keys before H: each still refreshes the window at once.
    Keys(1000, "xxxxxxxxxx");  // cycles at 1000 .. 1900
    Run(25000);
    std::vector<uint32_t> times = PaintTimes();
    // Refreshed in the ten cycles after each key, then not until the
    // deadline, now 2 s + 10 x 2 s from the start, has passed.
    std::vector<uint32_t> expected = {0};
    for (uint32_t t = 1100; t <= 2000; t += 100) expected.push_back(t);
    expected.push_back(22100);
    expected.push_back(24100);
    EXPECT_EQ(times, expected);
}

TEST_F(MainLoopTest, ModalHoldDelaysTimersThenTheyCatchUp) {
    Keys(100, "H");
    HeadlessScheduleAbout(At(31000), 10000);  // About box open from 31 s to 41 s
    Run(44000);
    EXPECT_EQ(HeadlessAboutBoxesOpened(), 1);
    std::vector<uint32_t> acks = Relative(SentWithTag("ACK"));
    // 30.1 s before the hold; the hold ends at 41 s after the pump of the
    // 31 s cycle; overdue keep-alives (32.1, 34.1, 36.1, 38.1, 40.1) then
    // follow in consecutive cycles until the deadline is ahead of the clock.
    EXPECT_EQ(acks, (std::vector<uint32_t>{30100, 41100, 41200, 41300, 41400, 41500, 42100}));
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
    WriteFile("orvane_cfg.txt", "Listen port\nnone\n");
    Keys(300, "HS");
    EXPECT_EQ(Run(3000), 0);
    EXPECT_EQ(App.LinkStatus, LinkStatus::Failed);
    EXPECT_STREQ(LastPicture().Lines[5].Text, "Listen port is not valid");
    EXPECT_EQ(App.LinkSocket, kNoSocket);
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
