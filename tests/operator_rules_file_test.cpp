// Rules.toml as the program reads it: the values of good files, every
// kind of finding with its line, rules with findings left out, the file
// itself (missing, unreadable, too long) and the time zones.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "example_rules.h"
#include "settings/operator_rules_file.h"
#include "support/temp_folder.h"

namespace {

// 2026-01-01 00:00:00 UTC.
constexpr int64_t kNewYear2026 = 1767225600;

// Static: the reading is far too big for the stack.
OperatorRulesReading& Read(const std::string& text, int64_t fromUtc = kNewYear2026) {
    // Every call hands back this same object, so a reference from an earlier call shows the newest
    // reading. A test must finish its checks on one reading before it calls Read again, as
    // ValuesOfGoodFiles does with `reading` and then `tight`.
    static OperatorRulesReading reading;
    // The parser gets bytes and a length, so no file is touched here. The test named TheFile
    // covers the way through the working folder. fromUtc is the moment from which time zone
    // changes are worked out, and fixing it keeps the results the same whenever the tests run.
    ReadOperatorRules(reinterpret_cast<const uint8_t*>(text.data()), text.size(), fromUtc, &reading);
    return reading;
}

// Joins the kept findings, one to a line, for the message of a failed check. The loop ends at
// Kept(), which bounds the Text array, while the tests compare Count for the number of findings.
std::string AllFindings(const SettingsFindings& findings) {
    std::string all;
    for (int i = 0; i < findings.Kept(); ++i) all += std::string(findings.Text[i]) + "\n";
    return all;
}

// Looks for the expected text anywhere inside a finding, so a test may give the whole start with
// its line number or just the part that matters. One match among several findings is enough.
bool HasFinding(const SettingsFindings& findings, const std::string& expected) {
    for (int i = 0; i < findings.Kept(); ++i)
        if (std::string(findings.Text[i]).find(expected) != std::string::npos) return true;
    return false;
}

// A schedule with every key it needs, and `extra` lines in it.
std::string Schedule(const std::string& extra, const std::string& timing = "every = \"15m\"",
                     const std::string& messages = "\"Hello\"", const std::string& name = "s") {
    return "[[schedule]]\nname = \"" + name + "\"\n" + timing + "\nmessages = [" + messages + "]\n" + extra;
}

std::string Command(const std::string& reply, const std::string& trigger = "!rules") {
    return "[[command]]\ntrigger = \"" + trigger + "\"\nreply = \"" + reply + "\"\n";
}

std::string Filter(const std::string& extra, const std::string& words = "\"darn\"") {
    return "[[filter]]\nname = \"f\"\nwords = [" + words + "]\nwarning = \"{name}, stop\"\n" + extra;
}

std::string Countdown(const std::string& extra, const std::string& name = "c", const std::string& command = "/end") {
    return "[[countdown]]\nname = \"" + name + "\"\ncommand = \"" + command + "\"\ntext = \"In {left}\"\n" + extra;
}

}  // namespace

