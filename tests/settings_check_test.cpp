// The findings of the settings reader, which `tarvik-service --check`
// prints and a reload of the service refuses on: what it finds in broken
// files, on which line, that it says what the program really does, and
// that it never repeats the password.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app_state.h"
#include "settings/settings.h"
#include "support/temp_folder.h"

namespace {

using Findings = std::vector<std::string>;

// Copies the kept texts into a vector. Count may exceed the number of kept texts, and the check
// here fails once it does, so a test that overflows the list on purpose has to read the fields of
// the reading itself.
Findings Listed(const SettingsFindings& found) {
    EXPECT_LE(found.Count, kFindingsKept);
    return Findings(found.Text, found.Text + found.Kept());
}

class SettingsCheckTest : public ::testing::Test {
protected:
    // The loaded settings sit in the global App, so each test starts from a reset one.
    void SetUp() override { ResetAppState(); }

    // The files as --check reads them.
    // orvane_cfg.txt private to its owner, as it should be, unless a test
    // says otherwise.
    Findings CheckLink(const std::string& content, LinkReading* read = nullptr) {
        Folder.Write(kLinkSettingsFile, content);
        // Owner read and write only, set after each write. A file created with common default
        // permissions is readable by everyone, which is a finding of its own and would break every
        // case that expects an exact list.
        std::filesystem::permissions(kLinkSettingsFile,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        LinkReading reading;
        ReadLinkSettingsFile(&reading);
        // Hands out the whole reading for tests that need more than the findings, such as the
        // file's mode.
        if (read != nullptr) *read = reading;
        return Listed(reading.Findings);
    }
    // Leaves the permission bits alone, unlike CheckLink, because the mode of Setup.txt is not
    // judged.
    Findings CheckRules(const std::string& content) {
        Folder.Write(kRaceRulesFile, content);
        RulesReading reading;
        ReadRaceRulesFile(&reading);
        return Listed(reading.Findings);
    }

    // The tests use the same bare file names with Folder.Write, with std::filesystem and in the
    // readers, so all of them have to resolve to this folder.
    TempFolder Folder;
};

// A finding expected: where ("Setup.txt:11") and a phrase of what.
struct Expected {
    // The file name with its line, or the name alone when the finding is about the file as a
    // whole.
    std::string Where;
    // Any part of the text after that, so the rest of the wording can change without touching the
    // tests.
    std::string Says;
};

std::string Describe(const Findings& findings) {
    std::string all;
    for (const std::string& f : findings) all += "\n  " + f;
    return all;
}

// Compares count, order and content. The ASSERT keeps the loop from indexing past the shorter
// list; it leaves only this helper, so the calling test goes on with its next case.
void ExpectFindings(const Findings& found, const std::vector<Expected>& expected, const char* name) {
    ASSERT_EQ(found.size(), expected.size()) << name << Describe(found);
    for (size_t i = 0; i < expected.size(); ++i) {
        // rfind from position 0 tests for a prefix. The ": " after the place keeps "Setup.txt:1"
        // from matching a finding on "Setup.txt:11".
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
    // Marks the findings that keep the program from starting its link, as opposed to those where
    // it goes on with another value.
    const std::string stops = "the program stops with ";
    struct Case {
        const char* Name;
        std::string Content;
        std::vector<Expected> Findings;
    };
    // Some pairs differ by little. An empty send port line gives no finding, while "abc" there
    // does. An address of 15 characters is a finding but a password of 15 is not, since nothing is
    // read after the password that a left-over line end could shift. Contents with a 0 byte are
    // built with an explicit length, because a std::string made from a bare literal would end at
    // that byte.
    const Case cases[] = {
        {"nothing wrong", kGoodLink, {}},
        {"nothing wrong, CR LF", "Listen\r\n29999\r\nSend\r\n\r\nHost\r\n127.0.0.1\r\nPass\r\ndemo", {}},
        // The program trims what follows the address and reaches the
        // simulator; blanks after a number are ignored just as well.
        {"blanks after the address and the ports", "L\n29999 \nS\n29998\t\nH\n127.0.0.1 \t\nP\ndemo\n", {}},
        {"listen port no number", "Listen\nabc\n",
         {{"orvane_cfg.txt:2", "holds no number: " + stops + "\"Listen port is not valid\""}}},
        {"listen port missing", "Listen\n", {{"orvane_cfg.txt:2", "listen port is missing: " + stops}}},
        {"listen port out of range", "Listen\n70000\n", {{"orvane_cfg.txt:2", "outside 1 to 65535: " + stops}}},
        {"send port out of range", "L\n29999\nS\n0\n",
         {{"orvane_cfg.txt:4", "send port is outside 1 to 65535: " + stops + "\"Send port is not valid\""}}},
        {"send port no number", "L\n29999\nS\nabc\nH\n127.0.0.1\nP\ndemo\n",
         {{"orvane_cfg.txt:4", "holds no number: the listen port's number is used for it too"}}},
        {"text after a number", "L\n29999x\nS\n29998\nH\n127.0.0.1\nP\ndemo\n",
         {{"orvane_cfg.txt:2", "what follows the number on its line is ignored"}}},
        {"a host name", "L\n29999\nS\n29998\nH\nlocalhost\nP\ndemo\n",
         {{"orvane_cfg.txt:6", "not an IPv4 address in dotted form"}}},
        {"address 0.0.0.0", "L\n29999\nS\n29998\nH\n0.0.0.0\nP\ndemo\n",
         {{"orvane_cfg.txt:6", "every answer is dropped"}}},
        {"file ends after the listen port", "L\n29999\n",
         {{"orvane_cfg.txt:3", "the file ends here: there is no simulator address, so " + stops +
                                   "\"Simulator address is not valid\""}}},
        {"blank after the password", "L\n29999\nS\n29998\nH\n127.0.0.1\nP\ndemo \n",
         {{"orvane_cfg.txt:8", "blanks at the end of the password"}}},
        {"empty password", "L\n29999\nS\n29998\nH\n127.0.0.1\nP\n\n", {{"orvane_cfg.txt:8", "password is empty"}}},
        {"no password line", "L\n29999\nS\n29998\nH\n127.0.0.1\nP\n",
         {{"orvane_cfg.txt:8", "the file ends here: there is no administrator password"}}},
        {"a 0 byte in the password", std::string("L\n29999\nS\n29998\nH\n127.0.0.1\nP\nde\0mo\n", 37),
         {{"orvane_cfg.txt:8", "holds a 0 byte: only what comes before it is sent"}}},
        {"password too long", "L\n29999\nS\n29998\nH\n127.0.0.1\nP\n0123456789abcdefgh\n",
         {{"orvane_cfg.txt:8", "longer than 15"}}},
        {"password of exactly 15", "L\n29999\nS\n29998\nH\n127.0.0.1\nP\n0123456789abcde\n", {}},
        // A 15-character address is whole, but its line end becomes the
        // next label, and the password line's label becomes the password.
        {"address of 15 characters", "L\n29999\nS\n29998\nH\n192.168.100.200\nAdmin password\ndemo\n",
         {{"orvane_cfg.txt:6", "the address reaches the reader's limit of 15"}}},
        {"label of 63 characters", label63 + "\n29999\n",
         {{"orvane_cfg.txt:1", "this label reaches the reader's limit of 63"},
          {"orvane_cfg.txt:1", "the listen port line holds no number"}}},
        {"a 0 byte in a label", std::string("Lis\0ten\n29999\n", 14),
         {{"orvane_cfg.txt:1", "holds a 0 byte"}, {"orvane_cfg.txt:1", "the listen port line holds no number"}}},
    };
    // Every case overwrites the same file, and its name goes into the failure message to tell the
    // cases apart.
    for (const Case& c : cases) ExpectFindings(CheckLink(c.Content), c.Findings, c.Name);
}

TEST_F(SettingsCheckTest, FindsWhatInSetupTxtIsAlmostSurelyAMistake) {
    // Fills the welcome text up to its limit, leaving the line end for the next read.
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
        {"escape bytes in the texts", "W\nHi \x1b[2J\nR\nNot\tyet\nV\n20\nRe\x7fject\nC\n0\nT\n",
         {{"Setup.txt:2", "the welcome text \"Hi \\x1B[2J\" holds control bytes"},
          {"Setup.txt:4", "the vote reply \"Not\\x09yet\" holds control bytes"},
          {"Setup.txt:7", "the track reject text \"Re\\x7Fject\" holds control bytes"}}},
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
        {"blank, empty and escaped track lines", head + "4\nT\nKX1 \n\nMR2\nK\x1bX\n",
         {{"Setup.txt:11", "blanks at the end of the track code \"KX1 \""},
          {"Setup.txt:12", "an empty track line"},
          {"Setup.txt:14", "the track code \"K\\x1BX\" holds control bytes"}}},
        {"file ends early", "W\nHello\nR\n", {{"Setup.txt:4", "the file ends here"}}},
        {"track count with text after it", head + "1x\nT\nKX1\n", {{"Setup.txt:9", "\"x\" after the number"}}},
    };
    // The lists must be complete: a mistake that causes further findings has to name them all, in
    // the order of the file.
    for (const Case& c : cases) ExpectFindings(CheckRules(c.Content), c.Findings, c.Name);
}

// Findings on Setup.txt quote the value they complain about; those on orvane_cfg.txt must not,
// since any of its lines may turn out to hold the password.
TEST_F(SettingsCheckTest, NoFindingRepeatsThePasswordWhereverItLands) {
    // Lines left out or added shift the password onto the line of any
    // other value: no finding may then quote it, as a word or a number.
    const std::vector<std::string> lines = {"Listen port", "29999", "Send port", "29998",
                                            "Simulator address", "127.0.0.1", "Admin password"};
    // A plain word, a number outside the port range, and a number with text after it that also
    // resembles an address, so that each kind of port and address finding can be provoked.
    for (const std::string secret : {"ZQxSecretPw", "99999", "1.2.3"}) {
        for (size_t dropped = 0; dropped <= lines.size(); ++dropped) {
            for (const bool extra : {false, true}) {
                std::string content = extra ? "one more line\n" : "";
                for (size_t i = dropped; i < lines.size(); ++i) content += lines[i] + "\n";
                content += secret + "\n";
                const Findings found = CheckLink(content);
                for (const std::string& finding : found)
                    EXPECT_EQ(finding.find(secret), std::string::npos)
                        << secret << ", " << dropped << " lines left out: " << finding;
            }
        }
    }
    // The case that once printed it: the send port lines missing.
    const Findings found = CheckLink("Listen port\n29999\nSimulator address\n127.0.0.1\nAdmin password\nZQxSecretPw\n");
    EXPECT_FALSE(found.empty());
}

TEST_F(SettingsCheckTest, FilesThatCannotBeReadAreFindings) {
    // Neither file: where they were looked for, and what the program does.
    const std::string folder = Folder.Path().filename().string() + "\": ";
    LinkReading missing;
    ReadLinkSettingsFile(&missing);
    ExpectFindings(Listed(missing.Findings), {{"orvane_cfg.txt", "missing in \""}}, "no orvane_cfg.txt");
    EXPECT_NE(std::string(missing.Findings.Text[0]).find(folder + "the program stops with \"Could not load"),
              std::string::npos);
    RulesReading rules;
    ReadRaceRulesFile(&rules);
    // A missing Setup.txt only turns the rules off, while a missing orvane_cfg.txt stops the
    // program.
    ExpectFindings(Listed(rules.Findings), {{"Setup.txt", folder + "the rules are off"}}, "no Setup.txt");

    // A folder in its place: a finding, never "missing", never read.
    std::filesystem::create_directory(kRaceRulesFile);
    // Starts from an empty reading, so nothing of the missing file's result can be mistaken for
    // this one.
    rules = RulesReading{};
    ReadRaceRulesFile(&rules);
    ExpectFindings(Listed(rules.Findings), {{"Setup.txt", "cannot be read in \""}}, "a folder as Setup.txt");
    EXPECT_NE(std::string(rules.Findings.Text[0]).find(folder + "it is a folder: "), std::string::npos);
    EXPECT_EQ(rules.File.Status, FileStatus::NotAFile);
}

TEST_F(SettingsCheckTest, APasswordFileEveryoneCanReadIsAFinding) {
    namespace fs = std::filesystem;
    LinkReading read;
    EXPECT_TRUE(CheckLink(kGoodLink, &read).empty());
    // A file with owner read and write set has a mode other than 0 wherever such bits exist, so 0
    // means there is nothing to test here.
    if (read.File.Mode == 0) GTEST_SKIP() << "no permission bits on this platform";
    // Changes the mode in place and then calls the reader directly. Going through CheckLink would
    // make the file private again and the finding would be gone.
    fs::permissions(kLinkSettingsFile, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                           fs::perms::others_read);
    LinkReading reading;
    ReadLinkSettingsFile(&reading);
    ExpectFindings(Listed(reading.Findings),
                   {{"orvane_cfg.txt", "anyone on this machine can read it (mode 0644), and it holds the "
                                       "administrator password: "}},
                   "mode 644");
    // Setup.txt holds nothing secret.
    Folder.Write(kRaceRulesFile, kGoodRules);
    // Even the widest mode gives no finding for this file.
    fs::permissions(kRaceRulesFile, fs::perms::all);
    EXPECT_TRUE(CheckRules(kGoodRules).empty());
}

// Past the limit the findings are still counted but their texts are dropped, so a caller can say
// how many there are in all.
TEST_F(SettingsCheckTest, ManyFindingsAreCountedPastThoseKept) {
    std::string content = "W\nHello\nR\nNot yet\nV\n20\nReject\nC\n40\nT\n";
    for (int i = 0; i < 40; ++i) content += "\n";
    Folder.Write(kRaceRulesFile, content);
    RulesReading reading;
    ReadRaceRulesFile(&reading);
    EXPECT_EQ(reading.Findings.Count, 40);
    EXPECT_EQ(reading.Findings.Kept(), kFindingsKept);
    EXPECT_EQ(std::string(reading.Findings.Text[kFindingsKept - 1]).rfind("Setup.txt:42: an empty track line", 0), 0u);
}
