// The service's parts on their own: the command line, the lines read on
// standard input, the watchdog's steps and the journal's lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "frontends/service/commands.h"
#include "frontends/service/journal.h"
#include "frontends/service/service_options.h"
#include "frontends/service/watchdog.h"
#include "platform/clock.h"
#include "support/service_fake.h"
#include "wire/packets.h"

namespace {

// What one Parse call gives back. Args holds the strings and Options holds pointers into them, so
// both must live and move together. Returning or moving a Parsed keeps the vector's storage and so
// the pointers stay good; a copy would have Options still pointing into the strings of the Parsed
// it was copied from.
struct Parsed {
    std::vector<std::string> Args;  // the options point into these
    bool Ok = false;
    ServiceOptions Options;
    std::string Error;
};

// Builds an argument vector as main would receive it and runs ParseServiceOptions on it. The
// result carries the verdict, the options and the error text, so a test can look at any of them
// after one call.
Parsed Parse(std::vector<std::string> args) {
    Parsed parsed;
    parsed.Args = std::move(args);
    // The program's name takes place 0, as in a real argv. It must go in before the loop below
    // takes pointers, because an insertion moves the strings and may move the whole storage.
    parsed.Args.insert(parsed.Args.begin(), "tarvik-service");
    std::vector<char*> argv;
    // These pointers lead into parsed.Args, which outlives this function; only the array of
    // pointers is local. Args must not be changed from here on.
    for (std::string& arg : parsed.Args) argv.push_back(arg.data());
    char error[128] = {};
    parsed.Ok = ParseServiceOptions(static_cast<int>(argv.size()), argv.data(), &parsed.Options, error, sizeof error);
    parsed.Error = error;
    return parsed;
}

}  // namespace