// Checks the values of the example file field by field. TheFile loads the same text and also
// expects three schedules, so a schedule added to the example or taken from it changes both tests.
TEST(OperatorRulesFile, TheExampleLoadsWhole) {
    const OperatorRulesReading& reading = Read(kExampleRulesToml);
    // An assertion that ends the test, because the checks after it index into the rules and would
    // only add noise if one had been left out. The findings are printed to show the cause.
    ASSERT_EQ(reading.Findings.Count, 0) << AllFindings(reading.Findings);
    const OperatorRules& rules = reading.Values;
    EXPECT_EQ(rules.LinesPer10s, 5);
    ASSERT_EQ(rules.ScheduleCount, 3);
    const ScheduleRule& league = rules.Schedules[0];
    EXPECT_STREQ(league.Name, "league");
    EXPECT_EQ(league.Timing, ScheduleTiming::Every);
    // Durations are held in seconds: 900 is 15 minutes, and the offset of 120 is 2 minutes.
    EXPECT_EQ(league.PeriodSeconds, 900u);
    EXPECT_EQ(league.OffsetSeconds, 120u);
    ASSERT_EQ(league.MessageCount, 2);
    EXPECT_STREQ(league.Messages[1], "Be fair at turn one");
    EXPECT_EQ(league.Order, MessageOrder::InTurn);
    EXPECT_EQ(league.MinPlayers, 2);
    EXPECT_STREQ(league.Zone.Name, "UTC");
    EXPECT_GT(league.Line, 0);
    EXPECT_EQ(rules.Schedules[1].Timing, ScheduleTiming::At);
    // A time of day is held as seconds since midnight in the rule's own zone: 03:50 is 3 * 3600 +
    // 50 * 60 = 13800.
    EXPECT_EQ(rules.Schedules[1].SecondOfDay, 3u * 3600 + 50 * 60);
    EXPECT_EQ(rules.Schedules[2].Timing, ScheduleTiming::After);
    EXPECT_EQ(rules.Schedules[2].After, ScheduleTrigger::RaceStart);
    EXPECT_EQ(rules.Schedules[2].DelaySeconds, 30u);
    EXPECT_EQ(rules.Schedules[2].During, RaceCondition::Race);

    ASSERT_EQ(rules.CountdownCount, 1);
    const CountdownRule& restart = rules.Countdowns[0];
    EXPECT_STREQ(restart.Command, "/end");
    ASSERT_EQ(restart.WarningCount, 3);
    // Warnings are kept in the order of the file, the longest first: 300 seconds before the end,
    // down to 30.
    EXPECT_EQ(restart.WarningSeconds[0], 300u);
    EXPECT_EQ(restart.WarningSeconds[2], 30u);
    EXPECT_TRUE(restart.HasAt);
    EXPECT_EQ(restart.SecondOfDay, 3u * 3600 + 55 * 60);

    ASSERT_EQ(rules.ChatCommandCount, 2);
    EXPECT_STREQ(rules.ChatCommands[0].Trigger, "!rules");
    EXPECT_EQ(rules.ChatCommands[0].CooldownSeconds, 30u);
    EXPECT_EQ(rules.ChatCommands[1].CooldownSeconds, 30u);  // the default

    ASSERT_EQ(rules.FilterCount, 1);
    const WordFilterRule& language = rules.Filters[0];
    ASSERT_EQ(language.WordCount, 2);
    EXPECT_STREQ(language.Words[1], "blast*");
    EXPECT_EQ(language.MaxStrikes, 3);
    EXPECT_EQ(language.WindowSeconds, 600u);
    EXPECT_STREQ(language.Action, "/kick {name}");
    EXPECT_FALSE(language.DryRun);
    ASSERT_EQ(language.ExemptCount, 1);
    EXPECT_STREQ(language.Exempt[0], "Marshal");
    EXPECT_EQ(language.MinPlayers, 1);
}

