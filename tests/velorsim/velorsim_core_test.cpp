// velorsim's scenario reader and behaviour, driven without sockets.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "platform/net.h"
#include "settings/settings.h"
#include "velorsim/options.h"
#include "velorsim/scenario.h"
#include "velorsim/simulator.h"
#include "velorsim/input.h"
#include "wire/packet_text.h"
#include "wire/packets.h"

namespace {

// Parses a scenario that must be valid. A failure is recorded with the reader's reason but does
// not stop the test, so the caller gets whatever was read and has to check the size before
// indexing.
std::vector<ScenarioEvent> Parse(const std::string& text) {
    std::vector<ScenarioEvent> events;
    std::string error;
    EXPECT_TRUE(ParseScenario(text, events, error)) << error;
    return events;
}

}  // namespace

TEST(VelorsimScenario, EventsTimesAndArguments) {
    // The text mixes what the reader accepts: CRLF and LF endings, blank and indented comment
    // lines, absolute and relative times, quoted texts with escapes, and hexadecimal bytes. Events
    // come out in the order of their lines, so events[3] is the mss line.
    std::vector<ScenarioEvent> events = Parse(
        "# a race night\r\n"
        "\r\n"
        "0 state players=3 conns=4 race=qual qual=2 laps=5 track=KX2 flags=game,multi\r\n"
        "1.5 players 6\n"
        "+0.25 flags +paused -game\n"
        "  # indented comment\n"
        "2 mss \"Anna\" \"Bert\" \"say \\\"hi\\\" \\x01 \xE2\x82\xAC\"\n"
        "2 raw 53 54 41\t00 ff\n"
        "2 raw\n"
        "3 mpe\n"
        "3.001 mpe 600\n"
        "4 mps guest \"Night\"\n"
        "4 vote 7\n"
        "4 race 3\n"
        "4 flags 0x8001\n");
    // Comments and blank lines make no event, which leaves twelve. The ASSERT stops the test here,
    // since the lines below index up to 11.
    ASSERT_EQ(events.size(), 12u);
    // Lines are counted from 1, with the comment and the blank line included.
    EXPECT_EQ(events[0].Line, 3);
    EXPECT_EQ(events[0].Kind, ScenarioEventKind::State);
    EXPECT_EQ(events[0].Change.Players, 3);
    EXPECT_EQ(events[0].Change.Conns, 4);
    EXPECT_EQ(events[0].Change.RaceState, 2);
    EXPECT_EQ(events[0].Change.Qual, 2);
    EXPECT_EQ(events[0].Change.Laps, 5);
    EXPECT_EQ(events[0].Change.Track, "KX2");
    // A plain list gives the flags as a whole: game is bit 0 and multi is bit 9.
    EXPECT_EQ(events[0].Change.Flags, (1u << 0) | (1u << 9));
    EXPECT_EQ(events[1].AtMs, 1500u);
    // A field the line does not name stays without a value, which keeps it apart from a field set
    // to 0.
    EXPECT_FALSE(events[1].Change.Conns.has_value());
    // A leading + counts from the event before: 1500 + 250.
    EXPECT_EQ(events[2].AtMs, 1750u);
    // Signed names go to two masks and leave Flags without a value, so the line describes a change
    // and not a full set.
    EXPECT_EQ(events[2].Change.SetFlags, 1u << 2);
    EXPECT_EQ(events[2].Change.ClearFlags, 1u << 0);
    EXPECT_FALSE(events[2].Change.Flags.has_value());
    EXPECT_EQ(events[3].Kind, ScenarioEventKind::NamedChat);
    EXPECT_EQ(events[3].NameA, "Anna");
    EXPECT_EQ(events[3].NameB, "Bert");
    EXPECT_EQ(events[3].Text, "say \"hi\" \x01 \x80");  // the euro sign is 0x80 on the wire
    // Blanks and tabs both separate the bytes, and the byte 0 is kept. A bare raw, checked next,
    // is an empty datagram and no error.
    EXPECT_EQ(events[4].Bytes, (ByteVector{'S', 'T', 'A', 0, 0xFF}));
    EXPECT_TRUE(events[5].Bytes.empty());
    EXPECT_EQ(events[6].Size, 8u);
    EXPECT_EQ(events[7].Size, 600u);
    EXPECT_EQ(events[7].AtMs, 3001u);
    EXPECT_EQ(events[8].Number, 0);
    EXPECT_EQ(events[8].Text, "Night");
    EXPECT_EQ(events[9].Number, 7);
    EXPECT_EQ(events[10].Change.RaceState, 3);
    // A number can set bits that have no name, such as bit 15 here.
    EXPECT_EQ(events[11].Change.Flags, 0x8001);
}

