// The rules' texts as templates: what the check finds in a text as the
// operator wrote it, and what the expansion makes of values from the
// wire, the hostile ones above all.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/app_state.h"
#include "core/text_template.h"

TEST(TextTemplate, Check) {
    struct Case {
        const char* Text;
        uint32_t Allowed;
        TemplateProblem Problem;
        const char* Where;
        // The longest line the text can become: plain characters plus the widest value of each
        // variable, where {name} counts 24, {left} 10, {track} 8, {time} 5 and the counters 3. The
        // second row is thus 24 + 22 + 3 + 1 + 3 + 1 = 54. A brace pair that names nothing counts
        // as typed, so "{nme}" is 5.
        size_t Longest;
        bool Command;
    };
    // The length is summed to the end even when there is a problem: "{left} left" is refused for
    // chat commands yet counts 10 + 5. An unclosed "{track" counts as plain text, so "Track
    // {track" is 12. Names are case-sensitive and run to the first closing brace, which makes
    // "{{name}" ask for "{name".
    const Case cases[] = {
        {"Hello", kScheduleVars, TemplateProblem::None, "", 5, false},
        {"{name}, mind your language ({strikes}/{max})", kFilterVars, TemplateProblem::None, "", 24 + 22 + 3 + 1 + 3 + 1,
         false},
        {"/kick {name}", kFilterVars, TemplateProblem::None, "", 6 + 24, true},
        {"{track} {players} {conns} {time}", kWorldVars, TemplateProblem::None, "", 8 + 3 + 3 + 5 + 3, false},
        {"Restart in {left}", kCountdownVars, TemplateProblem::None, "", 11 + 10, false},
        {"a } alone", kWorldVars, TemplateProblem::None, "", 9, false},
        {"{nme}", kFilterVars, TemplateProblem::UnknownVariable, "nme", 5, false},
        {"{}", kFilterVars, TemplateProblem::UnknownVariable, "", 2, false},
        {"{Name}", kFilterVars, TemplateProblem::UnknownVariable, "Name", 6, false},
        {"{{name}", kFilterVars, TemplateProblem::UnknownVariable, "{name", 7, false},
        {"{left} left", kChatCommandVars, TemplateProblem::NotAllowedHere, "left", 10 + 5, false},
        {"{name}", kScheduleVars, TemplateProblem::NotAllowedHere, "name", 24, false},
        {"Track {track", kWorldVars, TemplateProblem::UnclosedBrace, "track", 12, false},
        {"", kWorldVars, TemplateProblem::Empty, "", 0, false},
        // The first problem is the one said.
        {"{nme} {left}", kWorldVars, TemplateProblem::UnknownVariable, "nme", 5 + 1 + 10, false},
    };
    for (const Case& c : cases) {
        // A new check per row, so nothing found in one text can show up in the next.
        TemplateCheck check;
        EXPECT_EQ(CheckTemplate(c.Text, c.Allowed, &check), c.Problem == TemplateProblem::None) << c.Text;
        EXPECT_EQ(check.Problem, c.Problem) << c.Text;
        EXPECT_STREQ(check.Where, c.Where) << c.Text;
        EXPECT_EQ(check.LongestExpansion, c.Longest) << c.Text;
        EXPECT_EQ(check.IsCommand, c.Command) << c.Text;
    }
    // A long unknown name is kept cut, never past its field.
    const std::string longName = "{" + std::string(100, 'x') + "}";
    TemplateCheck check;
    EXPECT_FALSE(CheckTemplate(longName.c_str(), kWorldVars, &check));
    // One less than the array's size means the field is full and its last byte is the ending 0.
    EXPECT_EQ(std::strlen(check.Where), sizeof check.Where - 1);
}