TEST(OperatorRulesFile, ValuesOfGoodFiles) {
    // Durations of every form, words folded over Windows-1252, texts in
    // Windows-1252, CR LF line ends.
    const OperatorRulesReading& reading = Read(
        "[limits]\r\nlines_per_10s = 50\r\n"
        "[[schedule]]\r\nname = \"long-one\"\r\nevery = \"1h30m15s\"\r\nmessages = [\"Caf\u00e9 \u20ac5\"]\r\n"
        "order = \"random\"\r\nduring = \"no_race\"\r\n"
        "[[filter]]\r\nname = \"f\"\r\nwords = [\"DARN\", \"*\u00c9CLAIR\", \"don't\"]\r\naction = \"/kick {name}\"\r\n"
        "max = 99\r\nwindow = \"1s\"\r\ndry_run = true\r\n"
        // Letters that are not ASCII in every kind of string and comment.
        "[[command]] # caf\u00e9\r\ntrigger = \"!caf\u00e9\\\"\"\r\nreply = '''It''s \u00e9 \\ \"x\"'''''\r\n"
        "[[command]]\r\ntrigger = '!th\u00e9'\r\nreply = \"\"\"\u00e9 \\\r\n\r\n   \u00e9 x \"\"\"\"\"\r\n");
    // Everything below reads rules by index, so a finding, which would leave a rule out, has to
    // stop the test here.
    ASSERT_EQ(reading.Findings.Count, 0) << AllFindings(reading.Findings);
    const OperatorRules& rules = reading.Values;
    EXPECT_EQ(rules.LinesPer10s, 50);
    // "1h30m15s" is 3600 + 1800 + 15 = 5415 seconds.
    EXPECT_EQ(rules.Schedules[0].PeriodSeconds, 5415u);
    // In Windows-1252 U+00E9 is the byte E9 and the euro sign U+20AC is the byte 80. The literal
    // is split before the 5 because a C++ hex escape takes every hex digit that follows, and the 5
    // would become part of it.
    EXPECT_STREQ(rules.Schedules[0].Messages[0], "Caf\xE9 \x80" "5");
    EXPECT_EQ(rules.Schedules[0].Order, MessageOrder::Random);
    EXPECT_EQ(rules.Schedules[0].During, RaceCondition::NoRace);
    const WordFilterRule& filter = rules.Filters[0];
    EXPECT_STREQ(filter.Words[0], "darn");
    // The capital letter, byte C9, is folded to the small one, byte E9, so folding goes beyond
    // ASCII. The leading "*" stays in the stored word. The literal is split because the "c" of
    // "clair" would be read as a hex digit.
    EXPECT_STREQ(filter.Words[1], "*\xE9" "clair");
    EXPECT_STREQ(filter.Words[2], "don't");
    EXPECT_TRUE(filter.DryRun);
    EXPECT_EQ(filter.MaxStrikes, 99);
    // The filter has an action and no warning, which is allowed: one of the two is enough, and the
    // one left out reads as an empty text.
    EXPECT_STREQ(filter.Warning, "");
    ASSERT_EQ(rules.ChatCommandCount, 2);
    // The file holds a backslash and a quote inside the trigger's string, which TOML turns into a
    // plain quote, so the trigger ends with one.
    EXPECT_STREQ(rules.ChatCommands[0].Trigger, "!caf\xE9\"");
    // A literal string of three single quotes takes no escapes, so its backslash stays. It ends in
    // five quotes in a row: the last three close it, and the two before them belong to the text.
    EXPECT_STREQ(rules.ChatCommands[0].Reply, "It''s \xE9 \\ \"x\"''");
    EXPECT_STREQ(rules.ChatCommands[1].Trigger, "!th\xE9");
    // A backslash at the end of a line swallows the line end, the empty line and the leading
    // blanks after it, so the two accented letters end up one blank apart. Of the five closing
    // quotes, two belong to the text here too.
    EXPECT_STREQ(rules.ChatCommands[1].Reply, "\xE9 \xE9 x \"\"");

    // Strings right after "=" and ",", and after a number and a blank,
    // are strings whatever they hold.
    const OperatorRulesReading& tight =
        Read("[[filter]]\nname=\"f\"\nwords=[\"caf\u00e9\",\"th\u00e9\"]\naction=\"/kick {name}\"\n"
             "max = 2 # caf\u00e9\nwarning=\"\u00e9 {strikes}\"\n");
    // `tight` and `reading` refer to the same static object, so nothing about the first file can
    // be checked from here on.
    EXPECT_EQ(tight.Findings.Count, 0) << AllFindings(tight.Findings);
    EXPECT_STREQ(tight.Values.Filters[0].Words[1], "th\xE9");

    // An empty file, or comments only: no rules, nothing to say.
    for (const char* empty : {"", "# nothing yet\n", "schedule = []\nfilter = []\n"}) {
        // The third text gives schedule and filter as empty plain arrays. That is accepted as no
        // rules, although a single [schedule] table is refused in the cases of Findings.
        const OperatorRulesReading& none = Read(empty);
        EXPECT_EQ(none.Findings.Count, 0);
        EXPECT_EQ(none.Values.ScheduleCount + none.Values.FilterCount, 0);
        // With no [limits] in the file, the limit takes its default and not zero.
        EXPECT_EQ(none.Values.LinesPer10s, kDefaultLinesPer10s);
    }
}

