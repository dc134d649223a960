// The settings check: what it finds in broken files, on which line, and
// that it reads every file exactly as the program does.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "settings/settings_check.h"
#include "support/harness.h"

namespace {

using Findings = std::vector<std::string>;

void Collect(const char* finding, void* context) {
    static_cast<Findings*>(context)->push_back(finding);
}

class SettingsCheckTest : public LoopTest {
protected:
    // `content` checked as the file `name` by `check`.
    template <typename Read>
    Findings CheckFile(const std::string& content, const char* name,
                       int (*check)(TextFile&, const char*, SettingsFindingSink, void*, Read*), Read* read) {
        WriteFile("checked.txt", content);
        TextFile file;
        file.File = std::fopen("checked.txt", "rb");
        Findings findings;
        const int count = check(file, name, Collect, &findings, read);
        std::fclose(file.File);
        EXPECT_EQ(count, static_cast<int>(findings.size()));
        return findings;
    }
    Findings CheckLink(const std::string& content, LinkSettings* read = nullptr) {
        return CheckFile(content, "orvane_cfg.txt", CheckLinkSettingsFile, read);
    }
    Findings CheckRules(const std::string& content, RaceRules* read = nullptr) {
        return CheckFile(content, "Setup.txt", CheckRaceRulesFile, read);
    }
};

// A finding expected: where ("Setup.txt:11") and a phrase of what.
struct Expected {
    std::string Where;
    std::string Says;
};

std::string Describe(const Findings& findings) {
    std::string all;
    for (const std::string& f : findings) all += "\n  " + f;
    return all;
}

void ExpectFindings(const Findings& found, const std::vector<Expected>& expected, const char* name) {
    ASSERT_EQ(found.size(), expected.size()) << name << Describe(found);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(found[i].rfind(expected[i].Where + ": ", 0), 0u) << name << Describe(found);
        EXPECT_NE(found[i].find(expected[i].Says), std::string::npos) << name << Describe(found);
    }
}

const std::string kGoodLink = "Listen port\n29999\nSend port\n29998\nSimulator address\n127.0.0.1\nAdmin password\ndemo\n";
const std::string kGoodRules =
    "Welcome\nHello!\nReply\nNot yet.\nWindow\n20\nNot allowed here.\nCount\n2\nTracks\nKX1\nMR2\n";

}  // namespace