TEST(VelorsimScenario, ErrorsNameTheLine) {
    struct Case {
        std::string Text;
        std::string Error;
    };
    // Many rows sit just past a limit: 256 for a byte, 128 bytes where 127 fit, 25 where 24 fit,
    // 4097 where 4096 are allowed. The pair "2 sta", "1 sta" shows that times may not run
    // backwards, and the error names the second line.
    const std::vector<Case> cases = {
        {"1 bogus\n", "line 1: unknown event \"bogus\""},
        {"\n# note\nsoon players 1\n", "line 3: bad time \"soon\""},
        {"1.2345 sta\n", "line 1: bad time"},
        {"-1 sta\n", "line 1: bad time"},
        {"2 sta\n1 sta\n", "line 2: time 1.000 is before the previous event at 2.000"},
        {"1\n", "line 1: an event must follow the time"},
        {"1 players 256\n", "line 1: players needs a number from 0 to 255"},
        {"1 state players\n", "line 1: state needs field=value"},
        {"1 state speed=3\n", "line 1: unknown state field \"speed\""},
        {"1 race fast\n", "line 1: race needs none, race, qual"},
        {"1 track ABCDEFGHI\n", "line 1: track needs a code of 1 to 8"},
        {"1 flags +turbo\n", "line 1: unknown flag \"turbo\""},
        {"1 flags game,turbo\n", "line 1: unknown flag \"turbo\""},
        {"1 flags 0x10000\n", "line 1: flags: \"0x10000\" is no 16-bit number"},
        {"1 mso hello\n", "line 1: mso needs a text in double quotes"},
        {"1 mso \"open\n", "line 1: text has no closing quote"},
        {"1 mso \"a\"b\n", "line 1: a space must follow the closing quote"},
        {"1 mso \"\\q\"\n", "line 1: unknown escape"},
        {"1 mso \"\xC4\x80\"\n", "line 1: character U+0100 has no Windows-1252 byte"},
        {"1 mso \"\xFF\"\n", "line 1: text is not valid UTF-8"},
        {"1 mso \"" + std::string(128, 'x') + "\"\n", "line 1: mso is 128 bytes; at most 127 fit"},
        {"1 mss \"a\" \"b\"\n", "line 1: mss text needs a text in double quotes"},
        {"1 mss \"" + std::string(25, 'a') + "\" \"b\" \"t\"\n", "line 1: mss first name is 25 bytes; at most 24 fit"},
        {"1 mps \"x\"\n", "line 1: mps needs host or guest"},
        {"1 mpe 3\n", "line 1: mpe length must be from 4 to 4096"},
        {"1 raw 5\n", "line 1: raw needs whole bytes"},
        {"1 raw zz\n", "line 1: raw: \"zz\" is no hexadecimal byte"},
        {"1 sta now\n", "line 1: unexpected \"now\" after the event"},
        {"1 vote\n", "line 1: vote needs a connection number"},
        {"1000001 sta\n", "line 1: time 1000001.000 is past the last allowed"},
        // Lines that once crashed velorsim or left the reason empty.
        {"0 flags +game \"\"\n", "line 1: flags changes are +name or -name, not \"\""},
        {"0 flags \"\"\n", "line 1: flags takes names or a number, not a quoted text"},
        {"0 flags +game \"x\"\n", "line 1: flags changes are +name or -name, not \"x\""},
        {"0 flags +\n", "line 1: unknown flag \"\""},
        {"0 flags +game game\n", "line 1: flags changes are +name or -name, not \"game\""},
        {"0 flags 0x-1\n", "line 1: flags: \"0x-1\" is no 16-bit number"},
        {"0 flags 0x\n", "line 1: flags: \"0x\" is no 16-bit number"},
        {"0 flags 65536\n", "line 1: flags: \"65536\" is no 16-bit number"},
        {"0 flags bit11\n", "line 1: unknown flag \"bit11\""},
        {"0 flags front end\n", "line 1: unknown flag \"front\""},
        {"0 state flags=\n", "line 1: unknown flag \"\""},
        {"0 state =1\n", "line 1: unknown state field \"\""},
        {"0 state players=\n", "line 1: players needs a number from 0 to 255, not \"\""},
        {"0 state \"players=1\"\n", "line 1: state needs field=value, not \"players=1\""},
        {"0 players\n", "line 1: players needs a value"},
        {"0 players \"3\"\n", "line 1: players needs a value"},
        {"0 laps 1234567890\n", "line 1: laps needs a number from 0 to 255, not \"1234567890\""},
        {"0 laps +1\n", "line 1: laps needs a number from 0 to 255, not \"+1\""},
        {"0 vote 256\n", "line 1: vote needs a number from 0 to 255, not \"256\""},
        {"0 \"sta\"\n", "line 1: an event name must come after the time, not a quoted text"},
        {"\"0\" sta\n", "line 1: a line starts with its time in seconds"},
        {"+ sta\n", "line 1: bad time \"+\""},
        {"1. sta\n", "line 1: bad time \"1.\""},
        {".5 sta\n", "line 1: bad time \".5\""},
        {"0 mps host\n", "line 1: mps name needs a text in double quotes"},
        {"0 mpe \"8\"\n", "line 1: mpe length must be from 4 to 4096 bytes"},
        {"0 mpe 4097\n", "line 1: mpe length must be from 4 to 4096 bytes"},
        {"0 raw \"41\"\n", "line 1: raw takes hexadecimal bytes, not a quoted text"},
        {"0 raw " + std::string(2 * 4097, 'a') + "\n", "line 1: raw datagram longer than 4096 bytes"},
        {"0 mso \"\xE2\x82\"\n", "line 1: text is not valid UTF-8"},
        {"0 mso \"x\\\n", "line 1: text has no closing quote"},
        // Bytes of the file in a reason are inert: no escape reaches a terminal.
        {"0 \x1B[2Jbogus\n", "line 1: unknown event \"\\x1B[2Jbogus\""},
        {"0 mso \"\\\x1B\"\n", "line 1: unknown escape \"\\\\x1B\""},
        {"0 track \xC2\x9B" "31m\n",
         "line 1: track needs a code of 1 to 8 printable ASCII characters, not \"\\xC2\\x9B31m\""},
        {"0 sta \"\\\"\"\n", "line 1: unexpected \"\\\"\" after the event"},
        // Line numbers count every line: blank ones, comments, CRLF endings.
        {"# a\r\n\r\n  \t\r\n0 sta\r\n1 bogus\r\n", "line 5: unknown event \"bogus\""},
        {"0 sta\n\n\n\n0 bogus", "line 5: unknown event \"bogus\""},
    };
    for (const Case& c : cases) {
        std::vector<ScenarioEvent> events;
        std::string error;
        EXPECT_FALSE(ParseScenario(c.Text, events, error)) << c.Text;
        // Searching backwards from position 0 can match just at the start, so this asks whether
        // the error begins with the expected text.
        EXPECT_EQ(error.rfind(c.Error, 0), 0u) << "for " << c.Text << " got: " << error;
    }
}