// Each kind of mistake: the finding, with its line, and the rule left
// out.
TEST(OperatorRulesFile, Findings) {
    // One broken file and what must be said about it. File is a std::string because most entries
    // are put together by the helpers above.
    struct Case {
        // Printed when a check fails, but also read by the loop below: a name that begins with
        // "duplicate" means that one rule is expected to survive. Any other case must leave none.
        const char* Name;
        std::string File;
        std::string Expected;  // part of a finding, "Rules.toml:LINE: " and on
    };
    const std::string longName(24, 'N');
    // The line numbers expected here follow from the helpers' layouts, so a line added to a helper
    // moves them. Limits are mostly tried one step outside: a name of 32 letters against 31, 256
    // players against 255, strikes of 0 and 100 against 1 to 99. In the longest expansion a {name}
    // counts as 24 characters, so three of them and two blanks make 3 * 24 + 2 = 74, over the 63
    // allowed. "!RULES" clashes with "!rules" because triggers are compared without regard to
    // case.
    const Case cases[] = {
        {"syntax", "[limits\nlines_per_10s = 5\n", "Rules.toml:1: not TOML: "},
        // Refused before the TOML library, which mistakes them (and needs
        // no more than a glance at them to misbehave).
        {"not ASCII outside quotes", "# caf\u00e9 is fine here\nname = \"caf\u00e9\"\ncaf\u00e9 = 1\n",
         "Rules.toml:3: not TOML: a character that is not ASCII outside quotes and comments"},
        {"a backslash before a letter that is not ASCII", "a = \"\"\"x \\\u00e9\"\"\"\n",
         "Rules.toml:1: not TOML: a backslash before a character that is not ASCII"},
        {"not UTF-8", "# fine\na = 'caf\xe9'\n", "Rules.toml:2: not TOML: bytes that are not UTF-8"},
        // Where the library has found a mistake it reads on across what
        // follows, strings too: a value that begins as a number or a date,
        // a quote after it.
        {"a wrong value, then letters that are not ASCII", "a = 0\"caf\u00e9 \u00e9\"\n", "Rules.toml:1: not TOML: "},
        {"not ASCII after a number", "a = 1\nx = 1G.MJJ\"\u0416\"\n", "Rules.toml:2: not TOML: "},
        {"not ASCII after a date in an array", "x = [1979-05-27 07:32:00\"\u00e9\"]\n", "Rules.toml:1: not TOML: "},
        {"not ASCII after a sign in a table", "x = {a=-\"\u00e9\"}\n", "Rules.toml:1: not TOML: "},
        // Headers and keys that begin with what no key begins with.
        {"a table header of no key", "[~\n", "Rules.toml:1: not TOML: "},
        {"a table header of a dot", "a = 1\n[[.]]\n", "Rules.toml:2: not TOML: "},
        {"unknown table", "[limit]\nlines_per_10s = 5\n", "Rules.toml:1: unknown table or key \"limit\""},
        {"unknown key", Schedule("evry = \"1m\"\n"), "Rules.toml:5: unknown key \"evry\" in [[schedule]] (it takes "},
        {"unknown key in limits", "[limits]\nlines = 5\n", "Rules.toml:2: unknown key \"lines\" in [limits]"},
        {"single brackets", "[schedule]\nname = \"s\"\n", "Rules.toml:1: schedule must be tables written [[schedule]]"},
        {"wrong type", Schedule("min_players = \"2\"\n"),
         "Rules.toml:5: min_players: must be a whole number, without quotes"},
        {"duration unit", Schedule("", "every = \"15x\""),
         "Rules.toml:3: every: \"15x\" is no duration: a duration is a number of hours, minutes and seconds"},
        {"duration order", Schedule("", "every = \"1m2h\""), "Rules.toml:3: every: \"1m2h\" is no duration"},
        {"duration bare number", Schedule("", "every = \"15\""), "every: \"15\" is no duration"},
        {"duration as a number", Schedule("", "every = 15"), "Rules.toml:3: every: must be a text in quotes"},
        {"duration over a day", Schedule("", "every = \"25h\""), "every: \"25h\" is longer than a day (24h)"},
        {"duration zero", Schedule("", "every = \"0s\""), "every: \"0s\" is no time at all"},
        {"clock time 24:00", Schedule("timezone = \"UTC\"\n", "at = \"24:00\""),
         "Rules.toml:3: at: \"24:00\" is no time of day: write hours and minutes, \"00:00\" to \"23:59\""},
        {"clock time one digit", Schedule("timezone = \"UTC\"\n", "at = \"4:00\""), "at: \"4:00\" is no time of day"},
        {"at without zone", Schedule("", "at = \"04:00\""),
         "Rules.toml:1: [[schedule]] has no timezone: a time of day needs its zone"},
        {"unknown zone", Schedule("timezone = \"Mars/Olympus\"\n", "at = \"04:00\""),
         "Rules.toml:5: timezone: \"Mars/Olympus\": unknown time zone"},
        {"zone as a path", Schedule("timezone = \"../../etc/passwd\"\n", "at = \"04:00\""), "unknown time zone"},
        {"zone absolute", Schedule("timezone = \"/etc/localtime\"\n", "at = \"04:00\""), "unknown time zone"},
        {"unknown event", Schedule("", "after = \"race_end\""),
         "Rules.toml:3: after: \"race_end\" is none of \"race_start\", \"first_result\", \"track_change\", "
         "\"link_answered\""},
        {"unknown order", Schedule("order = \"shuffled\"\n"), "Rules.toml:5: order: \"shuffled\" is none of"},
        {"unknown during", Schedule("during = \"always\"\n"), "during: \"always\" is none of \"any\", \"race\""},
        {"no timing", "[[schedule]]\nname = \"s\"\nmessages = [\"Hi\"]\n",
         "Rules.toml:1: [[schedule]] needs exactly one of every, at and after; it has none"},
        {"two timings", Schedule("after = \"race_start\"\n"), "it has several"},
        {"offset too long", Schedule("offset = \"15m\"\n"), "Rules.toml:5: offset: it must be shorter than every"},
        {"offset without every", Schedule("offset = \"1m\"\n", "after = \"race_start\""), "offset: it goes only with every"},
        {"delay without after", Schedule("delay = \"1m\"\n"), "delay: it goes only with after"},
        {"no messages", "[[schedule]]\nname = \"s\"\nevery = \"1m\"\n", "[[schedule]] has no messages"},
        {"too many messages", Schedule("", "every = \"1m\"", "\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"9\""),
         "messages: more than 8 entries"},
        {"min players", Schedule("min_players = 256\n"), "min_players: it is 256, outside 0 to 255"},
        {"min players negative", Filter("min_players = -1\n"), "min_players: it is -1, outside 0 to 255"},
        {"no name", "[[filter]]\nwords = [\"darn\"]\naction = \"/kick {name}\"\n", "Rules.toml:1: [[filter]] has no name"},
        {"name too long", "[[filter]]\nname = \"" + std::string(32, 'n') + "\"\nwords = [\"a\"]\naction = \"/x\"\n",
         "Rules.toml:2: name: \"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn\" is no name: 1 to 31 letters"},
        {"name with a blank", Schedule("", "every = \"1m\"", "\"Hi\"", "a b"), "\"a b\" is no name"},
        {"unknown variable", Command("Track {trak}"),
         "Rules.toml:3: reply: \"{trak}\" is no variable: here the variables are {track} {players} {conns} {name} "
         "{time}"},
        {"variable not here", Command("{left} left"), "reply: \"{left}\" has no value in [[command]]"},
        {"strikes in a schedule", Schedule("", "every = \"1m\"", "\"{strikes}\""),
         "messages: \"{strikes}\" has no value in [[schedule]]"},
        {"unclosed brace", Command("Track {track"), "reply: a \"{\" is never closed with \"}\""},
        {"empty text", Command(""), "reply: it is empty: there is nothing to send"},
        {"longest expansion", Command("{name} {name} {name}"),
         "Rules.toml:3: reply: its longest expansion is 74 characters (each variable at its widest), more than the "
         "63 a line of the simulator takes"},
        {"too long to hold", Command(std::string(130, 'x')), "reply: \"xxxx"},
        {"chat text is a command", Command("/kick all"), "reply: it begins with \"/\", so the simulator would take it"},
        {"blanks then a slash", Command("   /kick all"), "reply: it begins with blanks and then \"/\""},
        {"action no slash", Filter("action = \"kick {name}\"\n"), "Rules.toml:5: action: it must begin with \"/\""},
        {"command no slash", Countdown("warnings = [\"1m\"]\n", "c", "end"), "command: it must begin with \"/\""},
        {"not Windows-1252", Command("Snow \u2603"),
         "reply: \"Snow \u2603\" holds U+2603, which Windows-1252, the simulator's text, has no byte for"},
        {"control character", Command("Hi \\u001b[2J"), "reply: \"Hi \\x1B[2J\" holds a control character"},
        {"empty word", Filter("", "\"\", \"a\""), "words: \"\": an empty word never matches"},
        {"star alone", Filter("", "\"*\""), "words: \"*\": a \"*\" alone would match every word"},
        {"stars alone", Filter("", "\"**\""), "a \"*\" alone would match every word"},
        {"star inside", Filter("", "\"bl*st\""), "words: \"bl*st\": a \"*\" inside a word never matches"},
        {"two words", Filter("", "\"darn it\""),
         "words: \"darn it\": it holds \" \", which ends a word, so it never matches"},
        {"a dash", Filter("", "\"x-ray\""), "it holds \"-\", which ends a word"},
        {"word too long", Filter("", "\"" + std::string(40, 'w') + "\""), "is longer than 31 characters"},
        {"strikes zero", Filter("max = 0\n"), "Rules.toml:5: max: it is 0, outside 1 to 99"},
        {"strikes 100", Filter("max = 100\n"), "max: it is 100, outside 1 to 99"},
        {"dry run quoted", Filter("dry_run = \"yes\"\n"), "dry_run: must be true or false, without quotes"},
        {"neither warning nor action", "[[filter]]\nname = \"f\"\nwords = [\"darn\"]\n",
         "[[filter]] has no warning or action: a filter with neither would do nothing"},
        {"exempt name too long", Filter("exempt = [\"" + std::string(25, 'e') + "\"]\n"),
         "exempt: \"eeeeeeeeeeeeeeeeeeeeeeeee\" is longer than 24 characters"},
        {"lines per 10s zero", "[limits]\nlines_per_10s = 0\n", "Rules.toml:2: lines_per_10s: it is 0, outside 1 to 50"},
        {"lines per 10s 51", "[limits]\nlines_per_10s = 51\n", "lines_per_10s: it is 51, outside 1 to 50"},
        {"duplicate names", Schedule("") + Schedule(""), "Rules.toml:5: the name \"s\" is already that of the [[schedule]] on line 1"},
        {"duplicate triggers", Command("a") + Command("b", "!RULES"),
         "Rules.toml:4: the trigger \"!RULES\" is already that of the [[command]] on line 1"},
        {"trigger of two words", Command("a", "!rules now"), "trigger: \"!rules now\" is no trigger"},
        {"trigger slash", Command("a", "/rules"), "\"/rules\" is no trigger"},
        {"trigger countdown", Command("a", "!Countdown"), "trigger: \"!countdown\" is the operator's own"},
        {"countdown cancel", Countdown("warnings = [\"1m\"]\n", "cancel"),
         "name: \"cancel\" is no countdown's name"},
        {"warnings ascending", Countdown("warnings = [\"1m\", \"5m\"]\n"),
         "Rules.toml:5: warnings: each warning must be shorter than the one before it, the longest first"},
        {"warnings twice", Countdown("warnings = [\"1m\", \"60s\"]\n"), "each warning must be shorter than the one"},
        {"warning not a duration", Countdown("warnings = [\"soon\"]\n"), "warnings: \"soon\" is no duration"},
        {"no warnings", Countdown(""), "[[countdown]] has no warnings"},
        {"empty warnings", Countdown("warnings = []\n"), "warnings: the list is empty"},
        {"countdown at without zone", Countdown("warnings = [\"1m\"]\nat = \"03:55\"\n"), "[[countdown]] has no timezone"},
    };
    for (const Case& c : cases) {
        // Both references below are good for this turn of the loop only, since the next Read
        // writes over the object.
        const OperatorRulesReading& reading = Read(c.File);
        // The checks in this loop let the test go on after a failure, so one run reports every
        // case that is wrong, each by its name.
        EXPECT_TRUE(HasFinding(reading.Findings, c.Expected))
            << c.Name << ": wanted " << c.Expected << "\ngot:\n" << AllFindings(reading.Findings);
        const OperatorRules& rules = reading.Values;
        // All four kinds are added up, so a rule that was reported and still taken shows here,
        // whatever kind it is.
        const int taken = rules.ScheduleCount + rules.CountdownCount + rules.ChatCommandCount + rules.FilterCount;
        // The duplicate leaves the first rule standing; nothing else is taken.
        EXPECT_EQ(taken, std::string(c.Name).rfind("duplicate", 0) == 0 ? 1 : 0) << c.Name;
        // Looks at all the kept findings of a case and not just the one expected: each has to
        // begin with the file's name.
        for (int i = 0; i < reading.Findings.Kept(); ++i) {
            const std::string text = reading.Findings.Text[i];
            EXPECT_EQ(text.rfind("Rules.toml:", 0), 0u) << c.Name << ": " << text;
            // Findings quote the file's own text, so a control character in it must come out
            // spelled, as the case with U+001B does with \x1B. The cast matters where char is
            // signed: a byte of 80 or above, as in the quoted snowman, would be negative and fail
            // the comparison with 0x20. 0x7F is the delete character.
            for (const char ch : text) EXPECT_TRUE(static_cast<uint8_t>(ch) >= 0x20 && ch != 0x7F) << c.Name << ": " << text;
        }
    }
}