// Goes from accepted command lines to refused ones. The accepted ones cover values given as the
// next argument and after an equals sign, the defaults, and the modes for a service manager and
// for a socket's client; the table then pairs each mistake with a piece of the message it must
// produce.
TEST(ServiceOptions, EachOptionAndItsMistakes) {
    Parsed all = Parse({"--dir", "/srv/tarvik", "--json", "--watchdog", "15", "--answer-timeout", "30", "--verbose",
                        "--check"});
    ASSERT_TRUE(all.Ok) << all.Error;
    EXPECT_STREQ(all.Options.Directory, "/srv/tarvik");
    EXPECT_TRUE(all.Options.Json);
    EXPECT_EQ(all.Options.WatchdogSeconds, 15u);
    EXPECT_EQ(all.Options.AnswerTimeoutSeconds, 30u);
    EXPECT_TRUE(all.Options.Verbose);
    EXPECT_TRUE(all.Options.Check);

    // No arguments at all is a valid command line. The folder then stays null rather than becoming
    // an empty string, and the two times are 60 and 120 seconds.
    Parsed defaults = Parse({});
    ASSERT_TRUE(defaults.Ok);
    EXPECT_EQ(defaults.Options.Directory, nullptr);
    EXPECT_EQ(defaults.Options.WatchdogSeconds, 60u);
    EXPECT_EQ(defaults.Options.AnswerTimeoutSeconds, 120u);
    EXPECT_FALSE(defaults.Options.Json);
    EXPECT_FALSE(defaults.Options.Verbose);

    // Zero is a value in its own right for both times and must not be replaced by the defaults of
    // 60 and 120.
    Parsed inlineValues = Parse({"--dir=/etc/tarvik", "--watchdog=0", "--answer-timeout=0", "--version", "--help"});
    ASSERT_TRUE(inlineValues.Ok) << inlineValues.Error;
    EXPECT_STREQ(inlineValues.Options.Directory, "/etc/tarvik");
    EXPECT_EQ(inlineValues.Options.WatchdogSeconds, 0u);
    EXPECT_EQ(inlineValues.Options.AnswerTimeoutSeconds, 0u);
    EXPECT_TRUE(inlineValues.Options.Version && inlineValues.Options.Help);

    // An instance of the system's service manager: registered with its
    // folder, removed by name, or run as the manager starts it.
    Parsed install = Parse({"--install", "main", "--dir", "C:\\ProgramData\\Tarvik\\main", "--json"});
    ASSERT_TRUE(install.Ok) << install.Error;
    EXPECT_STREQ(install.Options.Install, "main");
    EXPECT_STREQ(install.Options.Directory, "C:\\ProgramData\\Tarvik\\main");
    Parsed uninstall = Parse({"--uninstall=main"});
    ASSERT_TRUE(uninstall.Ok) << uninstall.Error;
    EXPECT_STREQ(uninstall.Options.Uninstall, "main");
    Parsed instance = Parse({"--service", "Track_night-2", "--dir", "d", "--watchdog", "90"});
    ASSERT_TRUE(instance.Ok) << instance.Error;
    EXPECT_STREQ(instance.Options.Instance, "Track_night-2");
    // 40 characters is the longest name taken; the table below has one of 41, which is refused
    // with "(at most 40)".
    EXPECT_EQ(Parse({"--install", std::string(40, 'n'), "--dir", "d"}).Ok, true);

    // The metrics and the command socket; the client of a socket, whose
    // line is taken whole, whatever it begins with.
    Parsed reach = Parse({"--metrics", "/var/lib/prometheus/node-exporter/main.prom", "--control=main", "--json"});
    ASSERT_TRUE(reach.Ok) << reach.Error;
    EXPECT_STREQ(reach.Options.Metrics, "/var/lib/prometheus/node-exporter/main.prom");
    EXPECT_STREQ(reach.Options.Control, "main");
    // The argument after the target is the line to send, even when it looks like an option. So
    // "--json" ends up in SendText and the Json flag stays false.
    Parsed send = Parse({"--send", "main", "--json"});
    ASSERT_TRUE(send.Ok) << send.Error;
    EXPECT_STREQ(send.Options.SendTarget, "main");
    EXPECT_STREQ(send.Options.SendText, "--json");
    EXPECT_FALSE(send.Options.Json);

    // Error is a piece looked for inside the message, not the whole message, so a row pins down
    // only the words that matter to it.
    struct Bad {
        std::vector<std::string> Args;
        std::string Error;
    };
    const Bad bad[] = {
        {{"--dir"}, "--dir needs a value"},
        {{"--dir="}, "--dir needs a folder"},
        {{"--watchdog"}, "--watchdog needs a value"},
        {{"--watchdog", "-5"}, "whole seconds from 0 to 86400"},
        {{"--watchdog", "86401"}, "whole seconds from 0 to 86400"},
        {{"--watchdog", "1.5"}, "whole seconds"},
        {{"--answer-timeout"}, "--answer-timeout needs a value"},
        {{"--answer-timeout", "86401"}, "--answer-timeout takes whole seconds from 0 to 86400"},
        {{"--answer-timeout=2m"}, "--answer-timeout takes whole seconds"},
        {{"--verbose=yes"}, "unknown option --verbose"},
        {{"--jsonx"}, "unknown option --jsonx"},
        // What follows the name of an unknown option, or a stray argument,
        // may be a secret typed in the wrong place: it is never repeated.
        {{"--password=hunter2"}, "unknown option --password"},
        {{"hunter2"}, "unexpected argument"},
        {{"--install"}, "--install needs a value"},
        {{"--install", "main"}, "--install needs --dir"},
        {{"--install", "", "--dir", "d"}, "letters, digits, - and _"},
        {{"--install", "hunter2 pw", "--dir", "d"}, "letters, digits, - and _"},
        {{"--install", "../x", "--dir", "d"}, "letters, digits, - and _"},
        {{"--service", std::string(41, 'n')}, "(at most 40)"},
        {{"--install", "a", "--uninstall", "a", "--dir", "d"}, "one at a time"},
        {{"--service", "a", "--uninstall", "a"}, "one at a time"},
        {{"--uninstall", "a", "--json"}, "--uninstall takes the name alone"},
        {{"--uninstall", "a", "--dir", "d"}, "--uninstall takes the name alone"},
        {{"--uninstall", "a", "--verbose"}, "--uninstall takes the name alone"},
        {{"--uninstall", "a", "--answer-timeout", "5"}, "--uninstall takes the name alone"},
        {{"--install", "a", "--dir", "d", "--check"}, "--check runs alone"},
        {{"--metrics"}, "--metrics needs a value"},
        {{"--metrics="}, "--metrics needs a file"},
        {{"--control", ""}, "--control needs a path or name"},
        {{"--check", "--control", "main"}, "--check runs alone: leave out --metrics and --control"},
        {{"--send", "main"}, "--send needs a socket (a path or an instance's name) and a line"},
        {{"--send=", "status"}, "--send needs a socket"},
        {{"--dir", "d", "--send", "main", "status"}, "--send goes alone"},
        {{"--send", "main", "status", "--control", "main"}, "--send goes alone"},
    };
    for (const Bad& b : bad) {
        Parsed parsed = Parse(b.Args);
        EXPECT_FALSE(parsed.Ok) << b.Args[0];
        EXPECT_NE(parsed.Error.find(b.Error), std::string::npos) << parsed.Error;
        // Checked for every row, though just three of them contain the word: as an unknown
        // option's value, as a stray argument and as part of a refused instance name. A new
        // message that quotes its input would fail here.
        EXPECT_EQ(parsed.Error.find("hunter2"), std::string::npos) << parsed.Error;
    }
}

