// The status line's texts by their ids: each text as the window has
// always shown it, and the one value a few of them carry, put in as a
// value and never read as part of the text.
#include <gtest/gtest.h>

#include <string>

#include "core/app_state.h"
#include "core/status_texts.h"

namespace {

TEST(StatusTexts, FillsAreValuesNeverFormats) {
    const struct {
        StatusId Id;
        uint8_t Key;
        const char* Received;
        const char* Line;
    } cases[] = {
        {StatusId::PressS, 0, "", "Press S to connect to Velor"},
        {StatusId::UnknownKey, 'x', "", "Unknown Key (x)"},
        {StatusId::UnknownKey, '%', "", "Unknown Key (%)"},
        {StatusId::MultiHost, 0, "Night", "HOST : Night"},
        {StatusId::MultiGuest, 0, "", "GUEST : "},
        // Received text that looks like a format stays as it came.
        {StatusId::MultiGuest, 0, "%s%n%c", "GUEST : %s%n%c"},
        // A text without a place for them ignores the values.
        {StatusId::InvalidSta, 'x', "Night", "INVALID STA"},
        {StatusId::None, 'x', "Night", ""},
    };
    for (const auto& c : cases) {
        char line[64];
        FormatStatusText(line, sizeof line, c.Id, c.Key, c.Received);
        EXPECT_STREQ(line, c.Line);
    }
    char cut[10];
    FormatStatusText(cut, sizeof cut, StatusId::MultiHost, 0, "a very long name indeed");
    EXPECT_STREQ(cut, "HOST : a ");
}

// The severity and origin a listener reads instead of the words.
TEST(StatusTexts, EachSaysHowMuchItMattersAndWhereItCameFrom) {
    const struct {
        StatusId Id;
        Severity Level;
        bool Prompt;
        bool Received;
    } cases[] = {
        {StatusId::PressH, Severity::Info, true, false},
        {StatusId::TypeMessage, Severity::Info, true, false},
        {StatusId::UnknownKey, Severity::Notice, false, false},
        {StatusId::AddressInvalid, Severity::Error, false, false},
        {StatusId::BindFailed, Severity::Error, false, false},
        {StatusId::InvalidPacket, Severity::Warning, false, false},
        {StatusId::CorruptedMss, Severity::Warning, false, false},
        {StatusId::MultiHost, Severity::Info, false, true},
        {StatusId::MultiEnd, Severity::Info, false, false},
    };
    for (const auto& c : cases) {
        const StatusText& text = StatusTextOf(c.Id);
        EXPECT_EQ(text.Id, c.Id) << text.Text;
        EXPECT_EQ(text.Severity, c.Level) << text.Text;
        EXPECT_EQ(text.Prompt, c.Prompt) << text.Text;
        EXPECT_EQ(text.Fill == StatusFill::Received, c.Received) << text.Text;
    }
}

// The line keeps the id of what it says.
TEST(StatusTexts, TheLineKeepsItsId) {
    ResetAppState();
    SetReceivedStatusLine(StatusId::MultiHost, "Night");
    EXPECT_STREQ(App.StatusLine, "HOST : Night");
    EXPECT_EQ(App.StatusId, StatusId::MultiHost);
    SetStatusLine(StatusId::UnknownKey, 'q');
    EXPECT_STREQ(App.StatusLine, "Unknown Key (q)");
    EXPECT_EQ(App.StatusId, StatusId::UnknownKey);
    ClearStatusLine();
    EXPECT_STREQ(App.StatusLine, "");
    EXPECT_EQ(App.StatusId, StatusId::None);
}

}  // namespace