// At start-up a rule with a finding is left out and the others are read;
// [limits] keeps its default when its value is wrong.
TEST(OperatorRulesFile, RulesWithFindingsAreLeftOut) {
    // Two mistakes, the limit of 0 and the duration "soon", stand before a good command and a good
    // schedule. Reading has to go on past both.
    const OperatorRulesReading& reading =
        Read("[limits]\nlines_per_10s = 0\n" + Schedule("", "every = \"soon\"") + Command("Fine") +
             "[[schedule]]\nname = \"good\"\nevery = \"1m\"\nmessages = [\"Hi\"]\n");
    // One finding for each mistake. A third would mean that the first had spoiled a rule after it.
    EXPECT_EQ(reading.Findings.Count, 2) << AllFindings(reading.Findings);
    EXPECT_EQ(reading.Values.LinesPer10s, kDefaultLinesPer10s);
    ASSERT_EQ(reading.Values.ScheduleCount, 1);
    // The rule left out uses up no place: the good schedule is second in the file but first in the
    // array.
    EXPECT_STREQ(reading.Values.Schedules[0].Name, "good");
    // The place after the last rule is empty, so neither the refused schedule nor a longer list
    // from an earlier test, which used the same static object, has left its name there.
    EXPECT_STREQ(reading.Values.Schedules[1].Name, "");
    EXPECT_EQ(reading.Values.ChatCommandCount, 1);
}

