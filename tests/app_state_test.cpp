/*
 * Dirties the global App, resets it and checks the values a fresh program starts from. The state
 * is shared by whatever runs in this process, so the test relies on ResetAppState rather than on a
 * newly built object.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/app_state.h"
#include "wire/packets.h"

TEST(AppState, FreshStateHoldsTheStartValues) {
    // Each value set here differs from the start value checked below, so an assignment missing
    // from the reset shows up.
    App.LinkSocket = 7;
    App.LastConnCount = 9;
    App.StatusLine[0] = 'x';
    App.WrongTrack = true;
    App.ResultCount = 4;
    App.RaceStartTick = 77;
    App.HeardFromHost = true;
    App.Announced = true;
    for (uint8_t& byte : App.GameStateImage) byte = 0xA5;
    ResetAppState();

    EXPECT_EQ(App.LinkSocket, kNoSocket);
    EXPECT_EQ(App.LinkStatus, LinkStatus::NotStarted);
    EXPECT_EQ(App.InputMode, InputMode::Idle);
    // The connection count starts at 1, unlike the other counts here, which start at 0.
    EXPECT_EQ(App.LastConnCount, 1);
    EXPECT_EQ(App.WelcomeDeadline, 0u);
    EXPECT_EQ(App.RaceStartTick, 0u);
    EXPECT_FALSE(App.WrongTrack);
    EXPECT_EQ(App.ResultCount, 0);
    EXPECT_FALSE(App.HeardFromHost);
    EXPECT_FALSE(App.Announced);
    for (const char* text : {App.StatusLine, App.ChatLine, App.MessageLine, App.Title, App.ClassName,
                             App.LinkSettings.HostAddress, App.LinkSettings.AdminPassword,
                             App.RaceRules.WelcomeText, App.EmptyText})
        EXPECT_STREQ(text, "");

    // No report yet: every field of the image reads as nothing.
    const StateReport report = ReadStateReport(App.GameStateImage);
    const struct {
        const char* Field;
        int Value;
    } fields[] = {{"NumPlayers", report.NumPlayers}, {"NumConns", report.NumConns},
                  {"NumFinished", report.NumFinished}, {"RaceState", report.RaceState},
                  {"Qual", report.Qual},             {"Laps", report.Laps},
                  {"StateFlags", report.StateFlags}};
    for (const auto& field : fields) EXPECT_EQ(field.Value, 0) << field.Field;
    EXPECT_STREQ(report.Track, "");
    // The decoded fields skip some bytes, such as 18 and 19 between Laps and Track, so the raw
    // image is checked as well.
    for (size_t i = 0; i < kStateSize; ++i) EXPECT_EQ(App.GameStateImage[i], 0) << "byte " << i << " of the image";
}
