// The operator's keys through the real loop: typed characters reach
// OnCharKey from the headless window, and what the simulator receives is
// read from the peer socket.
#include <string>
#include <vector>

#include "console/status_display.h"
#include "support/harness.h"
#include "wire/packets.h"

namespace {

std::string Repeat(char c, size_t count) {
    return std::string(count, c);
}

std::vector<std::string> Tags(const std::vector<SentDatagram>& sent) {
    std::vector<std::string> tags;
    for (const SentDatagram& d : sent) tags.push_back(d.Tag());
    return tags;
}

// Everything but the keep-alive, which needs 30 s and plays no part here.
std::vector<SentDatagram> WithoutKeepAlive(const std::vector<SentDatagram>& sent) {
    std::vector<SentDatagram> kept;
    for (const SentDatagram& d : sent)
        if (d.Tag() != "ACK") kept.push_back(d);
    return kept;
}

class KeysTest : public LoopTest {
protected:
    // Types `keys` one per cycle from 100 ms on and runs a little past them.
    void TypeAndRun(const std::string& keys) {
        Keys(100, keys);
        Run(static_cast<uint32_t>(keys.size()) * 100 + 600);
    }
    std::vector<SentDatagram> Packets() const { return WithoutKeepAlive(Sent); }
};

// --- Before the link is open, and when it failed ------------------------

struct OpenCase {
    const char* Name;
    std::string Keys;
    bool Opens;
};

void PrintTo(const OpenCase& c, std::ostream* out) {
    *out << c.Name;
}

class OpenKeyTest : public KeysTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenKeyTest, OnlyHOpensTheLink) {
    TypeAndRun(GetParam().Keys);
    if (GetParam().Opens) {
        EXPECT_EQ(App.LinkStatus, LinkStatus::Ready);
        EXPECT_STREQ(App.StatusLine, "Press S to connect to Velor");
    } else {
        // Every other key does nothing, not even "Unknown Key".
        EXPECT_EQ(App.LinkStatus, LinkStatus::NotStarted);
        EXPECT_STREQ(App.StatusLine, "Press H to initialise");
        EXPECT_EQ(App.InputMode, InputMode::Idle);
    }
    EXPECT_TRUE(Packets().empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, OpenKeyTest,
                         ::testing::Values(OpenCase{"LowerH", "h", true}, OpenCase{"UpperH", "H", true},
                                           OpenCase{"OtherKeys", "sSiItT/cCx\r\t\x1b", false}),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST_F(KeysTest, FailedLinkIgnoresEveryKeyButStillRefreshes) {
    WriteFile("orvane_cfg.txt", "Listen port\n0\n");
    TypeAndRun("hHsSiIt/x\rc\r");
    EXPECT_EQ(App.LinkStatus, LinkStatus::Failed);
    EXPECT_EQ(App.LinkSocket, kNoSocket);
    EXPECT_EQ(App.InputMode, InputMode::Idle);
    EXPECT_STREQ(App.StatusLine, "Listen port is not valid");
    EXPECT_TRUE(Sent.empty());
    // One refresh in the cycle after each of the twelve keys.
    int refreshed = 0;
    for (uint64_t i = 0; i < HeadlessPictureCount(); ++i) {
        uint32_t t = HeadlessPictureAt(i)->Tick - Start;
        if (t >= 200 && t <= 1300) ++refreshed;
    }
    EXPECT_EQ(refreshed, 12);
}

// --- Command keys -------------------------------------------------------

struct CommandCase {
    const char* Name;
    std::string Keys;  // typed after H
    std::vector<std::string> Tags;
    std::string Status;
    InputMode Mode;
};

void PrintTo(const CommandCase& c, std::ostream* out) {
    *out << c.Name;
}

class CommandKeyTest : public KeysTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandKeyTest, SendsAndReports) {
    const CommandCase& c = GetParam();
    TypeAndRun("H" + c.Keys);
    EXPECT_EQ(Tags(Packets()), c.Tags);
    EXPECT_EQ(std::string(App.StatusLine), c.Status);
    EXPECT_EQ(App.InputMode, c.Mode);
}

const CommandCase kCommandCases[] = {
    {"LowerS", "s", {"HLO", "SST"}, "", InputMode::Idle},
    {"UpperS", "S", {"HLO", "SST"}, "", InputMode::Idle},
    {"LowerI", "i", {"SST"}, "", InputMode::Idle},
    {"UpperI", "I", {"SST"}, "", InputMode::Idle},
    {"UnknownX", "x", {}, "Unknown Key (x)", InputMode::Idle},
    {"UnknownKeepsCase", "X", {}, "Unknown Key (X)", InputMode::Idle},
    {"UnknownEnter", "\r", {}, "Unknown Key (\r)", InputMode::Idle},
    {"SecondH", "H", {}, "Unknown Key (H)", InputMode::Idle},
    {"StatusClearedByNextCommand", "xi", {"SST"}, "", InputMode::Idle},
    {"T", "t", {}, "Type message", InputMode::TypingMessage},
    {"Slash", "/", {}, "Type message", InputMode::TypingMessage},
    {"C", "c", {}, "Press key to send", InputMode::WaitingChar},
    // Characters and Backspace leave the prompt alone.
    {"TypingKeepsPrompt", "tab\b", {}, "Type message", InputMode::TypingMessage},
    {"EscapeEndsUnsent", "tab\x1b", {}, "", InputMode::Idle},
    // In WaitingChar mode S is a keystroke for the simulator, not a greeting.
    {"CThenS", "cS", {"SCH"}, "", InputMode::Idle},
};

INSTANTIATE_TEST_SUITE_P(Keys, CommandKeyTest, ::testing::ValuesIn(kCommandCases),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST_F(KeysTest, SGreetsWithPortAndPasswordThenAsksForState) {
    TypeAndRun("HS");
    std::vector<SentDatagram> sent = Packets();
    ASSERT_EQ(Tags(sent), (std::vector<std::string>{"HLO", "SST"}));
    const Bytes& hello = sent[0].Data;
    ASSERT_EQ(hello.size(), kHelloSize);
    EXPECT_EQ(hello[4] | hello[5] << 8, ListenPort);
    EXPECT_EQ(hello[6], 5);
    EXPECT_EQ(sent[0].Text(8), kPassword);
    // Sent one right after the other, in the same cycle.
    EXPECT_EQ(sent[0].Tick, sent[1].Tick);
    EXPECT_EQ(sent[1].Data, Bytes({'S', 'S', 'T', 0, 0, 0, 0, 0}));
}

// --- The message editor -------------------------------------------------

struct LineCase {
    const char* Name;
    std::string Keys;  // typed after H
    std::string Tag;   // of the one packet sent
    std::string Text;
};

void PrintTo(const LineCase& c, std::ostream* out) {
    *out << c.Name;
}

class LineTest : public KeysTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineTest, SendsTheLineAndEndsIt) {
    const LineCase& c = GetParam();
    TypeAndRun("H" + c.Keys);
    std::vector<SentDatagram> sent = Packets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Tag(), c.Tag);
    if (c.Tag == "MST") {
        ASSERT_EQ(sent[0].Data.size(), kChatSendSize);
        EXPECT_EQ(sent[0].Text(4), c.Text);
    } else {
        ASSERT_EQ(sent[0].Data.size(), kConnMessageSize);
        EXPECT_EQ(sent[0].Data[4], 1) << "Tab always addresses connection 1";
        EXPECT_EQ(sent[0].Text(8), c.Text);
    }
    EXPECT_EQ(App.InputMode, InputMode::Idle);
    EXPECT_EQ(App.MessageLength, 0);
    EXPECT_STREQ(App.StatusLine, "");
}