// Whatever follows an event name, a line is either an event or refused
// with its line number and a reason, and nothing is thrown.
TEST(VelorsimScenario, EveryMisshapenLineGetsAReason) {
    // Fifteen names with 19 first words and 19 second words make 5415 lines. An empty word is
    // among them, so lines with fewer arguments are covered too.
    const std::vector<std::string> names = {"state", "players", "race", "track", "flags", "sta", "mso", "mss",
                                            "vote",  "start",   "mps",  "mpe",   "rtp",   "raw", "warp"};
    const std::vector<std::string> words = {"",     "\"\"",  "\"x\"", "+",      "-",        "+game", "-nothing",
                                            "=",    "flags=", "0x",    "0xFFFFF", "none",     "host",  "4",
                                            "9999999999", "zz",  "game,",  ",",      "players=1"};
    for (const std::string& name : names) {
        for (const std::string& first : words) {
            for (const std::string& second : words) {
                const std::string line = "0 " + name + " " + first + " " + second;
                std::vector<ScenarioEvent> events;
                std::string error;
                bool parsed = false;
                EXPECT_NO_THROW(parsed = ParseScenario("# header\n" + line + "\n", events, error)) << line;
                // Some combinations are valid events, such as "players 4" with nothing after it;
                // the rest must explain themselves.
                if (parsed) continue;
                EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << line << " gave: " << error;
                EXPECT_GT(error.size(), std::string("line 2: ").size()) << line << " gave no reason";
            }
        }
    }
}

// Flags are read by the names the log writes them with.
TEST(VelorsimScenario, FlagNamesAreTheLogsOwn) {
    // Takes each single bit through the log's writer and back through the reader. Bits 0 to 10
    // have names and must come back as the same value; for bits 11 to 15 whatever the log writes
    // must be refused.
    for (unsigned bit = 0; bit < 16; ++bit) {
        const uint16_t flag = static_cast<uint16_t>(1u << bit);
        char name[64];
        LineWriter line(name, sizeof name);
        AppendFlagNames(line, flag);
        std::vector<ScenarioEvent> events;
        std::string error;
        const bool named = bit <= 10;
        EXPECT_EQ(ParseScenario("0 flags " + std::string(name) + "\n", events, error), named) << name << ": " << error;
        if (named) {
            EXPECT_EQ(events[0].Change.Flags, flag) << name;
            EXPECT_EQ(FlagBit(name), static_cast<int>(bit)) << name;
        } else {
            EXPECT_EQ(FlagBit(name), -1) << name;
        }
    }
    EXPECT_EQ(FlagBit("front end"), -1);  // the table's spelling, which is not one word
    // The underscore makes it one word, as blanks separate words in a scenario line. A name must
    // match in full: neither a shorter "gam" nor a longer "gamex" will do.
    EXPECT_EQ(FlagBit("front_end"), 8);
    EXPECT_EQ(FlagBit("gam"), -1);
    EXPECT_EQ(FlagBit("gamex"), -1);
}