TEST(TextTemplate, Expand) {
    struct Case {
        const char* Name;
        const char* Text;
        // A std::string, since a received name may hold a 0 byte that a plain literal would stop
        // at.
        std::string Driver;  // the {name} as received
        std::string Track;
        ExpandVerdict Verdict;
        // The line is written even when the verdict refuses it, so both are compared in the
        // refused rows too.
        const char* Line;
    };
    // In a command, a value that is empty or holds a blank, a slash or a control byte gives
    // UnsafeName, since it could change what the command does; in plain chat such a name passes,
    // with control bytes shown as question marks. WireMadeSlash is for a text that was no command
    // but begins with a slash once expanded: with an empty name, "{name}/x" becomes "/x".
    const Case cases[] = {
        {"plain", "Track {track}, {players}/{conns} at {time}", "", "KX1", ExpandVerdict::Send,
         "Track KX1, 12/13 at 04:00"},
        {"filter", "{name}, mind ({strikes}/{max}) {left}", "Ana", "", ExpandVerdict::Send, "Ana, mind (2/3) 5 minutes"},
        {"full track field", "{track}", "", "ABCDEFGH", ExpandVerdict::Send, "ABCDEFGH"},
        {"control bytes made inert", "Hi {name}", "Bad\x1B[2J\r\n", "", ExpandVerdict::Send, "Hi Bad?[2J??"},
        {"undefined byte made inert", "Hi {name}", "A\x81" "B", "", ExpandVerdict::Send, "Hi A?B"},
        {"a 0 byte ends the value", "Hi {name}!", std::string("Ana\0Bob", 7), "", ExpandVerdict::Send, "Hi Ana!"},
        {"command with a plain name", "/kick {name}", "Ana_99", "", ExpandVerdict::Send, "/kick Ana_99"},
        {"command, name with a blank", "/kick {name}", "Ana B", "", ExpandVerdict::UnsafeName, "/kick Ana B"},
        {"command, name with a slash", "/kick {name}", "a/b", "", ExpandVerdict::UnsafeName, "/kick a/b"},
        {"command, name with a control byte", "/kick {name}", "Ana\x07", "", ExpandVerdict::UnsafeName, "/kick Ana?"},
        {"command, no-break space", "/kick {name}", "Ana\xA0" "B", "", ExpandVerdict::UnsafeName, "/kick Ana\xA0" "B"},
        {"command, empty name", "/kick {name}", "", "", ExpandVerdict::UnsafeName, "/kick "},
        {"command, track with a blank", "/track {track}", "", "KX 1", ExpandVerdict::UnsafeName, "/track KX 1"},
        {"wire value makes a command", "{name}, mind your language", "/ban Ana", "", ExpandVerdict::WireMadeSlash,
         "/ban Ana, mind your language"},
        {"after blanks too", "  {name}", "/end", "", ExpandVerdict::WireMadeSlash, "  /end"},
        {"a slash inside is no command", "Hi {name}", "/ban Ana", "", ExpandVerdict::Send, "Hi /ban Ana"},
        {"empty value first", "{name}/x", "", "", ExpandVerdict::WireMadeSlash, "/x"},
        {"braces naming nothing, as written", "{nme} a} {b", "", "", ExpandVerdict::Send, "{nme} a} {b"},
    };
    for (const Case& c : cases) {
        TemplateValues values;
        // The values point into the row's own strings with a length beside them, so a 0 byte
        // inside reaches the expansion.
        values.Name = reinterpret_cast<const uint8_t*>(c.Driver.data());
        values.NameLength = c.Driver.size();
        values.Track = reinterpret_cast<const uint8_t*>(c.Track.data());
        values.TrackLength = c.Track.size();
        values.Players = 12;
        values.Conns = 13;
        values.Strikes = 2;
        values.Max = 3;
        std::strcpy(values.Time, "04:00");
        std::strcpy(values.Left, "5 minutes");
        char line[kMessageWidth];
        EXPECT_EQ(ExpandTemplate(c.Text, values, line, sizeof line), c.Verdict) << c.Name;
        EXPECT_STREQ(line, c.Line) << c.Name;
    }
}

// A value never runs past its field, and a line never past its buffer:
// what does not fit is refused, with the line cut for the journal.
TEST(TextTemplate, Bounds) {
    // Forty bytes, well past the 24 the check counts for {name}, so the cut at kNameWidth shows.
    const std::string longName(40, 'n');
    TemplateValues values;
    values.Name = reinterpret_cast<const uint8_t*>(longName.data());
    values.NameLength = longName.size();
    char line[kMessageWidth];
    EXPECT_EQ(ExpandTemplate("{name}", values, line, sizeof line), ExpandVerdict::Send);
    EXPECT_EQ(std::strlen(line), kNameWidth);

    // The longest expansion the check says is the longest there is.
    const char* text = "{name} {name} {name}";
    TemplateCheck check;
    // Three names and two blanks: 3 * 24 + 2 = 74. The name above is longer than its field, so the
    // expansion reaches this worst case exactly.
    CheckTemplate(text, kFilterVars, &check);
    char wide[256];
    EXPECT_EQ(ExpandTemplate(text, values, wide, sizeof wide), ExpandVerdict::Send);
    EXPECT_EQ(std::strlen(wide), check.LongestExpansion);
    EXPECT_EQ(ExpandTemplate(text, values, line, sizeof line), ExpandVerdict::TooLong);
    EXPECT_EQ(std::strlen(line), sizeof line - 1);

    // Plain text as long as the room, then one character more: cut there.
    char four[4];
    // Three characters and the ending 0 fill the four bytes; a fourth character is what tips it
    // over.
    EXPECT_EQ(ExpandTemplate("abc", values, four, sizeof four), ExpandVerdict::Send);
    EXPECT_STREQ(four, "abc");
    EXPECT_EQ(ExpandTemplate("abcd", values, four, sizeof four), ExpandVerdict::TooLong);
    EXPECT_STREQ(four, "abc");
    // An unknown name is written out as typed, and the cut may fall inside its braces.
    EXPECT_EQ(ExpandTemplate("ab{nme}", values, four, sizeof four), ExpandVerdict::TooLong);
    EXPECT_STREQ(four, "ab{");

    char none[1];
    // With a size of 0 not even the ending 0 fits, so just the verdict is checked; one byte is
    // enough for an empty line.
    EXPECT_EQ(ExpandTemplate("x", values, none, 0), ExpandVerdict::TooLong);
    EXPECT_EQ(ExpandTemplate("", values, none, sizeof none), ExpandVerdict::Send);
    EXPECT_STREQ(none, "");
}
