#include <gtest/gtest.h>

#include <cstring>

#include "core/app_state.h"
#include "wire/packets.h"

TEST(AppState, FreshStateHoldsTheStartValues) {
    App.LinkSocket = 7;
    App.LastConnCount = 9;
    App.StatusLine[0] = 'x';
    App.GameStateImage[kNumConnsOffset] = 3;
    ResetAppState();

    EXPECT_EQ(App.LinkSocket, kNoSocket);
    EXPECT_EQ(App.LinkStatus, LinkStatus::NotStarted);
    EXPECT_EQ(App.InputMode, InputMode::Idle);
    EXPECT_EQ(App.LastConnCount, 1);
    EXPECT_EQ(App.WelcomeDeadline, 0u);
    EXPECT_EQ(App.RaceStartTick, 0u);
    for (const char* text : {App.StatusLine, App.ChatLine, App.MessageLine, App.Title, App.ClassName,
                             App.LinkSettings.HostAddress, App.LinkSettings.AdminPassword,
                             App.RaceRules.WelcomeText, App.EmptyText})
        EXPECT_STREQ(text, "");

    StateReport report = ReadStateReport(App.GameStateImage);
    EXPECT_EQ(report.NumPlayers + report.NumConns + report.NumFinished + report.RaceState + report.StateFlags, 0);
    EXPECT_STREQ(report.Track, "");
}