// More rules than there is room for: said once, the first ones kept.
TEST(OperatorRulesFile, TooManyRules) {
    std::string file;
    for (int i = 0; i <= kMaxSchedules; ++i)
        file += "[[schedule]]\nname = \"s" + std::to_string(i) + "\"\nevery = \"1m\"\nmessages = [\"Hi\"]\n";
    std::string words = "[[filter]]\nname = \"f\"\naction = \"/x\"\nwords = [";
    // One word too many here as well, 257 against 256. The comma after the last one is fine, as
    // TOML allows it in an array.
    for (int i = 0; i <= kMaxFilterWords; ++i) words += "\"w" + std::to_string(i) + "\",";
    file += words + "]\n";
    const OperatorRulesReading& reading = Read(file);
    // Exactly as many as there is room for: the excess neither empties the list nor runs past its
    // end.
    EXPECT_EQ(reading.Values.ScheduleCount, kMaxSchedules);
    EXPECT_EQ(reading.Findings.Count, 2) << AllFindings(reading.Findings);
    // The loops follow the constants, but 65, 16 and 256 are written out in these texts. Changing
    // kMaxSchedules or kMaxFilterWords means changing them too.
    EXPECT_TRUE(HasFinding(reading.Findings, "Rules.toml:65: more than 16 [[schedule]] rules: this one and those after "
                                             "it are left out"))
        << AllFindings(reading.Findings);
    EXPECT_TRUE(HasFinding(reading.Findings, "words: more than 256 entries")) << AllFindings(reading.Findings);
}