// What a service manager's registration carries must give the instance
// every option that shapes its run, read back as it was given.
TEST(ServiceOptions, RunOptionsReadBackAsGiven) {
    // The empty row stands for the defaults, and the others include both ends of the range, 0 and
    // 86400, since a value of 0 could easily be taken for "not given" and be left out.
    const std::vector<std::vector<std::string>> given = {
        {},
        {"--json"},
        {"--verbose", "--answer-timeout", "0"},
        {"--json", "--verbose", "--watchdog", "0", "--answer-timeout", "86400"},
        {"--watchdog=86400", "--answer-timeout=5"},
    };
    for (const std::vector<std::string>& args : given) {
        // The round trip starts with a parse as --install, turns the options into text with
        // FormatRunOptions, and parses that text again as --service, the way a registered instance
        // is started.
        std::vector<std::string> installed = {"--install", "main", "--dir", "d"};
        installed.insert(installed.end(), args.begin(), args.end());
        Parsed first = Parse(installed);
        ASSERT_TRUE(first.Ok) << first.Error;
        char run[96];
        ASSERT_TRUE(FormatRunOptions(first.Options, run, sizeof run));
        std::vector<std::string> again = {"--service", "main", "--dir", "d"};
        // Splitting at white space is enough here because the options compared are flags and
        // numbers. The name and folder, which could hold spaces, are put in by hand above and do
        // not pass through this text.
        std::istringstream words(run);
        for (std::string word; words >> word;) again.push_back(word);
        Parsed second = Parse(again);
        ASSERT_TRUE(second.Ok) << run << ": " << second.Error;
        EXPECT_EQ(second.Options.Json, first.Options.Json) << run;
        EXPECT_EQ(second.Options.Verbose, first.Options.Verbose) << run;
        EXPECT_EQ(second.Options.WatchdogSeconds, first.Options.WatchdogSeconds) << run;
        EXPECT_EQ(second.Options.AnswerTimeoutSeconds, first.Options.AnswerTimeoutSeconds) << run;
    }
    // Options left at their defaults already need more than the 19 characters that fit beside the
    // terminating null. The call must then report failure and leave an empty string, because a
    // text cut short could register an instance with half an option.
    ServiceOptions longest;
    char tooSmall[20];
    EXPECT_FALSE(FormatRunOptions(longest, tooSmall, sizeof tooSmall));
    EXPECT_STREQ(tooSmall, "");
}

// Runs CheckCommandLine on single lines, without the input buffer. Text is compared only for a
// line that may be sent, while the verdict and the character count are compared for refused lines
// too.
TEST(ServiceCommands, EachLineIsSentWholeOrRefusedWhole) {
    // Characters counts decoded characters, not bytes. The "caf\xc3\xa9 20 \xe2\x82\xac" row is 12
    // bytes of UTF-8 but 9 characters, and 9 bytes once converted. In the "bad \xff byte" row the
    // byte that is not UTF-8 counts as one, which makes 10.
    struct Case {
        std::string Line;
        CommandVerdict Verdict;
        std::string Sent;  // Windows-1252
        int Characters;
    };
    // 63 characters is the most one line may have. One more gives TooLong with a count of 64, and
    // nothing is cut to fit. The limit is on characters: the row with 21 letters and 42 accented
    // ones is 105 bytes of UTF-8 and still passes.
    const std::string longest(63, 'x');
    const Case cases[] = {
        {"hello", CommandVerdict::Send, "hello", 5},
        {"/track KX1", CommandVerdict::Send, "/track KX1", 10},
        {"hello\r", CommandVerdict::Send, "hello", 5},
        {longest, CommandVerdict::Send, longest, 63},
        {longest + "y", CommandVerdict::TooLong, "", 64},
        {"caf\xc3\xa9 20 \xe2\x82\xac", CommandVerdict::Send, "caf\xe9 20 \x80", 9},
        // 63 characters, more bytes than that in UTF-8: still one MST.
        {std::string(21, 'a') + [] { std::string e; for (int i = 0; i < 42; ++i) e += "\xc3\xa9"; return e; }(),
         CommandVerdict::Send, std::string(21, 'a') + std::string(42, '\xe9'), 63},
        {"\xe6\x97\xa5\xe6\x9c\xac", CommandVerdict::NotWindows1252, "", 2},
        {"bad \xff byte", CommandVerdict::NotUtf8, "", 10},
        {"tab\there", CommandVerdict::ControlCharacter, "", 8},
        {"esc \x1b[2J", CommandVerdict::ControlCharacter, "", 8},
        // The ends of printable ASCII, which is taken without decoding, and
        // the control just past it.
        {" ~", CommandVerdict::Send, " ~", 2},
        {"del \x7f", CommandVerdict::ControlCharacter, "", 5},
        {"c1 \xc2\x9b", CommandVerdict::NotWindows1252, "", 4},
        {"", CommandVerdict::Empty, "", 0},
        {"\r", CommandVerdict::Empty, "", 0},
    };
    for (const Case& c : cases) {
        // The length is passed along with the pointer, so the checker works on a counted range and
        // not on a terminated string.
        const CommandLine line = CheckCommandLine(c.Line.data(), c.Line.size());
        EXPECT_EQ(line.Verdict, c.Verdict) << c.Line;
        EXPECT_EQ(line.Characters, c.Characters) << c.Line;
        if (c.Verdict == CommandVerdict::Send) {
            EXPECT_EQ(std::string(line.Text), c.Sent) << c.Line;
        }
    }
}

