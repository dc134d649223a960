// What the program reads from its two settings files: the line reader,
// the numbers, both formats, and the files that cannot be read. Each case
// writes real files into a folder of its own and loads them as start-up
// does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app_state.h"
#include "settings/settings.h"
#include "support/temp_folder.h"

namespace {

using Lines = std::vector<std::string>;

// The loaders write their values into the global App, and the tests read them from there.
class SettingsTest : public ::testing::Test {
protected:
    // Clears what an earlier test loaded. Tests that load several files reset again between them.
    void SetUp() override { ResetAppState(); }

    // The result says only whether the link can be used and which status to show; the values
    // themselves are in App.LinkSettings.
    LinkLoad LoadLink(const std::string& content) {
        Folder.Write(kLinkSettingsFile, content);
        return LoadLinkSettings();
    }
    // Returns nothing: the outcome is in App.RaceRules, and whether the file was read in
    // App.RaceRulesFile.
    void LoadRules(const std::string& content) {
        Folder.Write(kRaceRulesFile, content);
        LoadRaceRules();
    }

    // Gives each test an empty folder, so a settings file is missing until the test writes it.
    TempFolder Folder;
};

// `content` read line by line with the given limits.
Lines ReadLines(const std::string& content, const std::vector<int>& limits) {
    // The size is passed along, so a 0 byte in the content does not cut it short.
    TextFile file = TextOf(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    Lines lines;
    for (int limit : limits) {
        // Larger than any limit used here. A limit counts the closing 0, so 8 leaves room for 7
        // characters.
        char buffer[256];
        // Each call goes on where the last one stopped. Past the end of the file it gives an empty
        // string, which is why many cases ask for one line more than they hold.
        ReadLine(file, buffer, limit);
        lines.push_back(buffer);
    }
    return lines;
}

}  // namespace

// These rules decide which line of a settings file becomes which value, so a change here moves
// values in both formats.
TEST(SettingsReader, ReadLineFollowsTextModeRules) {
    struct Case {
        const char* Name;
        std::string Content;
        std::vector<int> Limits;
        Lines Expected;
    };
    // With a limit of 8, "KX1KX2KX3" gives "KX1KX2K" and then "X3". A line of exactly 7 leaves its
    // line end behind, which reads as one empty line, and CR LF counts as a single end there too.
    // The literals with \x1a are split because the c and d after it are hex digits and would
    // become part of the escape.
    const Case cases[] = {
        {"LF", "ab\ncd\n", {16, 16, 16}, {"ab", "cd", ""}},
        {"CR LF reads like LF", "ab\r\ncd\r\n", {16, 16, 16}, {"ab", "cd", ""}},
        {"lone CR ends a line", "ab\rcd", {16, 16}, {"ab", "cd"}},
        {"CR at the very end", "ab\r", {16, 16}, {"ab", ""}},
        {"0 byte ends a line", std::string("ab\0cd\n", 6), {16, 16}, {"ab", "cd"}},
        {"Ctrl-Z ends the file", "ab\x1a" "cd\nef\n", {16, 16, 16}, {"ab", "", ""}},
        {"CR before Ctrl-Z", "ab\r\x1a" "cd\n", {16, 16}, {"ab", ""}},
        {"last line without line end", "ab\nlast", {16, 16, 16}, {"ab", "last", ""}},
        {"leading and trailing blanks kept", "  x \n", {16}, {"  x "}},
        {"limit - 1 characters, then the line end", "1234567\nnext\n", {8, 8, 8}, {"1234567", "", "next"}},
        {"longer line is cut, remainder is the next line", "KX1KX2KX3\n", {8, 8, 8}, {"KX1KX2K", "X3", ""}},
        {"CR LF after a full read", "1234567\r\nnext\r\n", {8, 8, 8}, {"1234567", "", "next"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadLines(c.Content, c.Limits), c.Expected) << c.Name;
}

// Blanks before the number and text after it are accepted. A sign has to stand directly before a
// digit, and a number too large for an int becomes the nearest int.
TEST(SettingsReader, ParseDecimal) {
    struct Case {
        const char* Text;
        bool Parsed;
        int Value;
    };
    // The lowest int is written as a difference because 2147483648 does not fit an int, so its
    // negation would have a wider type.
    const Case cases[] = {
        {"123", true, 123},           {"  123abc", true, 123},       {"\t-5", true, -5},
        {"+7", true, 7},              {"", false, 42},               {"abc", false, 42},
        {"- 5", false, 42},           {"99999999999999", true, 2147483647},
        {"-99999999999999", true, -2147483647 - 1},
    };
    for (const Case& c : cases) {
        // A value no case parses to: finding it again proves that a failed parse leaves the target
        // untouched.
        int value = 42;
        EXPECT_EQ(ParseDecimal(c.Text, &value), c.Parsed) << c.Text;
        EXPECT_EQ(value, c.Value) << c.Text;
    }
}

TEST_F(SettingsTest, LinkSettingsLoadLineByLine) {
    // A ninth line is ignored, and the blanks around the password are part of it.
    const LinkLoad load =
        LoadLink("Listen\r\n29999\r\nSend\r\n29998\r\nHost\r\n127.0.0.1\r\nPassword\r\n pass word \r\nextra\r\n");
    ASSERT_TRUE(load.Usable);
    EXPECT_EQ(load.Status, StatusId::None);
    EXPECT_EQ(App.LinkSettings.ListenPort, 29999);
    EXPECT_EQ(App.LinkSettings.SendPort, 29998);
    EXPECT_STREQ(App.LinkSettings.HostAddress, "127.0.0.1");
    EXPECT_STREQ(App.LinkSettings.AdminPassword, " pass word ");
    EXPECT_EQ(App.LinkSettingsFile.Status, FileStatus::Read);
}

// Each case has one expected message, which also fixes the order of the checks: listen port, send
// port, address. The port cases hold no address at all and still report the port.
TEST_F(SettingsTest, LinkSettingsFailures) {
    struct Case {
        const char* Name;
        std::string Content;
        const char* Status;
    };
    const std::string label63(63, 'L');
    // In "L\n4000" the send port takes over 4000 and passes, so the first thing refused is the
    // empty address. A blank before the address is refused, unlike one after it.
    const Case cases[] = {
        {"listen port 0", "L\n0\nS\n5\n", "Listen port is not valid"},
        {"listen port 65536", "L\n65536\nS\n5\n", "Listen port is not valid"},
        {"one line only", "Listen port\n", "Listen port is not valid"},
        {"63-character label shifts the port to an empty line", label63 + "\n29999\nS\n5\n",
         "Listen port is not valid"},
        {"send port 0", "L\n29999\nS\n0\n", "Send port is not valid"},
        {"send port 70000", "L\n29999\nS\n70000\n", "Send port is not valid"},
        // The address must be a dotted quad once blanks and tabs at its end
        // are gone; the ports are checked first.
        {"bad port before bad address", "L\n0\nS\n5\nH\nlocalhost\n", "Listen port is not valid"},
        {"host name", "L\n1\nS\n2\nH\nlocalhost\nP\npw\n", "Simulator address is not valid"},
        {"file ends after line 2", "L\n4000", "Simulator address is not valid"},
        {"empty address line", "L\n1\nS\n2\nH\n\nP\npw\n", "Simulator address is not valid"},
        {"blank before the address", "L\n1\nS\n2\nH\n 127.0.0.1\nP\npw\n", "Simulator address is not valid"},
        {"three parts", "L\n1\nS\n2\nH\n127.0.1\nP\npw\n", "Simulator address is not valid"},
        {"text after the address", "L\n1\nS\n2\nH\n127.0.0.1 x\nP\npw\n", "Simulator address is not valid"},
    };
    for (const Case& c : cases) {
        // Without this, values loaded by the case before would still be in App.
        ResetAppState();
        const LinkLoad load = LoadLink(c.Content);
        EXPECT_FALSE(load.Usable) << c.Name;
        EXPECT_STREQ(StatusTextOf(load.Status).Text, c.Status) << c.Name;
        // Shown by the caller: the reader leaves the link and the status
        // line alone.
        EXPECT_EQ(App.LinkStatus, LinkStatus::NotStarted) << c.Name;
        EXPECT_STREQ(App.StatusLine, "") << c.Name;
    }
}

// Both files can be absent or replaced by a folder, and the file status keeps the two apart
// although the message for the link is the same.
TEST_F(SettingsTest, ASettingsFileThatIsNoFileIsNeverRead) {
    // Missing, or a folder in its place: the link cannot be loaded, and
    // the system's reason is kept for the front-ends that say it.
    std::filesystem::remove(kLinkSettingsFile);
    LinkLoad load = LoadLinkSettings();
    EXPECT_FALSE(load.Usable);
    EXPECT_STREQ(StatusTextOf(load.Status).Text, "Could not load orvane_cfg.txt");
    EXPECT_EQ(App.LinkSettingsFile.Status, FileStatus::Missing);
    // The system words this reason, so its text differs between platforms and only its presence is
    // checked. The reason for a folder is a fixed text and is compared in full.
    EXPECT_STRNE(App.LinkSettingsFile.Reason, "");

    // Works only while no file of that name exists, so the missing case has to come first.
    std::filesystem::create_directory(kLinkSettingsFile);
    load = LoadLinkSettings();
    EXPECT_STREQ(StatusTextOf(load.Status).Text, "Could not load orvane_cfg.txt");
    EXPECT_EQ(App.LinkSettingsFile.Status, FileStatus::NotAFile);
    EXPECT_STREQ(App.LinkSettingsFile.Reason, "it is a folder");

    // Setup.txt: missing and unreadable are told apart; the rules are off
    // either way.
    LoadRaceRules();
    EXPECT_EQ(App.RaceRulesFile.Status, FileStatus::Missing);
    std::filesystem::create_directory(kRaceRulesFile);
    LoadRaceRules();
    EXPECT_EQ(App.RaceRulesFile.Status, FileStatus::NotAFile);
    // Without a readable file nothing is allowed or announced: no tracks and no welcome text.
    EXPECT_EQ(App.RaceRules.TrackCount, 0);
    EXPECT_STREQ(App.RaceRules.WelcomeText, "");
}

TEST_F(SettingsTest, ShortLinkSettingsFileFillsTheRestEmpty) {
    // Ends after line 2: the send port takes the listen port's value, and
    // the empty address is refused.
    EXPECT_FALSE(LoadLink("Listen port\n4000").Usable);
    // The values are in App although the load was refused, so code that reads them has to look at
    // Usable first.
    EXPECT_EQ(App.LinkSettings.ListenPort, 4000);
    EXPECT_EQ(App.LinkSettings.SendPort, 4000);
    EXPECT_STREQ(App.LinkSettings.HostAddress, "");
    EXPECT_STREQ(App.LinkSettings.AdminPassword, "");

    // Ends after the address: the password is empty.
    ResetAppState();
    // "none" holds no digits, so the send port again takes over 4000. An empty password does not
    // make the link unusable.
    ASSERT_TRUE(LoadLink("L\n4000\nS\nnone\nH\n10.1.2.3\n").Usable);
    EXPECT_EQ(App.LinkSettings.SendPort, 4000);
    EXPECT_STREQ(App.LinkSettings.HostAddress, "10.1.2.3");
    EXPECT_STREQ(App.LinkSettings.AdminPassword, "");
}

TEST_F(SettingsTest, BlanksAndTabsAfterTheAddressAreIgnored) {
    // In the last of these the CR joins the line feed added below and forms one CR LF, so it is a
    // line end and not a character of the address.
    for (const char* line : {"127.0.0.1 ", "127.0.0.1\t", "127.0.0.1 \t \t", "127.0.0.1     \r"}) {
        ResetAppState();
        EXPECT_TRUE(LoadLink(std::string("L\n1\nS\n2\nH\n") + line + "\nP\n pw \n").Usable) << line;
        EXPECT_STREQ(App.LinkSettings.HostAddress, "127.0.0.1") << line;
        // Only the address is trimmed.
        EXPECT_STREQ(App.LinkSettings.AdminPassword, " pw ") << line;
    }
}

TEST_F(SettingsTest, LongValuesAreCutAndShiftLaterLines) {
    // A 20-character address keeps 15; its remainder is read as the next
    // label, so the password is the line after it.
    ASSERT_TRUE(LoadLink("L\n1\nS\n2\nH\n123.123.123.123XXXXX\nP\nsecret\n").Usable);
    // The first 15 characters happen to be a whole dotted quad, so the cut address still passes
    // the check.
    EXPECT_STREQ(App.LinkSettings.HostAddress, "123.123.123.123");
    // "XXXXX" was taken as the label, and the line "secret" is never reached.
    EXPECT_STREQ(App.LinkSettings.AdminPassword, "P");
}

TEST_F(SettingsTest, RaceRulesLoad) {
    // The window line shows that blanks before the number and text after it are ignored. The
    // reject text follows directly, without a label. Track codes keep their case, and LONGCODE9 is
    // cut to 7 characters.
    LoadRules("Welcome\nHello racer\nVote reply\nNo votes yet\nWindow\n  20 s\nWrong track!\nCount\n3\nTracks\nKX1\nmr2\nLONGCODE9\n");
    const RaceRules& rules = App.RaceRules;
    EXPECT_STREQ(rules.WelcomeText, "Hello racer");
    EXPECT_STREQ(rules.VoteReplyText, "No votes yet");
    EXPECT_EQ(rules.VoteWindowSeconds, 20);
    EXPECT_STREQ(rules.TrackRejectText, "Wrong track!");
    EXPECT_EQ(rules.TrackCount, 3);
    EXPECT_STREQ(rules.AllowedTracks[0], "KX1");
    EXPECT_STREQ(rules.AllowedTracks[1], "mr2");
    EXPECT_STREQ(rules.AllowedTracks[2], "LONGCOD");
    EXPECT_EQ(App.RaceRulesFile.Status, FileStatus::Read);
    // Loading the rules has no say in the link's state or in the status line.
    EXPECT_EQ(App.LinkStatus, LinkStatus::NotStarted);
    EXPECT_STREQ(App.StatusLine, "");
}

TEST_F(SettingsTest, TrackRowsOfSevenAndEightCharacters) {
    // Three rows are read: "SEVEN77", the line end it leaves behind, and the first 7 characters of
    // "EIGHT888". The left-over "8" and NEXT come after the third row and are not stored.
    LoadRules("W\nw\nV\nv\nT\n5\nr\nC\n3\nL\nSEVEN77\nEIGHT888\nNEXT\n");
    const RaceRules& rules = App.RaceRules;
    EXPECT_STREQ(rules.AllowedTracks[0], "SEVEN77");
    EXPECT_STREQ(rules.AllowedTracks[1], "");  // the line end of the 7-character row
    EXPECT_STREQ(rules.AllowedTracks[2], "EIGHT88");
}

TEST_F(SettingsTest, TrackCountLimits) {
    // Builds a rules file with any count text and any number of rows, so the two can disagree. The
    // rows are named T0, T1 and so on, which makes a shifted row show in its name.
    auto rulesWith = [](const std::string& count, int rows) {
        std::string text = "W\nw\nV\nv\nT\n5\nr\nC\n" + count + "\nL\n";
        for (int i = 0; i < rows; ++i) text += "T" + std::to_string(i) + "\n";
        return text;
    };
    LoadRules(rulesWith("255", 255));
    EXPECT_EQ(App.RaceRules.TrackCount, 255);
    // The last of 255 rows, at index 254: nothing was cut or shifted on the way.
    EXPECT_STREQ(App.RaceRules.AllowedTracks[254], "T254");

    // One above the limit, one below 0, and a number too large for an int. Each makes the count 0
    // instead of the nearest allowed value, and the rows that are present are then not stored.
    for (const char* count : {"256", "-1", "99999999999"}) {
        ResetAppState();
        LoadRules(rulesWith(count, 256));
        EXPECT_EQ(App.RaceRules.TrackCount, 0) << count;
        EXPECT_STREQ(App.RaceRules.AllowedTracks[0], "") << count;
    }

    ResetAppState();
    LoadRules(rulesWith("4", 2));  // fewer rows than the count: the rest are empty
    // The count stays at 4 and is not lowered to the 2 rows found, so code that walks the tracks
    // will meet empty entries.
    EXPECT_EQ(App.RaceRules.TrackCount, 4);
    EXPECT_STREQ(App.RaceRules.AllowedTracks[1], "T1");
    EXPECT_STREQ(App.RaceRules.AllowedTracks[2], "");
}

TEST_F(SettingsTest, RaceRulesEndingEarlyOrMissing) {
    // The last line has no line end and its number still counts. The reject text and the count are
    // past the end, so the count reads as 0.
    LoadRules("W\nw\nV\nv\nT\n7");  // ends after line 6
    EXPECT_EQ(App.RaceRules.VoteWindowSeconds, 7);
    EXPECT_EQ(App.RaceRules.TrackCount, 0);

    // Clears the window of 7 loaded above, so that the 0 expected below belongs to the missing
    // file.
    ResetAppState();
    std::filesystem::remove(kRaceRulesFile);
    LoadRaceRules();
    EXPECT_EQ(App.RaceRulesFile.Status, FileStatus::Missing);
    EXPECT_EQ(App.RaceRules.TrackCount, 0);
    EXPECT_EQ(App.RaceRules.VoteWindowSeconds, 0);
    EXPECT_STREQ(App.RaceRules.WelcomeText, "");
    EXPECT_STREQ(App.StatusLine, "");
}