// The time zones: a zone's changes of daylight saving time to the second,
// and UTC and the machine's own zone without data.
TEST(OperatorRulesFile, TimeZones) {
    TimeZoneTable zone;
    char reason[160];
    ASSERT_TRUE(LoadTimeZone("UTC", kNewYear2026, &zone, reason, sizeof reason));
    // Count is the number of offset changes in the table. UTC has none, so its base offset of 0
    // holds throughout.
    EXPECT_EQ(zone.Count, 0);
    EXPECT_EQ(zone.BaseOffsetSeconds, 0);
    // Only the loading is checked, because the offset depends on the machine that runs the test.
    EXPECT_TRUE(LoadTimeZone("local", kNewYear2026, &zone, reason, sizeof reason)) << reason;
    // Names that climb out of the zone folder, start at the root or hold a character no zone name
    // has are refused. So is "zone.tab", a file that the time zone database keeps beside its zones
    // but which is a list and not a zone.
    for (const char* bad : {"Mars/Olympus", "../zoneinfo/UTC", "/usr/share/zoneinfo/UTC", "Europe/Paris;rm", "", "zone.tab"}) {
        EXPECT_FALSE(LoadTimeZone(bad, kNewYear2026, &zone, reason, sizeof reason)) << bad;
        EXPECT_NE(std::strstr(reason, "unknown time zone"), nullptr) << bad << ": " << reason;
    }
    // Zones by name need the system's zone data, which Windows lacks.
    const char* savedZone = std::getenv("TZ");
    // A failure is skipped only where the data is truly absent: the reason speaks of Windows, or
    // the zone's file is not there. With the file in place it is a real failure, so the skip
    // cannot hide a broken loader. Skipping leaves the test, so the checks of the schedule further
    // down do not run either.
    if (!LoadTimeZone("Europe/Paris", kNewYear2026, &zone, reason, sizeof reason)) {
        struct stat info {};
        if (std::strstr(reason, "on Windows") != nullptr || stat("/usr/share/zoneinfo/Europe/Paris", &info) != 0)
            GTEST_SKIP() << reason;
        FAIL() << reason;
    }
    EXPECT_EQ(std::getenv("TZ"), savedZone);  // TZ put back
    // Paris is one hour ahead of UTC at New Year, before the first change in the table.
    EXPECT_EQ(zone.BaseOffsetSeconds, 3600);
    // Two changes a year for three years.
    ASSERT_EQ(zone.Count, 6);
    EXPECT_EQ(zone.ChangeUtc[0], 1774746000);  // 29 March 2026, 01:00 UTC
    // An entry holds the whole offset from UTC that applies from its moment on, not the
    // difference: 7200 in summer, then 3600 again in autumn.
    EXPECT_EQ(zone.OffsetSeconds[0], 7200);
    EXPECT_EQ(zone.ChangeUtc[1], 1792890000);  // 25 October 2026, 01:00 UTC
    EXPECT_EQ(zone.OffsetSeconds[1], 3600);
    // Strictly rising, so a change listed twice would fail as well as one out of order.
    for (int i = 1; i < zone.Count; ++i) EXPECT_LT(zone.ChangeUtc[i - 1], zone.ChangeUtc[i]);

    // The same zone by way of a rule. Read starts from the same New Year by default, which is why
    // the schedule's own table has six changes too.
    const OperatorRulesReading& reading =
        Read(Schedule("timezone = \"Europe/Paris\"\n", "at = \"04:00\""));
    ASSERT_EQ(reading.Findings.Count, 0) << AllFindings(reading.Findings);
    EXPECT_STREQ(reading.Values.Schedules[0].Zone.Name, "Europe/Paris");
    EXPECT_EQ(reading.Values.Schedules[0].Zone.Count, 6);
}