const LineCase kLineCases[] = {
    {"EmptyEnter", "t\r", "MST", ""},
    {"SlashEnd", "/end\r", "MST", "/end"},
    {"Backspace", "tab\bc\r", "MST", "ac"},
    {"BackspaceOnEmptyLine", "t\b\bx\r", "MST", "x"},
    {"BackspaceRemovesTheSlash", "/\bx\r", "MST", "x"},
    {"ControlKeysIgnored", "t\x01" "a\n\x1f\x7fz\r", "MST", "a\x7fz"},
    {"EightBitKeysKept", "t\xe9\x80\r", "MST", "\xe9\x80"},
    {"UpToSixtyThree", "t" + Repeat('a', 70) + "\r", "MST", Repeat('a', 63)},
    {"FullThenBackspace", "t" + Repeat('a', 63) + "b\bc\r", "MST", Repeat('a', 62) + "c"},
    {"TabToConnectionOne", "thi\t", "MTC", "hi"},
    {"TabWithSlashCommand", "/kick 3\t", "MTC", "/kick 3"},
    {"TabOnEmptyLine", "t\t", "MTC", ""},
};

INSTANTIATE_TEST_SUITE_P(Keys, LineTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& test) { return std::string(test.param.Name); });

// --- One keystroke for the simulator ------------------------------------

struct ModifierCase {
    const char* Name;
    bool Shift;
    bool Ctrl;
    uint8_t Expected;
};

void PrintTo(const ModifierCase& c, std::ostream* out) {
    *out << c.Name;
}

class WaitingCharTest : public KeysTest, public ::testing::WithParamInterface<ModifierCase> {};