TEST(VelorsimOptions, ValuesAndMistakes) {
    Options options;
    std::string error;
    // Values may follow as the next argument or after an equals sign, and both forms appear here.
    // Port 0 is accepted.
    ASSERT_TRUE(ParseOptions({"--port", "0", "--bind=127.0.0.2", "--password-file", "pw", "--scenario", "s.scn",
                              "--log", "out.log", "--exit-at-end", "--linger=250"},
                             options, error))
        << error;
    EXPECT_EQ(options.Port, 0);
    EXPECT_EQ(options.Bind, "127.0.0.2");
    EXPECT_EQ(options.PasswordFile, "pw");
    EXPECT_EQ(options.Scenario, "s.scn");
    EXPECT_EQ(options.LogFile, "out.log");
    EXPECT_TRUE(options.ExitAtEnd);
    EXPECT_EQ(options.LingerMs, 250u);

    const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
        {{"--port", "65536"}, "--port needs a number from 0 to 65535"},
        {{"--port"}, "--port needs a value"},
        {{"--linger", "-1"}, "--linger needs milliseconds"},
        {{"--frobnicate"}, "unknown option \"--frobnicate\""},
        {{"extra"}, "unexpected argument \"extra\""},
        {{"--help=yes"}, "--help takes no value"},
        {{"--password", "a", "--password-file", "b"}, "give --password or --password-file, not both"},
        {{"--version=1"}, "--version takes no value"},
        {{"--port", "+80"}, "--port needs a number from 0 to 65535, not \"+80\""},
        {{"--port", "\x1B[2J"}, "--port needs a number from 0 to 65535, not \"\\x1B[2J\""},
        {{"--\x1B]0;x\x07"}, "unknown option \"--\\x1B]0;x\\x07\""},
        {{"\xC2\x9B"}, "unexpected argument \"\\xC2\\x9B\""},
    };
    for (const auto& [args, message] : bad) {
        Options o;
        EXPECT_FALSE(ParseOptions(args, o, error)) << args[0];
        EXPECT_EQ(error.rfind(message, 0), 0u) << error;
    }

    Options version;
    ASSERT_TRUE(ParseOptions({"--version"}, version, error));
    EXPECT_TRUE(version.Version);
    EXPECT_FALSE(version.Help);

    Options none;
    std::string password;
    EXPECT_FALSE(LoadPassword(none, password, error));
    Options tooLong;
    // Sixteen bytes pass the option parser; the limit of 15 is enforced by LoadPassword.
    ASSERT_TRUE(ParseOptions({"--password", "sixteen-bytes-xx"}, tooLong, error));
    EXPECT_FALSE(LoadPassword(tooLong, password, error));
    EXPECT_EQ(error, "the administrator password must be 1 to 15 bytes");
}

TEST(VelorsimInput, WholeNumbers) {
    struct Case {
        std::string Text;
        uint32_t Max;
        bool Valid;
        uint32_t Value;
    };
    // Just digits are taken: no sign, blank, prefix, point or 0 byte. Leading zeros are fine, so
    // "007" is 7. Nine digits is the most, which keeps the value far below what 32 bits can hold.
    const std::vector<Case> cases = {
        {"0", 255, true, 0},           {"255", 255, true, 255},       {"256", 255, false, 0},
        {"007", 255, true, 7},         {"65535", 65535, true, 65535}, {"65536", 65535, false, 0},
        {"999999999", 999999999, true, 999999999},
        {"1000000000", 4000000000u, false, 0},  // ten digits are refused, whatever the limit
        {"", 255, false, 0},           {"+1", 255, false, 0},         {"-1", 255, false, 0},
        {" 1", 255, false, 0},         {"1 ", 255, false, 0},         {"0x10", 255, false, 0},
        {"1.5", 255, false, 0},        {std::string("1\0", 2), 255, false, 0},
    };
    for (const Case& c : cases) {
        // A value that no row expects, so a write on refusal would show.
        uint32_t value = 12345;
        EXPECT_EQ(ParseWholeNumber(c.Text, c.Max, value), c.Valid) << c.Text;
        EXPECT_EQ(value, c.Valid ? c.Value : 12345u) << c.Text;  // a refusal leaves the value alone
    }
}

TEST(VelorsimInput, BytesOfFilesAndArgumentsArePrintedInert) {
    // Quotes and backslashes are escaped along with control bytes. Printable UTF-8 such as C3 A9
    // stays, while C2 9B, a stray 9B and a cut sequence turn into upper-case escapes, byte by
    // byte. Some literals are split in two because a hexadecimal escape in C++ would otherwise
    // swallow the digits after it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain words", "plain words"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // UTF-8 stays readable
        {"say \"hi\" back\\slash", "say \\\"hi\\\" back\\\\slash"},
        {"\x1B[2J\x1B]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
        {"line\nbreak\rreturn\ttab", "line\\x0Abreak\\x0Dreturn\\x09tab"},
        {"del\x7F", "del\\x7F"},
        {"c1 csi \xC2\x9B" "31m", "c1 csi \\xC2\\x9B31m"},  // U+009B steers some terminals
        {"lone \x9B byte", "lone \\x9B byte"},
        {"cut \xE2\x82", "cut \\xE2\\x82"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"name \xE2\x80\xAE" "txt.exe", "name \\xE2\\x80\\xAEtxt.exe"},  // shown reversed otherwise
    };
    for (const auto& [raw, shown] : cases) {
        EXPECT_EQ(Inert(raw), shown);
        EXPECT_EQ(Quoted(raw), "\"" + shown + "\"");
    }
}

namespace {

// A scratch folder for files that velorsim is to read.
class VelorsimFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Static, so the generator is seeded once and later tests in the same process draw new
        // names; the random seed makes a clash between parallel runs unlikely.
        static std::mt19937_64 names(std::random_device{}());
        Directory = std::filesystem::temp_directory_path() / ("velorsim-files-" + std::to_string(names()));
        // Makes the scratch folder and, inside it, a folder to be named where a file is expected.
        std::filesystem::create_directories(Directory / "folder");
    }
    void TearDown() override {
        // With an error code the removal does not throw for a file-system failure, so leftovers
        // cannot fail a test.
        std::error_code ignored;
        std::filesystem::remove_all(Directory, ignored);
    }
    std::string Write(const char* name, const std::string& content) {
        // Binary mode keeps CRLF and 0 bytes as given. The stream is a temporary that closes at
        // the end of the statement, so the content is in the file before the path is returned.
        std::ofstream(Directory / name, std::ios::binary) << content;
        return (Directory / name).string();
    }
    std::string PathOf(const char* name) const { return (Directory / name).string(); }

    std::filesystem::path Directory;
};

}  // namespace