TEST_F(SettingsCheckTest, FindsWhatInOrvaneCfgIsAlmostSurelyAMistake) {
    const std::string label63(63, 'L');
    struct Case {
        const char* Name;
        std::string Content;
        std::vector<Expected> Findings;
    };
    const Case cases[] = {
        {"nothing wrong", kGoodLink, {}},
        {"nothing wrong, CR LF", "Listen\r\n29999\r\nSend\r\n\r\nHost\r\n127.0.0.1\r\nPass\r\ndemo", {}},
        {"listen port no number", "Listen\nabc\n", {{"orvane_cfg.txt:2", "\"abc\" is no number: the program stops"}}},
        {"listen port missing", "Listen\n", {{"orvane_cfg.txt:2", "listen port is missing"}}},
        {"listen port out of range", "Listen\n70000\n", {{"orvane_cfg.txt:2", "70000 is outside 1 to 65535"}}},
        {"send port out of range", "L\n29999\nS\n0\n", {{"orvane_cfg.txt:4", "send port 0 is outside"}}},
        {"send port no number", "L\n29999\nS\nabc\nH\n127.0.0.1\nP\ndemo\n",
         {{"orvane_cfg.txt:4", "\"abc\" is no number: the listen port 29999 is used"}}},
        {"text and blanks after numbers", "L\n29999x\nS\n29998 \nH\n127.0.0.1\nP\ndemo\n",
         {{"orvane_cfg.txt:2", "\"x\" after the number is ignored"}, {"orvane_cfg.txt:4", "blanks at the end"}}},
        {"blank after the address", "L\n29999\nS\n29998\nH\n127.0.0.1 \nP\ndemo\n",
         {{"orvane_cfg.txt:6", "blanks at the end of the address"}}},
        {"a host name", "L\n29999\nS\n29998\nH\nlocalhost\nP\ndemo\n", {{"orvane_cfg.txt:6", "not an IPv4 address"}}},
        {"blank after the password", "L\n29999\nS\n29998\nH\n127.0.0.1\nP\ndemo \n",
         {{"orvane_cfg.txt:8", "blanks at the end of the password"}}},
        {"empty password", "L\n29999\nS\n29998\nH\n127.0.0.1\nP\n\n", {{"orvane_cfg.txt:8", "password is empty"}}},
        {"password too long", "L\n29999\nS\n29998\nH\n127.0.0.1\nP\n0123456789abcdefgh\n",
         {{"orvane_cfg.txt:8", "longer than 15"}}},
        {"password of exactly 15", "L\n29999\nS\n29998\nH\n127.0.0.1\nP\n0123456789abcde\n", {}},
        {"file ends after the listen port", "L\n29999\n", {{"orvane_cfg.txt:3", "the file ends here"}}},
        // A 15-character address is whole, but its line end becomes the
        // next label, and the password line's label becomes the password.
        {"address of 15 characters", "L\n29999\nS\n29998\nH\n192.168.100.200\nAdmin password\ndemo\n",
         {{"orvane_cfg.txt:6", "the address reaches the reader's limit of 15"}}},
        {"label of 63 characters", label63 + "\n29999\n",
         {{"orvane_cfg.txt:1", "this label reaches the reader's limit of 63"},
          {"orvane_cfg.txt:1", "the listen port \"\" is no number"}}},
        {"a 0 byte in a label", std::string("Lis\0ten\n29999\n", 14),
         {{"orvane_cfg.txt:1", "holds a 0 byte"}, {"orvane_cfg.txt:1", "\"ten\" is no number"}}},
    };
    for (const Case& c : cases) ExpectFindings(CheckLink(c.Content), c.Findings, c.Name);
}

TEST_F(SettingsCheckTest, FindsWhatInSetupTxtIsAlmostSurelyAMistake) {
    const std::string text63(63, 'w');
    const std::string head = "W\nHello\nR\nNot yet\nV\n20\nReject\nC\n";
    struct Case {
        const char* Name;
        std::string Content;
        std::vector<Expected> Findings;
    };
    const Case cases[] = {
        {"nothing wrong", kGoodRules, {}},
        {"no tracks, nothing after", head + "0\nT\n", {}},
        {"welcome of 63 characters shifts every later line", "W\n" + text63 + "\nR\nNot yet\nV\n20\nReject\nC\n0\nT\n",
         {{"Setup.txt:2", "the welcome text reaches the reader's limit of 63"},
          {"Setup.txt:5", "\"V\" is no number: it is read as 0, so no vote"},
          {"Setup.txt:8", "\"C\" is no number"},
          {"Setup.txt:10", "more lines follow the 0 tracks"}}},
        {"vote window no number", "W\nHello\nR\nNot yet\nV\nsixty\nReject\nC\n0\nT\n",
         {{"Setup.txt:6", "\"sixty\" is no number"}}},
        {"negative vote window", "W\nHello\nR\nNot yet\nV\n-1\nReject\nC\n0\nT\n",
         {{"Setup.txt:6", "-1 seconds is outside 0 to 4294967"}}},
        {"track count out of range", head + "256\nT\nKX1\n",
         {{"Setup.txt:9", "256 is outside 0 to 255"}, {"Setup.txt:11", "more lines follow the 0 tracks"}}},
        {"fewer track lines than the count", head + "4\nT\nKX1\nMR2\n",
         {{"Setup.txt:13", "count says 4 tracks, but only 2 lines follow"}}},
        {"more track lines than the count", head + "1\nT\nKX1\nMR2\n",
         {{"Setup.txt:12", "more lines follow the 1 track the count names"}}},
        {"track code longer than 7", head + "3\nT\nKX1KX2KX3\nMR2\n",
         {{"Setup.txt:11", "\"KX1KX2K\" reaches the reader's limit of 7"}}},
        {"track code of exactly 7", head + "2\nT\nABCDEFG\nMR2\n",
         {{"Setup.txt:11", "\"ABCDEFG\" reaches the reader's limit"}, {"Setup.txt:12", "more lines follow"}}},
        {"blank and empty track lines", head + "3\nT\nKX1 \n\nMR2\n",
         {{"Setup.txt:11", "blanks at the end of the track code \"KX1 \""}, {"Setup.txt:12", "an empty track line"}}},
        {"file ends early", "W\nHello\nR\n", {{"Setup.txt:4", "the file ends here"}}},
        {"track count with text after it", head + "1x\nT\nKX1\n", {{"Setup.txt:9", "\"x\" after the number"}}},
    };
    for (const Case& c : cases) ExpectFindings(CheckRules(c.Content), c.Findings, c.Name);
}