TEST_P(WaitingCharTest, EnterGoesOutAsSchWithTheModifiers) {
    const ModifierCase& c = GetParam();
    HeadlessScheduleModifiers(At(0), c.Shift, c.Ctrl);
    // C, then Enter as the keystroke, then Enter again in Idle mode.
    TypeAndRun("Hc\r\r");
    std::vector<SentDatagram> sent = Packets();
    ASSERT_EQ(Tags(sent), (std::vector<std::string>{"SCH"}));
    EXPECT_EQ(sent[0].Data, Bytes({'S', 'C', 'H', 0, 13, c.Expected, 0, 0}));
    // The Enter ended no line: the next one is a command key again.
    EXPECT_STREQ(App.StatusLine, "Unknown Key (\r)");
    EXPECT_EQ(App.InputMode, InputMode::Idle);
}

INSTANTIATE_TEST_SUITE_P(Keys, WaitingCharTest,
                         ::testing::Values(ModifierCase{"None", false, false, 0},
                                           ModifierCase{"Shift", true, false, 1},
                                           ModifierCase{"Ctrl", false, true, 2},
                                           ModifierCase{"ShiftCtrl", true, true, 3}),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST_F(KeysTest, ModifiersAreReadWhenTheCharacterIsHandled) {
    // Shift goes down after C and before the key, and is up again after it.
    HeadlessScheduleModifiers(At(250), true, false);
    HeadlessScheduleModifiers(At(350), false, false);
    Keys(100, "Hc");
    Key(300, 'a');
    Key(400, 'c');
    Key(500, 'b');
    Run(1000);
    std::vector<SentDatagram> sent = Packets();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Data, Bytes({'S', 'C', 'H', 0, 'a', 1, 0, 0}));
    EXPECT_EQ(sent[1].Data, Bytes({'S', 'C', 'H', 0, 'b', 0, 0, 0}));
    EXPECT_STREQ(App.StatusLine, "");
}

// --- Up and Down recall the lines sent before ---------------------------

// Each step: keys typed one per cycle from `At`, or an arrow at `At`.
struct RecallStep {
    uint32_t At;
    std::string Keys;
    int Arrow;  // +1 Up (older), -1 Down, 0 none
};

struct RecallCase {
    const char* Name;
    std::vector<RecallStep> Steps;
    std::vector<std::string> Sent;  // the texts of "MST" and "MTC", in order
    std::string Line;               // MessageLine at the end
};

void PrintTo(const RecallCase& c, std::ostream* out) {
    *out << c.Name;
}

class RecallTest : public KeysTest, public ::testing::WithParamInterface<RecallCase> {};

TEST_P(RecallTest, ArrowsRecallTheLinesSent) {
    const RecallCase& c = GetParam();
    Keys(100, "H");
    for (const RecallStep& step : c.Steps) {
        if (step.Arrow != 0) HeadlessScheduleRecall(At(step.At), step.Arrow > 0);
        Keys(step.At, step.Keys);
    }
    Run(5000);
    std::vector<std::string> sent;
    for (const SentDatagram& d : Packets()) {
        if (d.Tag() == "MST") sent.push_back(d.Text(4));
        if (d.Tag() == "MTC") sent.push_back(d.Text(8));
    }
    EXPECT_EQ(sent, c.Sent);
    EXPECT_EQ(std::string(App.MessageLine), c.Line);
    // In the editor the length follows the line recalled (in Idle mode the
    // line holds the key help, and the length stays 0).
    if (App.InputMode == InputMode::TypingMessage) {
        EXPECT_EQ(App.MessageLength, static_cast<int32_t>(c.Line.size()));
    }
}

const RecallCase kRecallCases[] = {
    {"UpResendsTheLastLine", {{200, "tab\r", 0}, {800, "t", 0}, {1000, "", +1}, {1100, "\r", 0}}, {"ab", "ab"}, kKeyHelp},
    {"UpTwiceAndEdit",
     {{200, "tone\r", 0}, {800, "/two\r", 0}, {1400, "t", 0}, {1600, "", +1}, {1700, "", +1}, {1800, "\bx\r", 0}},
     {"one", "/two", "onx"},
     kKeyHelp},
    {"TabLinesToo", {{200, "thi\t", 0}, {800, "t", 0}, {1000, "", +1}, {1100, "\r", 0}}, {"hi", "hi"}, kKeyHelp},
    // Past the oldest line Up does nothing; Down comes back to what was
    // being typed.
    {"DownBackToTheDraft",
     {{200, "tab\r", 0}, {800, "tcd", 0}, {1200, "", +1}, {1300, "", +1}, {1400, "", -1}, {1500, "", -1}},
     {"ab"},
     "cd"},
    {"NothingSentYet", {{200, "tx", 0}, {500, "", +1}}, {}, "x"},
    // Outside the editor the arrows do nothing.
    {"IdleIgnoresArrows", {{200, "tab\r", 0}, {800, "", +1}}, {"ab"}, kKeyHelp},
};

INSTANTIATE_TEST_SUITE_P(Keys, RecallTest, ::testing::ValuesIn(kRecallCases),
                         [](const auto& test) { return std::string(test.param.Name); });

}  // namespace