// Every file velorsim cannot use is named, with the system's reason or
// what is wrong with it.
TEST_F(VelorsimFiles, ErrorsNameTheFileAndTheReason) {
    const std::string missing = PathOf("missing");
    const std::string folder = PathOf("folder");
    const std::string longPassword = Write("long.txt", std::string(5000, 'p'));
    const std::string badScenario = Write("bad.scn", "0 sta\n0 flags +game \"\"\n");
    // The file name itself holds an escape byte, to see that messages print paths inert too.
    const std::string escapeName = Write("x\x1B[2J.scn", "0 bogus\n");
    // Taken from the system, since the wording differs between platforms.
    const std::string noSuchFile = std::strerror(ENOENT);
    const std::string isFolder = std::strerror(EISDIR);

    // Naming an unreadable file is no mistake in the options: parsing must succeed, and the reason
    // comes from LoadPassword.
    auto passwordFrom = [](const std::string& path) {
        Options options;
        std::string error, password;
        EXPECT_TRUE(ParseOptions({"--password-file", path}, options, error)) << error;
        EXPECT_FALSE(LoadPassword(options, password, error)) << path;
        return error;
    };
    auto scenarioFrom = [](const std::string& path) {
        std::vector<ScenarioEvent> events;
        std::string error;
        EXPECT_FALSE(LoadScenario(path, events, error)) << path;
        return error;
    };
    // An empty path counts as a given file and gets the same reason as a missing one. For a
    // scenario that can be read but not parsed, the path comes first, then the parser's line
    // number and reason.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {passwordFrom(missing), "cannot read the password file \"" + missing + "\": " + noSuchFile},
        {passwordFrom(folder), "cannot read the password file \"" + folder + "\": " + isFolder},
        {passwordFrom(""), "cannot read the password file \"\": " + noSuchFile},
        {passwordFrom(longPassword), "the password file \"" + longPassword + "\" is longer than 4096 bytes"},
        {scenarioFrom(missing), "cannot read the scenario \"" + missing + "\": " + noSuchFile},
        {scenarioFrom(folder), "cannot read the scenario \"" + folder + "\": " + isFolder},
        {scenarioFrom(badScenario), badScenario + ": line 2: flags changes are +name or -name, not \"\""},
        {scenarioFrom(escapeName), PathOf("x\\x1B[2J.scn") + ": line 1: unknown event \"bogus\""},
    };
    for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

TEST_F(VelorsimFiles, PasswordIsTheFirstLineOfItsFile) {
    // The line ending, LF or CRLF, is not part of the password, and a missing one is fine. Fifteen
    // bytes is the longest that passes.
    const std::vector<std::pair<std::string, std::string>> good = {
        {"letmein\n", "letmein"}, {"letmein", "letmein"}, {"letmein\r\nsecond line\n", "letmein"},
        {"fifteen-bytes-x\n", "fifteen-bytes-x"},
    };
    for (const auto& [content, expected] : good) {
        Options options;
        std::string error, password;
        // Each round writes over the same file, since opening it for output empties it first.
        ASSERT_TRUE(ParseOptions({"--password-file", Write("pw", content)}, options, error));
        EXPECT_TRUE(LoadPassword(options, password, error)) << error;
        EXPECT_EQ(password, expected);
    }
    // An empty file, an empty first line, sixteen bytes, and a 0 byte inside. The last needs its
    // length of 11 given, or the string would end at "nul" and be a valid password.
    const std::vector<std::string> bad = {"", "\n", "sixteen-bytes-xx\n", std::string("nul\0inside\n", 11)};
    for (const std::string& content : bad) {
        Options options;
        std::string error, password;
        ASSERT_TRUE(ParseOptions({"--password-file", Write("pw", content)}, options, error));
        EXPECT_FALSE(LoadPassword(options, password, error)) << content;
        EXPECT_EQ(error, "the administrator password must be 1 to 15 bytes");
    }
}

namespace {

// A simulator whose datagrams and log lines are kept.
struct Harnessed {
    // Datagrams in the order the simulator sent them; tests clear it to count from 0 again.
    std::vector<ByteVector> Sent;
    std::vector<std::string> Lines;
    // Must come after Sent and Lines: members are built in the order declared, and the callbacks
    // write to both. They hold this, so a copied Harnessed would have callbacks that still fill
    // the first one.
    Simulator Sim{"letmein", [this](const ByteVector& d) { Sent.push_back(d); },
                  [this](const std::string& l) { Lines.push_back(l); }};