namespace {

// Feeds `input` in pieces of `piece` bytes, taking lines as they complete.
std::vector<CommandLine> Assemble(const std::string& input, size_t piece, bool end) {
    // The input buffer is shared state that lasts between calls, so a line left waiting by an
    // earlier call, such as "waiting" in the test below, would otherwise run into this one.
    CommandInputReset();
    std::vector<CommandLine> lines;
    CommandLine line;
    for (size_t at = 0; at < input.size();) {
        size_t capacity = 0;
        char* space = CommandInputSpace(&capacity);
        // A piece is cut down to the room the buffer offers and to what is left of the input. The
        // loop ends only if there is at least one free byte whenever the complete lines have been
        // taken; with no room, n would be 0 and the position would stand still.
        const size_t n = std::min({piece, capacity, input.size() - at});
        std::copy(input.begin() + static_cast<long>(at), input.begin() + static_cast<long>(at + n), space);
        CommandInputAdded(n);
        at += n;
        while (TakeCommandLine(&line)) lines.push_back(line);
    }
    // Only this call releases a last line that has no newline. With end false such a line stays in
    // the buffer and is not returned.
    if (end) CommandInputEnded();
    while (TakeCommandLine(&line)) lines.push_back(line);
    return lines;
}

}  // namespace

// Five lines go in, one of 5000 characters, and the same five must come out however the bytes are
// divided. The lines after the huge one show that reading picks up again right after its newline.
TEST(ServiceCommands, LinesArriveInAnyPiecesAndAHugeLineIsCountedNotKept) {
    const std::string huge(5000, 'z');
    const std::string input = "one\ntwo\r\n" + huge + "\nthree\nlast without end";
    // Pieces of one byte put "\r" and "\n" in separate reads, 7 cuts lines at uneven places, 1000
    // spreads the huge line over several reads, and the last size asks for the whole buffer at
    // once.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{1000}, kCommandInputSize}) {
        const std::vector<CommandLine> lines = Assemble(input, piece, true);
        ASSERT_EQ(lines.size(), 5u) << piece;
        EXPECT_STREQ(lines[0].Text, "one");
        EXPECT_STREQ(lines[1].Text, "two");
        EXPECT_EQ(lines[2].Verdict, CommandVerdict::TooLong);
        EXPECT_EQ(lines[2].Characters, 5000) << piece;
        // Nothing of the long line is kept for showing, while Characters still tells its full
        // length of 5000.
        EXPECT_EQ(lines[2].ReadLength, 0u);
        EXPECT_STREQ(lines[3].Text, "three");
        EXPECT_STREQ(lines[4].Text, "last without end");
    }
    // Until the input ends, a line without its end waits.
    EXPECT_EQ(Assemble("waiting", 3, false).size(), 0u);
    // A huge last line without an end is still reported.
    const std::vector<CommandLine> tail = Assemble(huge, 100, true);
    ASSERT_EQ(tail.size(), 1u);
    EXPECT_EQ(tail[0].Verdict, CommandVerdict::TooLong);
    EXPECT_EQ(tail[0].Characters, 5000);
}

