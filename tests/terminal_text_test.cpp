// The terminal front-end's text work: received bytes as screen cells, the
// seven lines on the character grid, typed characters as 8-bit keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/terminal_text.h"
#include "wire/text.h"

namespace {

std::u32string Cells(uint8_t byte, bool unicode, bool* inert = nullptr) {
    TermCell cells[2];
    int count = TermCellsOfByte(byte, unicode, cells);
    std::u32string out;
    for (int i = 0; i < count; ++i) out.push_back(cells[i].CodePoint);
    if (inert != nullptr) *inert = cells[0].Inert;
    return out;
}

TEST(TerminalText, NoByteEverReachesTheTerminalAsAControl) {
    for (bool unicode : {true, false}) {
        for (int byte = 0; byte < 256; ++byte) {
            TermCell cells[2];
            int count = TermCellsOfByte(static_cast<uint8_t>(byte), unicode, cells);
            ASSERT_TRUE(count == 1 || count == 2) << byte;
            for (int i = 0; i < count; ++i) {
                uint32_t point = cells[i].CodePoint;
                EXPECT_GE(point, 0x20u) << byte;
                EXPECT_NE(point, 0x7Fu) << byte;
                EXPECT_FALSE(point >= 0x80 && point <= 0x9F) << byte << " shows as a C1 control";
                if (!unicode) {
                    EXPECT_LT(point, 0x7Fu) << byte;
                }
            }
        }
    }
}

struct CellCase {
    uint8_t Byte;
    bool Unicode;
    std::u32string Shown;
    bool Inert;
};

TEST(TerminalText, BytesAsCells) {
    const CellCase cases[] = {
        {'A', true, U"A", false},
        {' ', true, U" ", false},
        {0x1B, true, U"^[", true},   // ESC
        {0x00, true, U"^@", true},
        {0x07, true, U"^G", true},   // bell
        {0x0D, true, U"^M", true},   // a CR that reaches a cell (breaks are taken out before)
        {0x1F, true, U"^_", true},
        {0x7F, true, U"^?", true},
        {0x80, true, U"\u20AC", false},  // euro sign
        {0x9B, true, U"\u203A", false},  // a glyph in Windows-1252, CSI in Latin-1
        {0x85, true, U"\u2026", false},
        {0x81, true, U"\uFFFD", true},   // undefined
        {0x8D, true, U"\uFFFD", true},
        {0x8F, true, U"\uFFFD", true},
        {0x90, true, U"\uFFFD", true},
        {0x9D, true, U"\uFFFD", true},
        {0xA0, true, U"\u00A0", false},
        {0xE9, true, U"\u00E9", false},
        {0xFF, true, U"\u00FF", false},
        {0xE9, false, U"?", true},
        {0x80, false, U"?", true},
        {0x1B, false, U"^[", true},
    };
    for (const CellCase& c : cases) {
        bool inert = false;
        EXPECT_EQ(Cells(c.Byte, c.Unicode, &inert), c.Shown) << int{c.Byte} << " unicode " << c.Unicode;
        EXPECT_EQ(inert, c.Inert) << int{c.Byte};
    }
}

UiStatusPicture Picture(const std::vector<std::string>& texts) {
    UiStatusPicture picture;
    const int tops[kStatusLineCount] = {0, 20, 40, 60, 90, 120, 150};
    for (int i = 0; i < kStatusLineCount; ++i) {
        picture.Lines[i].Top = tops[i];
        if (i < static_cast<int>(texts.size())) CopyText(picture.Lines[i].Text, texts[i].c_str());
    }
    return picture;
}

TEST(TerminalText, RowsFollowTheWindowsGaps) {
    UiStatusPicture picture = Picture({});
    const int rows[kStatusLineCount] = {0, 1, 2, 3, 5, 7, 9};
    for (int i = 0; i < kStatusLineCount; ++i) EXPECT_EQ(TermRowOfLine(picture, i), rows[i]) << i;
}

struct Placed {
    int Line, Row, Column;
    std::string Text;
    bool operator==(const Placed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Placed& p) {
    return out << "{line " << p.Line << " row " << p.Row << " col " << p.Column << " '" << p.Text << "'}";
}

std::vector<Placed> Layout(const UiStatusPicture& picture, int width) {
    static TermSegment segments[kTermMaxSegments];
    int count = TermLayoutStatus(picture, width, true, segments, kTermMaxSegments);
    std::vector<Placed> placed;
    for (int i = 0; i < count; ++i) {
        const TermSegment& s = segments[i];
        placed.push_back({s.Line, s.Row, s.Column, std::string(picture.Lines[s.Line].Text + s.Offset, s.Length)});
    }
    return placed;
}

TEST(TerminalText, LinesCentredAndCutNeverWrapped) {
    // 4 cells on 80 columns start at 38; on 11 at 3; 15 cells on 10
    // columns stick out on both sides.
    EXPECT_EQ(Layout(Picture({"abcd"}), 80), (std::vector<Placed>{{0, 0, 38, "abcd"}}));
    EXPECT_EQ(Layout(Picture({"abcd"}), 11), (std::vector<Placed>{{0, 0, 3, "abcd"}}));
    EXPECT_EQ(Layout(Picture({"", "abcdefghijklmno"}), 10), (std::vector<Placed>{{1, 1, -2, "abcdefghijklmno"}}));
    // A control byte takes two cells, and is centred as such.
    EXPECT_EQ(Layout(Picture({"", "", "", "", "\x1b[1m"}), 10), (std::vector<Placed>{{4, 5, 2, "\x1b[1m"}}));
}

TEST(TerminalText, LineBreaksContinueOnTheRowBelow) {
    // CR, LF and CR LF each end a run; an empty run still takes its row.
    std::vector<Placed> placed = Layout(Picture({"", "", "", "", "a\rb\nc\r\nd\n\ne"}), 11);
    EXPECT_EQ(placed, (std::vector<Placed>{{4, 5, 5, "a"}, {4, 6, 5, "b"}, {4, 7, 5, "c"}, {4, 8, 5, "d"}, {4, 10, 5, "e"}}));
    // The status line after it starts on its own row, where the chat line's
    // third run already is: the later line is placed after, to paint over it.
    placed = Layout(Picture({"", "", "", "", "x\ny\nz", "status"}), 20);
    ASSERT_EQ(placed.size(), 4u);
    EXPECT_EQ(placed[2], (Placed{4, 7, 9, "z"}));
    EXPECT_EQ(placed[3], (Placed{5, 7, 7, "status"}));
    // Breaks at the very start and end.
    EXPECT_EQ(Layout(Picture({"\nab\r"}), 6), (std::vector<Placed>{{0, 1, 2, "ab"}}));
}

TEST(TerminalText, ReceivedLinesKeepTheirBreaksOnTheirRow) {
    // The same bytes as Tarvik's own text take three rows; received, one,
    // each break two cells wide in caret form ("^J"), centred as such.
    UiStatusPicture picture = Picture({"", "", "", "", "ab\ncd\r\nef"});
    EXPECT_EQ(Layout(picture, 20).size(), 3u);
    picture.Lines[4].Received = true;
    EXPECT_EQ(Layout(picture, 20), (std::vector<Placed>{{4, 5, 4, "ab\ncd\r\nef"}}));
    // A received line that is nothing but breaks still shows, as marks.
    picture = Picture({"", "", "", "", "", "\n\n"});
    picture.Lines[5].Received = true;
    EXPECT_EQ(Layout(picture, 20), (std::vector<Placed>{{5, 7, 8, "\n\n"}}));
}

TEST(TerminalText, TypedCharactersAsKeys) {
    struct Case {
        uint32_t Point;
        bool Unicode;
        int Key;
    };
    const Case cases[] = {
        {'a', true, 'a'},   {'~', true, '~'},    {13, true, 13},      {9, true, 9},
        {8, true, 8},       {127, true, 8},      {27, true, 27},      {3, true, 3},
        {0xE9, true, 0xE9}, {0x20AC, true, 0x80}, {0x2026, true, 0x85}, {0x0178, true, 0x9F},
        {0x2603, true, -1}, {0x85, true, -1},    {0x9B, true, -1},    {0x1F600, true, -1},
        {0xE9, false, -1},  {'a', false, 'a'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TermKeyFromCodePoint(c.Point, c.Unicode), c.Key) << std::hex << c.Point << " unicode " << c.Unicode;
}

TEST(TerminalText, ShiftAndCtrlReadOffTheCharacter) {
    struct Case {
        uint8_t Key;
        bool Shift, Ctrl;
    };
    const Case cases[] = {
        {'a', false, false}, {'A', true, false}, {'Z', true, false},  {'1', false, false},
        {'!', true, false},  {'?', true, false}, {'"', true, false},  {'~', true, false},
        {'`', false, false}, {'/', false, false}, {' ', false, false}, {1, false, true},
        {26, false, true},   {10, false, true},  {8, false, false},   {9, false, false},
        {13, false, false},  {27, false, false}, {0xC9, false, false},
    };
    for (const Case& c : cases) {
        TermModifiers modifiers = TermModifiersOfKey(c.Key);
        EXPECT_EQ(modifiers.Shift, c.Shift) << int{c.Key};
        EXPECT_EQ(modifiers.Ctrl, c.Ctrl) << int{c.Key};
    }
}

}  // namespace