    void From(uint16_t port, const ByteVector& datagram) {
        Sim.Receive(datagram.data(), datagram.size(), NetLoopbackAddress(), port);
    }
    // The port to report to travels inside the packet, while the port it comes from tells who is
    // speaking. The defaults differ so that a mix-up would show.
    void Hello(const char* password, uint16_t replyPort = 4000, uint16_t fromPort = 5000) {
        ByteVector packet(kHelloSize);
        BuildHello(packet, replyPort, password);
        From(fromPort, packet);
    }
    void Chat(const std::string& text, uint16_t fromPort = 5000) {
        ByteVector packet(kChatSendSize);
        BuildChatSend(packet, text.c_str());
        From(fromPort, packet);
    }
    std::string All() const {
        std::string all;
        for (const std::string& l : Lines) all += l + "\n";
        return all;
    }
    StateReport LastReport() const {
        // Searches from the end for the newest report; without one, a report with its default
        // values comes back.
        for (auto it = Sent.rbegin(); it != Sent.rend(); ++it)
            if (HasTag(*it, "STA")) return ReadStateReport(*it);
        return {};
    }
};

}  // namespace

TEST(VelorsimSimulator, LogsInOnlyWithThePasswordAndNeverShowsIt) {
    Harnessed h;
    h.Hello("letmeout");
    h.From(5000, {'S', 'S', 'T', 0, 0, 0, 0, 0});
    EXPECT_TRUE(h.Sent.empty());
    EXPECT_FALSE(h.Sim.Connected());
    h.Hello("letmein");
    ASSERT_TRUE(h.Sim.Connected());
    // The port from inside the hello, not the 5000 it was sent from.
    EXPECT_EQ(h.Sim.Peer().ReplyPort, 4000);
    // Someone else on the same machine is not obeyed.
    h.From(5001, {'S', 'S', 'T', 0, 0, 0, 0, 0});
    EXPECT_TRUE(h.Sent.empty());
    h.From(5000, {'S', 'S', 'T', 0, 0, 0, 0, 0});
    EXPECT_EQ(h.Sent.size(), 1u);
    // The log tells a wrong password from a right one without printing either. The last line shows
    // the state a simulator starts with: one connection, no players, track KX1.
    EXPECT_EQ(h.Lines, (std::vector<std::string>{
                           "recv HLO port=4000 password=wrong",
                           "note HLO refused: wrong password from 127.0.0.1:5000",
                           "recv SST (ignored: not logged in)",
                           "recv HLO port=4000 password=ok",
                           "note HLO accepted: reporting to 127.0.0.1:4000",
                           "recv SST (ignored: not logged in)",
                           "recv SST",
                           "send STA players=0 conns=1 finished=0 race=none qual=0 laps=0 track=\"KX1\" flags=multi",
                       }));
    // Both "letmein" and "letmeout" begin with this, so one search covers the two.
    EXPECT_EQ(h.All().find("letme"), std::string::npos);
}

TEST(VelorsimSimulator, ChatPromptCommands) {
    Harnessed h;
    h.Hello("letmein");
    h.Chat("/restart");
    EXPECT_EQ(h.LastReport().StateFlags & kFlagGame, kFlagGame);
    EXPECT_EQ(h.LastReport().RaceState, 1);
    h.Chat("/track  RV2 ");
    EXPECT_STREQ(h.LastReport().Track, "RV2");
    // Commands are matched whatever their case. Ending the race keeps the chosen track.
    h.Chat("/END");
    EXPECT_EQ(h.LastReport().StateFlags & kFlagGame, 0);
    EXPECT_EQ(h.LastReport().StateFlags & kFlagFrontEnd, 0);  // a /track may follow
    EXPECT_EQ(h.LastReport().RaceState, 0);
    EXPECT_STREQ(h.LastReport().Track, "RV2");
    // Starts the count afresh, so the three replies below are Sent[0] to Sent[2].
    h.Sent.clear();
    h.Chat("good luck all");
    h.Chat("/track");
    h.Chat("/pitlane now");
    ASSERT_EQ(h.Sent.size(), 3u);
    // The text follows the tag and its 0 byte. Plain chat is sent back as it came, and a faulty
    // command is answered with a chat line.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.Sent[0].data()) + 4), "good luck all");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.Sent[1].data()) + 4),
              "/track needs a track code of 1 to 8 characters");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.Sent[2].data()) + 4), "Unknown command: /pitlane");
    for (const ByteVector& d : h.Sent) EXPECT_EQ(d.size(), kChatSize);
}

// A kick drops the driver it names (any case), as a server would: the
// chat says so and the report has one player and connection fewer.
TEST(VelorsimSimulator, KickDropsTheDriverItNames) {
    Harnessed h;
    h.Hello("letmein");
    ScenarioEvent arrive;
    arrive.Kind = ScenarioEventKind::State;
    arrive.Change.Players = 2;
    arrive.Change.Conns = 3;
    h.Sim.Fire(arrive);
    // A kick needs a name the simulator knows, and this chat line is where it learns it. The name
    // ends in an escape byte to follow it through chat and log.
    ScenarioEvent said;
    said.Kind = ScenarioEventKind::NamedChat;
    said.NameA = "Ana\x1b";
    said.Text = "darn";
    h.Sim.Fire(said);
    h.Sent.clear();
    h.Lines.clear();
    h.Chat("/kick nobody");
    h.Chat("/KICK ana\x1b");
    h.Chat("/kick Ana\x1b");  // gone already
    // The refused kick gives one packet, the successful one a chat line and a report, and the
    // repeated one another refusal.
    ASSERT_EQ(h.Sent.size(), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.Sent[0].data()) + 4),
              "/kick needs the name of a driver on the server");
    // Spelled as the driver's own name, not as typed, and with the raw byte on the wire; the log
    // lines below show it escaped.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.Sent[1].data()) + 4), "Ana\x1b was kicked");
    const StateReport report = ReadStateReport(h.Sent[2]);
    EXPECT_EQ(report.NumPlayers, 1);
    EXPECT_EQ(report.NumConns, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.Sent[3].data()) + 4),
              "/kick needs the name of a driver on the server");
    EXPECT_EQ(h.Lines[2], "recv MST text=\"/KICK ana\\x1B\"");
    EXPECT_EQ(h.Lines[3], "note kicked \"Ana\\x1B\": connection dropped");
}