// Plays a list of moments against one watchdog per case. The steps of a case depend on each other,
// since the watchdog remembers its last question and announcement, so a step cannot be moved or
// taken out without working out the later ones again.
TEST(ServiceWatchdog, AsksThenAnnouncesUntilAnswered) {
    struct Step {
        uint32_t At;         // ms after the first announcement
        int32_t HeardAt;     // the last datagram, ms after it; -1 none yet
        WatchdogStep Expected;
        uint32_t Unanswered;  // ms the login or the question has waited then
    };
    struct Case {
        const char* Name;
        uint32_t Period;
        std::vector<Step> Steps;
    };
    // With a period of 60000 and nothing heard, the question comes at 60000, the first
    // announcement 10 seconds later at 70000, and further ones every 30 seconds at 100000 and
    // 130000. Once something was heard the period counts from there: heard at 50, the step at
    // 60049 is still quiet and the one at 60050 asks.
    const Case cases[] = {
        {"nothing ever heard",
         60000,
         {{59900, -1, WatchdogStep::None, 59900},
          {60000, -1, WatchdogStep::Ask, 60000},
          {69900, -1, WatchdogStep::None, 69900},
          {70000, -1, WatchdogStep::Announce, 70000},
          {99900, -1, WatchdogStep::None, 99900},
          {100000, -1, WatchdogStep::Announce, 100000},
          {130000, -1, WatchdogStep::Announce, 130000},
          {130100, 130050, WatchdogStep::Answered, 0},
          {130200, 130050, WatchdogStep::None, 0}}},
        // Silence alone is no wait: the question after it begins one.
        {"a quiet server answers the question",
         60000,
         {{100, 50, WatchdogStep::Answered, 0},
          {60049, 50, WatchdogStep::None, 0},
          {60050, 50, WatchdogStep::Ask, 0},
          {60100, 50, WatchdogStep::None, 50},
          {60150, 60100, WatchdogStep::Answered, 0},
          {120100, 60100, WatchdogStep::Ask, 0},
          {150100, 60100, WatchdogStep::Announce, 30000},
          {180100, 60100, WatchdogStep::Announce, 60000}}},
        {"off", 0, {{100, -1, WatchdogStep::None, 100}, {86400000, -1, WatchdogStep::None, 86400000}}},
        {"off, the first answer still counts",
         0,
         {{500, 400, WatchdogStep::Answered, 0}, {999999, 400, WatchdogStep::None, 0}}},
    };
    // From just before the 32-bit tick wraps, so the steps cross it.
    for (uint32_t start : {1000u, 0xFFFFF000u}) {
        // The second start lies 4096 ms before the 32-bit tick returns to 0. A step at 100 is then
        // still before the wrap and one at 59900 is past it, so the results stay equal only if
        // times are compared by unsigned subtraction.
        for (const Case& c : cases) {
            Watchdog dog;
            WatchdogStart(dog, c.Period, start);
            for (const Step& step : c.Steps) {
                const bool heard = step.HeardAt >= 0;
                // When nothing has been heard the start time is passed as a filler, and the false
                // flag beside it says so.
                const uint32_t lastHeard = start + static_cast<uint32_t>(heard ? step.HeardAt : 0);
                // The check must come before the question about the wait, because it is what
                // changes the state. At 60050 in the quiet server's case the check asks, and the
                // wait read right after it is 0, as it has just begun.
                EXPECT_EQ(WatchdogCheck(dog, start + step.At, heard, lastHeard), step.Expected)
                    << c.Name << " at " << step.At << " from " << start;
                EXPECT_EQ(WatchdogUnanswered(dog, start + step.At), step.Unanswered)
                    << c.Name << " at " << step.At << " from " << start;
            }
        }
    }
}

namespace {

// Starts a fresh journal on the fake output, lets the callback write with a fixed time, flushes
// once and returns the lines that came out. The time is 2026-12-15T14:00:00.123Z. The callback is
// a plain function pointer, so the lambdas passed in cannot capture anything.
std::vector<std::string> JournalLines(bool json, bool systemd, void (*write)(int64_t), bool verbose = false) {
    FakeServiceReset(0, 0);
    JournalStart({json, systemd, verbose});
    write(1797343200123);
    JournalFlush(1797343200123);
    return FakeServiceOutputLines();
}

}  // namespace

// Writes the same four events in each output form. Without verbose the Debug one is missing, so
// three lines are expected; with it there are four, and the watchdog line is at index 1, where it
// was written.
TEST(ServiceJournal, PlainSystemdAndJsonLines) {
    const auto lines = [](int64_t now) {
        JournalBegin("link", JournalPriority::Info, now);
        JournalWhat("opened");
        JournalNumber("port", 29999);
        JournalEnd();
        // Routine: only with --verbose, and it leaves no trace otherwise.
        JournalBegin("watchdog", JournalPriority::Debug, now);
        JournalWhat("silent");
        JournalNumber("seconds", 60);
        JournalEnd();
        JournalBegin("settings", JournalPriority::Warning, now);
        JournalWireText("welcome", "Hi \"all\"\x1b");
        JournalListBegin("tracks");
        JournalListItem("KX1");
        JournalListItem("MR\\2");
        JournalListEnd();
        JournalEnd();
        // A right-to-left override would show the name's end reversed.
        const char folder[] = "/srv/t\xc3\xa4rvik/\x1b\xff\xe2\x80\xae" "cba";
        JournalBegin("start", JournalPriority::Error, now);
        // The size less one leaves out the terminating null. Valid UTF-8 such as the \xc3\xa4 pair
        // is kept as it is, while the escape character, the stray \xff and the three bytes of the
        // override are each written as a visible \x code.
        JournalLocalText("dir", folder, sizeof folder - 1);
        JournalEnd();
    };
    EXPECT_EQ(JournalLines(false, false, lines),
              (std::vector<std::string>{
                  "2026-12-15T14:00:00.123Z link opened port=29999",
                  R"(2026-12-15T14:00:00.123Z settings welcome="Hi \"all\"\x1B" tracks="KX1","MR\\2")",
                  "2026-12-15T14:00:00.123Z start dir=\"/srv/t\xc3\xa4rvik/\\x1B\\xFF\\xE2\\x80\\xAEcba\"",
              }));
    // In this form a line begins with its priority as a number, 3 for Error, 4 for Warning, 6 for
    // Info and 7 for Debug, and carries no time.
    EXPECT_EQ(JournalLines(false, true, lines),
              (std::vector<std::string>{
                  "<6>link opened port=29999",
                  R"(<4>settings welcome="Hi \"all\"\x1B" tracks="KX1","MR\\2")",
                  "<3>start dir=\"/srv/t\xc3\xa4rvik/\\x1B\\xFF\\xE2\\x80\\xAEcba\"",
              }));
    // JSON has no \x escape, so the backslash of a journal escape is itself escaped. MR\2 becomes
    // MR\\2 in a plain line and has four backslashes in JSON, which a parser turns back into the
    // plain form. A quote is escaped just once.
    EXPECT_EQ(JournalLines(true, false, lines),
              (std::vector<std::string>{
                  R"({"time":"2026-12-15T14:00:00.123Z","event":"link","what":"opened","port":29999})",
                  R"({"time":"2026-12-15T14:00:00.123Z","event":"settings","welcome":"Hi \"all\"\\x1B","tracks":["KX1","MR\\\\2"]})",
                  "{\"time\":\"2026-12-15T14:00:00.123Z\",\"event\":\"start\",\"dir\":\"/srv/t\xc3\xa4rvik/\\\\x1B\\\\xFF\\\\xE2\\\\x80\\\\xAEcba\"}",
              }));
    for (const bool systemd : {false, true}) {
        const std::vector<std::string> verbose = JournalLines(false, systemd, lines, true);
        ASSERT_EQ(verbose.size(), 4u);
        EXPECT_EQ(verbose[1], systemd ? "<7>watchdog silent seconds=60"
                                      : "2026-12-15T14:00:00.123Z watchdog silent seconds=60");
    }
    EXPECT_EQ(JournalLines(true, false, lines, true)[1],
              R"({"time":"2026-12-15T14:00:00.123Z","event":"watchdog","what":"silent","seconds":60})");
}