TEST_F(SettingsCheckTest, MissingFilesAreFindings) {
    std::filesystem::remove("orvane_cfg.txt");
    Findings findings;
    EXPECT_EQ(CheckSettings(Collect, &findings), 2);
    ExpectFindings(findings,
                   {{"orvane_cfg.txt", "cannot be opened: the program stops with \"Could not load orvane_cfg.txt\""},
                    {"Setup.txt", "missing: the rules are off"}},
                   "both missing");
    WriteFile("orvane_cfg.txt", kGoodLink);
    WriteFile("Setup.txt", kGoodRules);
    findings.clear();
    EXPECT_EQ(CheckSettings(Collect, &findings), 0) << Describe(findings);
}

// Whatever the bytes, the check reads the same values as the program:
// the line numbers it reports rest on that.
TEST_F(SettingsCheckTest, ReadsEveryFileAsTheProgramDoes) {
    std::mt19937 random(20261215);
    const std::vector<std::string> pieces = {"\n", "\r\n", "\r", std::string(1, '\0'), "\x1a", " ", "29999", "0",
                                             "-3", "255", "127.0.0.1", "KX1", "ABCDEFG", "x", std::string(70, 'L'),
                                             std::string(63, 'w'), std::string(15, '9'), "\t7 "};
    for (int round = 0; round < 400; ++round) {
        std::string content;
        const int count = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i) content += pieces[random() % pieces.size()];

        LinkSettings checked;
        CheckLink(content, &checked);
        ResetAppState();
        WriteFile("orvane_cfg.txt", content);
        if (LoadLinkSettings()) {
            EXPECT_EQ(checked.ListenPort, App.LinkSettings.ListenPort) << round;
            EXPECT_EQ(checked.SendPort, App.LinkSettings.SendPort) << round;
            EXPECT_STREQ(checked.HostAddress, App.LinkSettings.HostAddress) << round;
            EXPECT_STREQ(checked.AdminPassword, App.LinkSettings.AdminPassword) << round;
        }

        RaceRules rules;
        CheckRules(content, &rules);
        ResetAppState();
        WriteFile("Setup.txt", content);
        LoadRaceRules();
        const RaceRules& loaded = App.RaceRules;
        EXPECT_STREQ(rules.WelcomeText, loaded.WelcomeText) << round;
        EXPECT_STREQ(rules.VoteReplyText, loaded.VoteReplyText) << round;
        EXPECT_EQ(rules.VoteWindowSeconds, loaded.VoteWindowSeconds) << round;
        EXPECT_STREQ(rules.TrackRejectText, loaded.TrackRejectText) << round;
        ASSERT_EQ(rules.TrackCount, loaded.TrackCount) << round;
        for (int row = 0; row < loaded.TrackCount; ++row)
            EXPECT_STREQ(rules.AllowedTracks[row], loaded.AllowedTracks[row]) << round << " row " << row;
    }
}