TEST(VelorsimSimulator, WireTextIsLoggedEscapedAndToTheFieldEnd) {
    Harnessed h;
    h.Hello("letmein");
    // Windows-1252 bytes: E9 is a letter and is logged as UTF-8, 81 has no character and is logged
    // as an escape.
    h.Chat("\x1b[2J\"quoted\" back\\slash \xe9\x81");
    ByteVector conn(kConnMessageSize);
    BuildConnMessage(conn, 3, "");
    // Fills the text field to its last byte, so reading must stop at the end of the field: 64
    // letters are logged.
    for (size_t i = 8; i < kConnMessageSize; ++i) conn[i] = 'z';  // no 0 byte at all
    h.From(5000, conn);
    ByteVector key(kSendCharSize);
    BuildSendChar(key, 97, 3);
    h.From(5000, key);
    h.From(5000, {'V', 'T', 'C', 0, 0, 0, 0, 0});
    h.From(5000, {'A', 'C', 'K', 0, 1, 0, 0, 0});
    h.From(5000, {'M', 'S', 'T', 0});
    h.From(5000, {'Q', 'Q', 'Q', 0});
    // A tag of lower-case letters or of zero bytes is not printed as a tag; such a datagram is
    // logged as hexadecimal, 28 zero bytes giving 56 digits.
    h.From(5000, {'m', 's', 't', 0, '\n'});
    ByteVector state(kStateSize, 0);
    h.From(5000, state);
    // The same buffer, now with a proper tag: well formed, but of a kind that the simulator itself
    // sends, so it is logged and not obeyed.
    BuildStateReport(state, StateReport{});
    h.From(5000, state);
    EXPECT_EQ(h.Lines[2], "recv MST text=\"\\x1B[2J\\\"quoted\\\" back\\\\slash \xC3\xA9\\x81\"");
    EXPECT_EQ(h.Lines[4], "recv MTC conn=3 text=\"" + std::string(64, 'z') + "\"");
    EXPECT_EQ(h.Lines[5], "recv SCH code=97 modifiers=3");
    EXPECT_EQ(h.Lines[6], "recv VTC");
    EXPECT_EQ(h.Lines[7], "note no vote in progress to cancel");
    EXPECT_EQ(h.Lines[8], "recv ACK value=1");
    EXPECT_EQ(h.Lines[9], "recv MST size=4 invalid, expected 68");
    EXPECT_EQ(h.Lines[10], "recv QQQ size=4 unknown");
    EXPECT_EQ(h.Lines[11], "recv ??? size=5 hex=6D7374000A");
    EXPECT_EQ(h.Lines[12], "recv ??? size=28 hex=" + std::string(56, '0'));
    EXPECT_EQ(h.Lines[13], "recv STA players=0 conns=0 finished=0 race=none qual=0 laps=0 track=\"\" flags=none"
                           " (ignored: a packet the simulator sends)");
    EXPECT_EQ(h.Lines.size(), 14u);
}

// Past a few lines a second, datagrams from anyone but the peer are only
// counted, and a note a second says how many; the peer is always heard,
// and a right password logs in whatever the traffic.
TEST(VelorsimSimulator, StrangersPastAFewASecondAreCountedNotLogged) {
    Harnessed h;
    const ByteVector information{'S', 'S', 'T', 0, 0, 0, 0, 0};
    h.Sim.Tick(1000);
    h.Hello("letmein");  // from 5000, not yet the peer: one of the second's lines
    // Forty more than a second's allowance. The login used one line of it, so one less than the
    // allowance is logged here and 41 are just counted. The three ports share the one allowance.
    for (uint32_t i = 0; i < kForeignLinesPerSecond + 40; ++i) h.From(static_cast<uint16_t>(6000 + i % 3), information);
    // Not logged either, which makes the count 42, and the junk packet makes it 43.
    h.Hello("guess", 4000, 6001);
    h.From(6002, {'J', 'U', 'N', 'K'});
    h.From(5000, information);  // the peer, heard in the middle of it all
    h.Sim.Tick(1999);
    const size_t lines = h.Lines.size();
    h.Hello("letmein", 4001, 6003);  // a login moves the peer even now
    EXPECT_EQ(h.Sim.Peer().SourcePort, 6003);
    EXPECT_EQ(std::vector<std::string>(h.Lines.begin() + static_cast<long>(lines), h.Lines.end()),
              (std::vector<std::string>{"recv HLO port=4001 password=ok",
                                        "note HLO accepted: reporting to 127.0.0.1:4001"}));

    size_t strangerLines = 0;
    for (const std::string& line : h.Lines) strangerLines += line == "recv SST (ignored: not logged in)";
    EXPECT_EQ(strangerLines, kForeignLinesPerSecond - 1);
    EXPECT_EQ(h.Lines[lines - 2], "recv SST");
    EXPECT_EQ(h.Lines[lines - 1].rfind("send STA", 0), 0u);
    EXPECT_EQ(h.All().find("note ignored"), std::string::npos);  // not before the second is up

    // The second is over: 41 requests, one wrong login and one junk packet.
    h.Sim.Tick(2000);
    EXPECT_EQ(h.Lines.back(), "note ignored 43 more datagrams from others in the last second");
    // Neither a later tick nor a direct call repeats the note, since the count starts again from 0
    // once told.
    h.Sim.Tick(5000);
    h.Sim.ReportForeign();
    EXPECT_EQ(h.Lines.back(), "note ignored 43 more datagrams from others in the last second");  // nothing new to say
    // A new second has its own allowance, so this one is logged again.
    h.From(5000, information);  // no longer the peer
    EXPECT_EQ(h.Lines.back(), "recv SST (ignored: not logged in)");
}