// Counts and seconds of any size, either sign, written whole.
TEST(ServiceJournal, NumbersFromTheLeastToTheMost) {
    // The values sit at the edges where a conversion would go wrong: 4294967295 and 4294967296 are
    // on either side of 32 bits, and INT64_MIN has no positive counterpart in the same type, so it
    // cannot simply be negated before its digits are written.
    const auto numbers = [](int64_t now) {
        JournalBegin("watchdog", JournalPriority::Info, now);
        JournalNumber("least", INT64_MIN);
        JournalNumber("minus", -1);
        JournalNumber("zero", 0);
        JournalNumber("word", 4294967295);
        JournalNumber("past", 4294967296);
        JournalNumber("most", INT64_MAX);
        JournalEnd();
    };
    EXPECT_EQ(JournalLines(false, false, numbers)[0],
              "2026-12-15T14:00:00.123Z watchdog least=-9223372036854775808 minus=-1 zero=0 word=4294967295 "
              "past=4294967296 most=9223372036854775807");
}

TEST(ServiceJournal, TimesAcrossTheCalendar) {
    struct Case {
        int64_t Ms;
        const char* Text;
    };
    // The rows cover a leap day in a century year that has one, the first second past a signed
    // 32-bit count, and 2100, which has no leap day. After the year 9999 the year takes five
    // digits, and a time before 1970 is written as the very start of 1970.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {951868799999, "2000-02-29T23:59:59.999Z"},
        {2147483648000, "2038-01-19T03:14:08.000Z"},
        {4107542400000, "2100-03-01T00:00:00.000Z"},
        {253402300799999, "9999-12-31T23:59:59.999Z"},
        {253402300800000, "10000-01-01T00:00:00.000Z"},
        {-1, "1970-01-01T00:00:00.000Z"},
    };
    FakeServiceReset(0, 0);
    JournalStart({});
    for (const Case& c : cases) {
        JournalBegin("stop", JournalPriority::Info, c.Ms);
        JournalEnd();
    }
    JournalFlush(0);
    const std::vector<std::string> lines = FakeServiceOutputLines();
    // Must stop the test on a mismatch, because the loop below uses the same index for the lines
    // and the cases.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], std::string(cases[i].Text) + " stop");
}

// A line longer than the journal's width is cut cleanly, and a JSON line
// keeps only what still parses.
TEST(ServiceJournal, ALineTooLongIsCutAndJsonStillParses) {
    // As many control characters as a line is wide. Each one grows to four characters when it is
    // escaped, so the text overflows the line well before its end.
    const std::string huge(kJournalLineWidth, '\x01');
    for (bool json : {false, true}) {
        FakeServiceReset(0, 0);
        JournalStart({json, false});
        JournalBegin("chat", JournalPriority::Info, 0);
        JournalWireText("text", huge.c_str());
        JournalEnd();
        JournalFlush(0);
        const std::vector<std::string> lines = FakeServiceOutputLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_LT(lines[0].size(), kJournalLineWidth);
        if (json) {
            // The field that does not fit is left out whole and "cut":true takes its place, since
            // half a string would leave a line that does not parse. The plain form keeps what fits
            // and ends in " (cut)".
            EXPECT_EQ(lines[0], R"({"time":"1970-01-01T00:00:00.000Z","event":"chat","cut":true})");
        } else {
            EXPECT_EQ(lines[0].substr(lines[0].size() - 6), " (cut)");
        }
    }
}