// The file of the working folder: none is no finding and no rule; one
// that cannot be read, or is too long, is said and gives no rules.
TEST(OperatorRulesFile, TheFile) {
    TempFolder folder;
    static OperatorRulesReading reading;
    // The call takes no path and looks in the working folder, which holds no Rules.toml yet. This
    // has to come before the first Write below.
    ReadOperatorRulesFile(kNewYear2026, &reading);
    EXPECT_EQ(reading.File.Status, FileStatus::Missing);
    EXPECT_EQ(reading.Findings.Count, 0);

    folder.Write(kOperatorRulesFile, kExampleRulesToml);
    // Clears the program's state first, so the three schedules counted below can only come from
    // this load.
    ResetAppState();
    // The way the program itself takes: the rules end up in App, and the findings stay in the
    // scratch reading, which is why they are checked there.
    LoadOperatorRules();
    EXPECT_EQ(App.OperatorRulesFile.Status, FileStatus::Read);
    EXPECT_EQ(App.OperatorRules.ScheduleCount, 3);
    EXPECT_EQ(OperatorRulesScratch().Findings.Count, 0);

    // One byte over the limit. The text is a single long comment, which is valid TOML, so length
    // is the only thing that can be refused.
    folder.Write(kOperatorRulesFile, std::string(kOperatorRulesFileBytes + 1, '#'));
    ReadOperatorRulesFile(kNewYear2026, &reading);
    // The count is 1 although the same object is used for each reading here, so findings do not
    // pile up from one call to the next.
    ASSERT_EQ(reading.Findings.Count, 1);
    // Compared whole, and without a line number, since the finding is about the file and not a
    // place in it. The 131072 is written out, so a new kOperatorRulesFileBytes needs a new text
    // here.
    EXPECT_STREQ(reading.Findings.Text[0],
                 "Rules.toml: longer than 131072 bytes, more than every rule there is room for takes: none of its "
                 "rules is taken");

    // The file has to go first, because a folder cannot be created under a name that a file still
    // holds.
    std::filesystem::remove(folder.Path() / kOperatorRulesFile);
    std::filesystem::create_directory(folder.Path() / kOperatorRulesFile);
    ReadOperatorRulesFile(kNewYear2026, &reading);
    // Something of that name exists but cannot be read as a file. Unlike a missing file, which is
    // silent, this gives a finding, so an operator does not run without rules unawares.
    EXPECT_EQ(reading.File.Status, FileStatus::NotAFile);
    ASSERT_EQ(reading.Findings.Count, 1);
    // Only this part of the text is fixed here, the consequence for the service. The words around
    // it may differ.
    EXPECT_NE(std::strstr(reading.Findings.Text[0], "the operator's rules are off, so tarvik-service does not start"),
              nullptr)
        << reading.Findings.Text[0];
}