TEST(VelorsimSimulator, ScenarioEventsSendTheirPackets) {
    Harnessed h;
    h.Hello("letmein");
    std::vector<ScenarioEvent> events = Parse(
        "0 state players=2 conns=3\n"
        "0 vote 2\n"
        "0 result\n"
        "0 mps host \"" + std::string(32, 'N') + "\"\n"
        "0 mpe 600\n"
        "0 mss \"" + std::string(24, 'a') + "\" \"b\" \"" + std::string(63, 't') + "\"\n");
    for (const ScenarioEvent& e : events) h.Sim.Fire(e);
    std::vector<std::string> tags;
    for (const ByteVector& d : h.Sent) tags.push_back(std::string(d.begin(), d.begin() + 3) + std::to_string(d.size()));
    // The login itself sends nothing. A result, mps or mpe is followed by a fresh state report,
    // because it changes what the report says; a vote or named chat is not.
    EXPECT_EQ(tags, (std::vector<std::string>{"STA28", "VTN8", "RES108", "STA28", "MPS40", "STA28", "MPE600", "STA28",
                                              "MSS116"}));
    EXPECT_EQ(h.Sent[1][kVoteConnOffset], 2);
    EXPECT_EQ(ReadStateReport(h.Sent[3]).NumFinished, 1);
    EXPECT_EQ(h.Sent[4][kIsHostOffset], 1);
    // A name as long as its field leaves no room for an ending 0: it runs to the last byte of the
    // packet.
    EXPECT_EQ(std::string(h.Sent[4].begin() + kMultiNameOffset, h.Sent[4].end()), std::string(32, 'N'));
    EXPECT_EQ(ReadStateReport(h.Sent[5]).StateFlags & (1u << 9), 1u << 9);
    EXPECT_EQ(ReadStateReport(h.Sent[7]).StateFlags & (1u << 9), 0u);
    // The last byte stays 0 even with 63 bytes of text, so a reader finds an end.
    EXPECT_EQ(h.Sent[8][kNamedChatSize - 1], 0);
    // The cancel packet carries no connection; the 2 comes from the vote event above.
    h.From(5000, {'V', 'T', 'C', 0, 0, 0, 0, 0});
    EXPECT_EQ(h.Lines.back(), "note vote of connection 2 cancelled");
}

TEST(VelorsimExamples, ScenarioParsesAndSettingsMatchTheDefaults) {
    std::ifstream scenarioFile(std::string(TARVIK_EXAMPLES_DIR) + "/race_night.scn", std::ios::binary);
    std::ostringstream scenario;
    scenario << scenarioFile.rdbuf();
    // A file that could not be opened would read as empty text and fail here.
    EXPECT_GT(Parse(scenario.str()).size(), 10u);

    // The example link settings point at velorsim as it starts by default,
    // and the check finds nothing in them.
    std::ifstream linkFile(std::string(TARVIK_EXAMPLES_DIR) + "/orvane_cfg.txt", std::ios::binary);
    std::ostringstream linkBytes;
    linkBytes << linkFile.rdbuf();
    const std::string linkText = linkBytes.str();
    TextFile settings = TextOf(reinterpret_cast<const uint8_t*>(linkText.data()), linkText.size());
    LinkReading link;
    ReadLinkSettings(settings, &link);
    EXPECT_EQ(link.Failure, StatusId::None);
    EXPECT_EQ(link.Findings.Count, 0) << link.Findings.Text[0];
    // Compared with a default Options, not with a fixed number, so that changing the default
    // without the example fails.
    EXPECT_EQ(link.Values.SendPort, Options{}.Port);
    EXPECT_EQ(link.Values.ListenPort, 29999);
    EXPECT_STREQ(link.Values.HostAddress, Options{}.Bind.c_str());
    Options fromFile;
    std::string password, error;
    ASSERT_TRUE(ParseOptions({"--password-file", TARVIK_EXAMPLES_DIR "/velorsim_password.txt"}, fromFile, error));
    ASSERT_TRUE(LoadPassword(fromFile, password, error)) << error;
    // The two example files must agree, or the login they are meant for would be refused.
    EXPECT_EQ(password, link.Values.AdminPassword);
}