// Standard output that takes nothing: lines wait, then are dropped and
// counted, and the count follows the lines that waited once writing
// works again.
TEST(ServiceJournal, DroppedLinesAreCountedAndReported) {
    FakeServiceReset(0, 0);
    JournalStart({});
    FakeServiceOutputRoom(0);
    const std::string text(200, 'a');
    int written = 0;
    // A line here is some 240 bytes, so the loop offers over 240,000 bytes to an output that takes
    // none. That has to be more than the journal's buffer holds, or nothing is dropped and the
    // check below fails; a larger buffer would need more lines here.
    for (int i = 0; i < 1000; ++i) {
        JournalBegin("chat", JournalPriority::Info, 0);
        JournalNumber("n", i);
        JournalWireText("text", text.c_str());
        JournalEnd();
        JournalFlush(0);
    }
    // Read before the output works again, because reporting the loss sets the counter back to 0,
    // as the last check shows.
    const uint32_t dropped = JournalDroppedLines();
    EXPECT_GT(dropped, 0u);
    EXPECT_LE(JournalBufferedBytes(), kJournalBufferSize);
    FakeServiceOutputRoom(-1);
    for (int cycle = 0; cycle < 3; ++cycle) JournalFlush(0);
    const std::vector<std::string> lines = FakeServiceOutputLines();
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines)
        if (line.find(" chat n=") != std::string::npos) ++written;
    // Each of the 1000 lines is either written or counted as dropped, so none is lost silently and
    // none is counted twice.
    EXPECT_EQ(written + static_cast<int>(dropped), 1000);
    EXPECT_EQ(lines.back(), "1970-01-01T00:00:00.000Z status dropped=" + std::to_string(dropped) + " text=\"" +
                                std::to_string(dropped) + " journal lines dropped: standard output could not take them\"");
    EXPECT_EQ(JournalDroppedLines(), 0u);
}

namespace {

// `count` chat lines numbered from `first`, written a cycle at a time
// (ten lines, then a flush).
void JournalChat(int first, int count) {
    const std::string text(200, 'a');
    for (int i = first; i < first + count; ++i) {
        JournalBegin("chat", JournalPriority::Info, 0);
        JournalNumber("n", i);
        JournalWireText("text", text.c_str());
        JournalEnd();
        // Flushes after the lines numbered 9, 19 and so on; the flush after the loop takes the
        // rest. JournalChat(0, 30) therefore flushes four times, the last with no new line.
        if (i % 10 == 9) JournalFlush(0);
    }
    JournalFlush(0);
}

bool IsWholeLine(const std::string& line, bool json) {
    // A JSON line counts as whole if it has the right beginning and its closing brace. For a plain
    // line the end is looked at only for chat lines, whose text must close with its quote after
    // the 200 letters; other lines need just the time in front.
    if (json) return line.rfind("{\"time\":\"1970-01-01T00:00:00.000Z\",\"event\":\"", 0) == 0 && line.back() == '}';
    if (line.rfind("1970-01-01T00:00:00.000Z ", 0) != 0) return false;
    return line.find(" chat n=") == std::string::npos || (line.size() > 200 && line.substr(line.size() - 3) == "aa\"");
}

// The chat lines' numbers, in the order written.
std::vector<int> ChatNumbers(const std::vector<std::string>& lines, bool json) {
    // Lines without this key, such as the note about dropped lines, are passed over. The number
    // comes before the text in a chat line, so the first match is the right one, and stoi stops at
    // the character after the digits.
    const std::string key = json ? "\"n\":" : " n=";
    std::vector<int> numbers;
    for (const std::string& line : lines) {
        const size_t at = line.find(key);
        if (at != std::string::npos) numbers.push_back(std::stoi(line.substr(at + key.size())));
    }
    return numbers;
}

}  // namespace

