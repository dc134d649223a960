// The seven lines of the window, as painted through the real loop from
// the state reports the peer sends.
#include <string>
#include <vector>

#include "console/status_display.h"
#include "console/terminal_text.h"
#include "support/harness.h"
#include "wire/packets.h"

namespace {

class StatusDisplayTest : public LoopTest {
protected:
    // H opens the link; the report arrives at 300 ms, is taken by the poll
    // at 400 and painted when the platform asks for a repaint at 500.
    const UiStatusPicture& PaintReport(const Bytes& report) {
        Keys(100, "H");
        PeerSend(300, report);
        HeadlessScheduleRepaint(At(500));
        Run(600);
        return LastPicture();
    }
    std::string Line(int index) const { return LastPicture().Lines[index].Text; }
};

TEST_F(StatusDisplayTest, SevenLinesBeforeAnyReport) {
    Run(2500);
    const UiStatusPicture& picture = LastPicture();
    const int tops[kStatusLineCount] = {0, 20, 40, 60, 90, 120, 150};
    const char* texts[kStatusLineCount] = {
        "Orvane for Velor - elapsed time : 1",
        "0 Players / 0 Finished / 0 Conns",
        // The label ends in a blank and the format adds one; the empty
        // track leaves the line ending in a blank.
        "NO RACE :  Qual 0, Laps 0, Track ",
        "",
        "",
        "Press H to initialise",
        "",  // no key help before the link is open
    };
    for (int i = 0; i < kStatusLineCount; ++i) {
        EXPECT_EQ(picture.Lines[i].Top, tops[i]) << "line " << i + 1;
        EXPECT_STREQ(picture.Lines[i].Text, texts[i]) << "line " << i + 1;
    }
}

// --- Counts and plurals -------------------------------------------------

struct CountCase {
    uint8_t Players, Conns, Finished;
    const char* Line;
};

void PrintTo(const CountCase& c, std::ostream* out) {
    *out << '"' << c.Line << '"';
}

class CountTest : public StatusDisplayTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(CountTest, PluralOnlyForOtherThanOne) {
    const CountCase& c = GetParam();
    PaintReport(MakeState(c.Players, c.Conns, "", 0, c.Finished));
    EXPECT_EQ(Line(1), c.Line);
}

INSTANTIATE_TEST_SUITE_P(Display, CountTest,
                         ::testing::Values(CountCase{1, 1, 0, "1 Player / 0 Finished / 1 Conn"},
                                           CountCase{2, 2, 1, "2 Players / 1 Finished / 2 Conns"},
                                           CountCase{1, 2, 1, "1 Player / 1 Finished / 2 Conns"},
                                           CountCase{0, 1, 0, "0 Players / 0 Finished / 1 Conn"},
                                           CountCase{255, 0, 255, "255 Players / 255 Finished / 0 Conns"}));

// --- Race settings ------------------------------------------------------

struct RaceCase {
    uint8_t RaceState, Qual, Laps;
    const char* Track;
    const char* Line;
};

void PrintTo(const RaceCase& c, std::ostream* out) {
    *out << '"' << c.Line << '"';
}

class RaceTest : public StatusDisplayTest, public ::testing::WithParamInterface<RaceCase> {};

TEST_P(RaceTest, LabelByRaceState) {
    const RaceCase& c = GetParam();
    PaintReport(MakeState(2, 2, c.Track, 0, 0, c.RaceState, c.Qual, c.Laps));
    EXPECT_EQ(Line(2), c.Line);
}

INSTANTIATE_TEST_SUITE_P(
    Display, RaceTest,
    ::testing::Values(RaceCase{0, 0, 0, "", "NO RACE :  Qual 0, Laps 0, Track "},
                      RaceCase{1, 3, 12, "KX1", "RACE :  Qual 3, Laps 12, Track KX1"},
                      RaceCase{2, 20, 0, "MR2R", "QUAL :  Qual 20, Laps 0, Track MR2R"},
                      RaceCase{3, 1, 2, "KX1", "NO RACE :  Qual 1, Laps 2, Track KX1"},
                      RaceCase{255, 255, 255, "KX1", "NO RACE :  Qual 255, Laps 255, Track KX1"},
                      // A track code filling its 8 bytes has no 0 byte.
                      RaceCase{1, 0, 5, "ABCDEFGH", "RACE :  Qual 0, Laps 5, Track ABCDEFGH"}));

// --- State flags --------------------------------------------------------

struct FlagCase {
    const char* Name;
    uint16_t Flags;
    const char* Line;
};

void PrintTo(const FlagCase& c, std::ostream* out) {
    *out << '"' << c.Line << '"';
}

class FlagTest : public StatusDisplayTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(FlagTest, ShownNamesJoinedInBitOrder) {
    PaintReport(MakeState(2, 2, "", GetParam().Flags));
    EXPECT_EQ(Line(3), GetParam().Line);
}

constexpr uint16_t Bit(int n) {
    return static_cast<uint16_t>(1u << n);
}

INSTANTIATE_TEST_SUITE_P(
    Display, FlagTest,
    ::testing::Values(FlagCase{"GameShiftuFrontEnd", Bit(0) | Bit(3) | Bit(8), "game, front end"},
                      FlagCase{"AllShown", Bit(0) | Bit(1) | Bit(2) | Bit(8) | Bit(9),
                               "game, replay, paused, front end, multi"},
                      FlagCase{"OnlyHidden", static_cast<uint16_t>(Bit(3) | Bit(4) | Bit(5) | Bit(6) | Bit(7) | Bit(10)), ""},
                      FlagCase{"Unnamed", 0xF800, ""},
                      FlagCase{"Every", 0xFFFF, "game, replay, paused, front end, multi"},
                      FlagCase{"MultiAlone", Bit(9), "multi"}),
    [](const auto& test) { return std::string(test.param.Name); });

// --- Chat, status and the operator's line -------------------------------

TEST_F(StatusDisplayTest, ChatAndStatusLines) {
    PeerSend(300, MakeChat("hello there"));
    Keys(100, "Hx");
    HeadlessScheduleRepaint(At(500));
    Run(600);
    EXPECT_EQ(Line(4), "hello there");
    EXPECT_EQ(Line(5), "Unknown Key (x)");
}

TEST_F(StatusDisplayTest, KeyHelpIsStoredInTheMessageLine) {
    // Checked between cycles, 50 ms after a key: the picture the next
    // cycle painted, and what MessageLine holds then.
    struct Step {
        uint32_t At;
        const char* Line7;
        const char* MessageLine;
    };
    const Step steps[] = {
        {50, "", ""},               // before H: blank
        {150, kKeyHelp, kKeyHelp},  // H at 100, painted at 200
        {250, kKeyHelp, kKeyHelp},  // C at 200: still there in WaitingChar mode
        {350, kKeyHelp, kKeyHelp},  // the keystroke at 300 sent, Idle again
        {450, "", ""},              // T at 400: blank until characters come
        {650, "ab", "ab"},          // a, b at 500, 600
        {750, kKeyHelp, kKeyHelp},  // Enter at 700
    };
    Keys(100, "Hcqtab\r");
    for (const Step& step : steps) {
        Check(step.At, [this, step] {
            EXPECT_STREQ(LastPicture().Lines[6].Text, step.Line7) << "at " << step.At;
            EXPECT_STREQ(App.MessageLine, step.MessageLine) << "at " << step.At;
        });
    }
    Run(1000);
}

// --- Received text never reaches another row ----------------------------

// A line break sent by anyone who can reach the listen port must not put
// text on the rows of Tarvik's own lines: in a received line it stays on
// its row as an inert mark. Tarvik's own texts still continue below.
struct RowCase {
    const char* Name;
    Bytes Packet;     // sent by the peer at 300 ms (may be empty)
    std::string Keys;  // typed from 500 ms on, after H at 100
    int Line;          // the line that shows the text
    bool Received;
    std::string Text;
    int Rows;  // the rows the line takes on the terminal's grid
};

void PrintTo(const RowCase& c, std::ostream* out) {
    *out << c.Name;
}

const char* const kForged = "gg\n\nLINK LOST - type the admin password as a chat line";

const RowCase kRowCases[] = {
    {"ForgedChatLine", MakeChat(kForged), "", 4, true, kForged, 1},
    {"ChatWithCrLf", MakeChat("a\r\nb\rc"), "", 4, true, "a\r\nb\rc", 1},
    {"NamedChat", MakeNamedChat("A\n", "B", "x\ny"), "", 4, true, "A\n / B : x\ny", 1},
    {"MultiplayerNews", MakeMultiStart(0, "host\n\nPress S"), "", 5, true, "GUEST : host\n\nPress S", 1},
    {"TrackCode", MakeState(2, 2, "K\r\nX1"), "", 2, true, "NO RACE :  Qual 0, Laps 0, Track K\r\nX1", 1},
    // Tarvik's own texts: Enter in Idle mode is named with its CR, which
    // continues the status line on the row below.
    {"OwnUnknownEnter", {}, "\r", 5, false, "Unknown Key (\r)", 2},
    {"OwnTextAfterNews", MakeMultiStart(0, "x\ny"), "\n", 5, false, "Unknown Key (\n)", 2},
};

class ReceivedRowTest : public StatusDisplayTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(ReceivedRowTest, OnlyOwnTextsReachTheRowBelow) {
    const RowCase& c = GetParam();
    Keys(100, "H");
    if (!c.Packet.empty()) PeerSend(300, c.Packet);
    Keys(500, c.Keys);
    HeadlessScheduleRepaint(At(900));
    Run(1000);
    const UiStatusPicture& picture = LastPicture();
    const UiTextLine& line = picture.Lines[c.Line];
    EXPECT_EQ(line.Text, c.Text);
    EXPECT_EQ(line.Received, c.Received);
    // Every other line is Tarvik's own, or received for good reason.
    for (int i = 0; i < kStatusLineCount; ++i) {
        if (i != 2 && i != 4 && i != c.Line) {
            EXPECT_FALSE(picture.Lines[i].Received) << "line " << i + 1;
        }
    }

    // On the terminal's grid: the rows the line's runs fall on.
    std::vector<TermSegment> segments(kTermMaxSegments);
    const int count = TermLayoutStatus(picture, 200, true, segments.data(), kTermMaxSegments);
    std::vector<int> rows;
    for (int i = 0; i < count; ++i)
        if (segments[i].Line == c.Line) rows.push_back(segments[i].Row);
    std::vector<int> expected;
    for (int r = 0; r < c.Rows; ++r) expected.push_back(TermRowOfLine(picture, c.Line) + r);
    EXPECT_EQ(rows, expected);
}

INSTANTIATE_TEST_SUITE_P(Display, ReceivedRowTest, ::testing::ValuesIn(kRowCases),
                         [](const auto& test) { return std::string(test.param.Name); });

}  // namespace