// An error in the middle of a line (a full disk, a failing device): the
// cut line is taken back where the output is a file, and completed later
// where it is a pipe; the lines wait, those that do not fit are counted;
// standard error hears of the error and of its end once each; writing goes
// on when the error clears. No line is ever left cut.
TEST(ServiceJournal, AWriteErrorCutsNoLineAndWritingGoesOnOnceItClears) {
    // The two flags are tried in all four combinations, because a file and a pipe recover from a
    // cut line differently and plain and JSON lines have different lengths.
    struct Case {
        const char* Name;
        bool Json;
        bool File;
    };
    const Case cases[] = {
        {"plain to a file", false, true},
        {"JSON to a file", true, true},
        {"plain to a pipe", false, false},
        {"JSON to a pipe", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FakeServiceReset(0, 0);
        JournalStart({c.Json, false});
        FakeServiceOutputIsFile(c.File);
        FakeServiceOutputFailing("No space left on device");
        // A plain line is 242 bytes with its newline, so four take 968 and the next is cut after
        // 32 bytes. A JSON line is 267 bytes, so three take 801 and the cut falls in the one after
        // them.
        FakeServiceOutputRoom(1000);  // in the middle of the fifth line
        JournalChat(0, 1000);
        const uint32_t dropped = JournalDroppedLines();
        EXPECT_GT(dropped, 0u);
        const std::string failing = FakeServiceOutput();
        // Only a file can give back the bytes of a cut line at once. A pipe may still end in half
        // a line at this point, so its lines are checked after writing has resumed.
        if (c.File) {
            ASSERT_FALSE(failing.empty());
            EXPECT_EQ(failing.back(), '\n') << "a cut line stays in the file";
        }
        // The message must appear once although the 1000 lines cause 101 flushes against the
        // failing output.
        EXPECT_EQ(FakeServiceErrors(),
                  "tarvik-service: the journal cannot be written: No space left on device; its lines wait, and those "
                  "that do not fit are counted\n");

        FakeServiceOutputRoom(-1);
        for (int cycle = 0; cycle < 3; ++cycle) JournalFlush(0);
        // One more line after the recovery shows that normal writing goes on, and that the note
        // about the gap comes before it.
        JournalChat(1000, 1);
        const std::vector<std::string> lines = FakeServiceOutputLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(FakeServiceOutput().back(), '\n');
        for (const std::string& line : lines) EXPECT_TRUE(IsWholeLine(line, c.Json)) << line;
        // Every line written once, in order, the gap where it is.
        const std::vector<int> numbers = ChatNumbers(lines, c.Json);
        // The 1000 lines from the failing time and the one after it make 1001, each either written
        // or counted.
        ASSERT_EQ(numbers.size() + dropped, 1001u);
        // Strictly rising numbers rule out a line written twice, which could happen if a line cut
        // by the error were written again without its first part being taken back.
        for (size_t i = 1; i < numbers.size(); ++i) EXPECT_LT(numbers[i - 1], numbers[i]);
        EXPECT_EQ(numbers.back(), 1000);
        int notes = 0;
        for (const std::string& line : lines) notes += line.find("journal lines dropped") != std::string::npos;
        EXPECT_EQ(notes, 1);
        EXPECT_NE(lines[lines.size() - 2].find(std::to_string(dropped) + " journal lines dropped"), std::string::npos);
        // Everything after the first newline is compared, so the end of the trouble is told once
        // and nothing else follows.
        EXPECT_EQ(FakeServiceErrors().substr(FakeServiceErrors().find('\n') + 1),
                  "tarvik-service: the journal is written again (" + std::to_string(dropped) + " lines dropped)\n");
    }
}

// An output gone for good (closed) is said once and not tried again.
TEST(ServiceJournal, AnOutputGoneForGoodIsSaidOnceAndLeftAlone) {
    FakeServiceReset(0, 0);
    JournalStart({});
    FakeServiceOutputGone();
    JournalChat(0, 30);
    // Four flushes lead to a single attempt to write, and JournalFinish below adds none, so an
    // output that is gone costs no further calls.
    EXPECT_EQ(FakeServiceWrites(), 1);
    EXPECT_EQ(FakeServiceErrors(), "tarvik-service: the journal cannot be written any more: Bad file descriptor\n");
    JournalFinish(0);
    EXPECT_EQ(FakeServiceWrites(), 1);
    // The 30 lines were kept, not written, and are counted on the way out. The text before the
    // first newline is the earlier message, already checked above.
    EXPECT_EQ(FakeServiceErrors().substr(FakeServiceErrors().find('\n') + 1),
              "tarvik-service: 30 journal lines were never written\n");
}

// On the way out the output gets a moment, a second at the most, and what
// it never took is counted on standard error.
TEST(ServiceJournal, TheLastLinesGetAMomentAndWhatNeverWentIsCounted) {
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "a full pipe" : "an output that takes everything");
        FakeServiceReset(0, 0);
        JournalStart({});
        // Room 0 stands for a reader that has stopped taking anything, and -1 removes the limit.
        FakeServiceOutputRoom(full ? 0 : -1);
        JournalBegin("stop", JournalPriority::Info, 0);
        JournalEnd();
        const uint32_t start = GetTick();
        JournalFinish(0);
        const uint32_t waited = GetTick() - start;
        if (full) {
            // With a full pipe JournalFinish keeps trying for the whole second before it gives up;
            // the upper bound leaves 100 ms beyond that. A single lost line also brings out the
            // singular wording, "line was", where the test above has "lines were".
            EXPECT_GE(waited, 1000u);
            EXPECT_LE(waited, 1100u);
            EXPECT_EQ(FakeServiceErrors(), "tarvik-service: 1 journal line was never written\n");
        } else {
            // If the output takes the line at once there must be no wait at all, so a normal stop
            // is not held up.
            EXPECT_EQ(waited, 0u);
            EXPECT_EQ(FakeServiceOutputLines(), (std::vector<std::string>{"1970-01-01T00:00:00.000Z stop"}));
            EXPECT_EQ(FakeServiceErrors(), "");
        }
    }
}
