// The operator's rules: in the real main loop in virtual time against a
// peer socket where the timing of what is sent matters, and over the
// virtual wall clock alone for the days, the zones and the clock's jumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/events.h"
#include "core/operator_rules.h"
#include "core/time_of_day.h"
#include "platform/clock.h"
#include "rules/operator_rules.h"
#include "support/clock_virtual.h"
#include "support/harness.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

// Europe/Paris in 2026: +1 h, summer time (+2 h) from 29 March 01:00 UTC
// to 25 October 01:00 UTC.
constexpr int64_t kParisSummerStarts = 1774746000;  // 2026-03-29T01:00:00Z
constexpr int64_t kParisSummerEnds = 1792890000;    // 2026-10-25T01:00:00Z

TimeZoneTable Paris() {
    TimeZoneTable zone;
    CopyText(zone.Name, "Europe/Paris");
    zone.BaseOffsetSeconds = 3600;
    zone.Count = 2;
    zone.ChangeUtc[0] = kParisSummerStarts;
    zone.OffsetSeconds[0] = 7200;
    zone.ChangeUtc[1] = kParisSummerEnds;
    zone.OffsetSeconds[1] = 3600;
    return zone;
}

// What a rule did, as its event tells it.
struct RuleLine {
    uint32_t Ms = 0;   // from the start of the run
    int64_t Utc = 0;   // the wall clock then
    RuleKind Kind = RuleKind::None;
    RuleOutcome Outcome = RuleOutcome::Sent;
    std::string Name;
    std::string Text;
    int32_t Code = 0;
};

class OperatorRulesTest : public LoopTest {
protected:
    void SetUp() override {
        LoopTest::SetUp();
        EnableEventConsumer(EventConsumer::Metrics);
    }
    void TearDown() override {
        ResetOperatorRules();
        DisableEventConsumer(EventConsumer::Metrics);
        LoopTest::TearDown();
    }

    ScheduleRule& AddSchedule(const char* name, std::vector<const char*> messages) {
        ScheduleRule& rule = Rules->Schedules[Rules->ScheduleCount++];
        CopyText(rule.Name, name);
        for (const char* message : messages) CopyText(rule.Messages[rule.MessageCount++], message);
        return rule;
    }
    ScheduleRule& AddEvery(const char* name, uint32_t period, uint32_t offset, std::vector<const char*> messages) {
        ScheduleRule& rule = AddSchedule(name, messages);
        rule.Timing = ScheduleTiming::Every;
        rule.PeriodSeconds = period;
        rule.OffsetSeconds = offset;
        return rule;
    }
    ChatCommandRule& AddCommand(const char* trigger, const char* reply, uint32_t cooldown) {
        ChatCommandRule& rule = Rules->ChatCommands[Rules->ChatCommandCount++];
        CopyText(rule.Trigger, trigger);
        CopyText(rule.Reply, reply);
        rule.CooldownSeconds = cooldown;
        return rule;
    }
    WordFilterRule& AddFilter(const char* name, std::vector<const char*> words) {
        WordFilterRule& rule = Rules->Filters[Rules->FilterCount++];
        CopyText(rule.Name, name);
        for (const char* word : words) CopyText(rule.Words[rule.WordCount++], word);
        CopyText(rule.Warning, "{name}, mind your language ({strikes}/{max})");
        CopyText(rule.Action, "/kick {name}");
        return rule;
    }
    CountdownRule& AddCountdown(const char* name, std::vector<uint32_t> warnings) {
        CountdownRule& rule = Rules->Countdowns[Rules->CountdownCount++];
        CopyText(rule.Name, name);
        CopyText(rule.Command, "/end");
        CopyText(rule.Text, "Restart in {left}");
        for (uint32_t seconds : warnings) rule.WarningSeconds[rule.WarningCount++] = seconds;
        return rule;
    }

    // The rules as if Rules.toml held them: put in App and armed from the
    // first cycle's pump, as a reload does (the start-up found no file);
    // and every rule event collected from each cycle's pump on.
    void Arm() {
        bool* armed = &ArmedInRun;
        *armed = false;
        Repeat(0, [this, armed] {
            if (!*armed) {
                App.OperatorRules = *Rules;
                ArmOperatorRules(&App.OperatorRules);
                *armed = true;
            }
            Collect();
            return true;
        });
    }
    bool ArmedInRun = false;
    void Collect() {
        Event event;
        while (TakeEvent(EventConsumer::Metrics, &event)) {
            if (event.Kind != EventKind::RuleActed) continue;
            RuleLine line;
            line.Ms = GetTick() - Start;
            line.Utc = GetUtcSeconds();
            line.Kind = event.Rule;
            line.Outcome = event.Outcome;
            line.Name = event.RuleName;
            line.Text.assign(reinterpret_cast<const char*>(event.Data), event.Length);
            line.Code = event.Code;
            Lines.push_back(line);
        }
    }
    std::vector<std::string> Texts(RuleOutcome outcome) const {
        std::vector<std::string> texts;
        for (const RuleLine& line : Lines)
            if (line.Outcome == outcome) texts.push_back(line.Text);
        return texts;
    }
    // "MST" texts sent, and when, from the start; but the welcome that
    // the first report's connections bring, empty without Setup.txt.
    std::vector<std::pair<uint32_t, std::string>> ChatSent() const {
        std::vector<std::pair<uint32_t, std::string>> sent;
        for (const SentDatagram& d : SentWithTag("MST"))
            if (!d.Text(4).empty()) sent.emplace_back(d.Tick - Start, d.Text(4));
        return sent;
    }

    std::unique_ptr<OperatorRules> Rules = std::make_unique<OperatorRules>();
    std::vector<RuleLine> Lines;
};

using Timeline = std::vector<std::pair<uint32_t, std::string>>;

}  // namespace

TEST(TimeOfDay, OffsetsAndLocalTimeAcrossParisChanges) {
    const TimeZoneTable paris = Paris();
    const TimeZoneTable utc;
    struct Case {
        int64_t Utc;
        int32_t Offset;
        const char* Local;
        int64_t DayShift;  // the local day against the UTC day
    };
    const Case cases[] = {
        {kParisSummerStarts - 1, 3600, "01:59", 0},  // the last second of winter time
        {kParisSummerStarts, 7200, "03:00", 0},      // 02:00 to 02:59 never shows
        {kParisSummerEnds - 1, 7200, "02:59", 0},
        {kParisSummerEnds, 3600, "02:00", 0},        // 02:00 to 02:59 again
        {1767571200 - 1, 3600, "00:59", 1},          // 23:59:59 UTC is already tomorrow in Paris
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Utc);
        EXPECT_EQ(ZoneOffsetAt(paris, c.Utc), c.Offset);
        char shown[8];
        FormatLocalTime(paris, c.Utc, shown, sizeof shown);
        EXPECT_STREQ(shown, c.Local);
        EXPECT_EQ(LocalDay(paris, c.Utc), LocalDay(utc, c.Utc) + c.DayShift);
    }
    // Before 1970 (a clock set badly wrong) a day still has its seconds.
    EXPECT_EQ(LocalSecondOfDay(utc, -1), 86399u);
    EXPECT_EQ(LocalDay(utc, -1), -1);
}

// A daily time, over the wall clock alone: stepped a second at a time
// through two days, with the jumps a machine's clock makes.
TEST_F(OperatorRulesTest, ADailyTimeComesOnceADayAcrossMidnightAndDaylightSaving) {
    struct Jump {
        int64_t AtUtc;    // when the wall clock jumps
        int64_t Seconds;  // by how much
    };
    struct Case {
        const char* Name;
        bool InParis;
        uint32_t SecondOfDay;
        int64_t FromUtc, ToUtc;
        std::vector<Jump> Jumps;
        std::vector<int64_t> Expected;  // UTC seconds it fired at
    };
    constexpr int64_t kDay = 86400;
    constexpr int64_t kJan5 = 1767571200;  // 2026-01-05T00:00:00Z
    const int64_t springEve = kParisSummerStarts - 13 * 3600;  // 28 March, 12:00 UTC
    const int64_t autumnEve = kParisSummerEnds - 12 * 3600;    // 24 October, 13:00 UTC
    const Case cases[] = {
        {"midnight UTC fires at midnight, once", false, 0, kJan5 - 3600, kJan5 + kDay + 3600, {},
         {kJan5, kJan5 + kDay}},
        {"02:30 on the day without it fires at 03:00 summer time", true, 2 * 3600 + 1800, springEve,
         springEve + 2 * kDay, {}, {kParisSummerStarts, kParisSummerStarts + kDay - 1800}},
        {"02:30 on the day with two fires at the first", true, 2 * 3600 + 1800, autumnEve, autumnEve + 2 * kDay, {},
         {kParisSummerEnds - 1800, kParisSummerEnds + kDay + 1800}},
        {"a suspend over the time fires once, late, the same day", false, 12 * 3600, kJan5 + 10 * 3600,
         kJan5 + 20 * 3600, {{kJan5 + 11 * 3600, 4 * 3600}}, {kJan5 + 15 * 3600}},
        {"a suspend over a whole day makes nothing up", false, 12 * 3600, kJan5 + 10 * 3600, kJan5 + kDay + 20 * 3600,
         {{kJan5 + 11 * 3600, kDay + 0}}, {kJan5 + kDay + 11 * 3600 + 3600}},
        {"the clock set back after the time does not fire it again", false, 12 * 3600, kJan5 + 11 * 3600,
         kJan5 + 14 * 3600, {{kJan5 + 13 * 3600, -2 * 3600}}, {kJan5 + 12 * 3600}},
        {"a time already past at start waits for the next day", false, 6 * 3600, kJan5 + 7 * 3600,
         kJan5 + kDay + 7 * 3600, {}, {kJan5 + kDay + 6 * 3600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        *Rules = OperatorRules{};
        ScheduleRule& rule = AddSchedule("daily", {"Server restarts at 04:00, it is {time}"});
        rule.Timing = ScheduleTiming::At;
        rule.SecondOfDay = c.SecondOfDay;
        if (c.InParis) rule.Zone = Paris();
        // The rules run only with the link open; what they send goes
        // nowhere without its socket, and the events tell what it was.
        App.LinkStatus = LinkStatus::Ready;
        ArmOperatorRules(Rules.get());
        Lines.clear();
        VirtualWallClockSet(c.FromUtc);
        std::vector<int64_t> fired;
        size_t jump = 0;
        uint32_t tick = GetTick();
        while (GetUtcSeconds() < c.ToUtc) {
            if (jump < c.Jumps.size() && GetUtcSeconds() >= c.Jumps[jump].AtUtc)
                VirtualWallClockJump(c.Jumps[jump++].Seconds);
            RunOperatorRules(tick);
            Collect();
            for (size_t i = fired.size(); i < Lines.size(); ++i) fired.push_back(Lines[i].Utc);
            tick += 1000;
            VirtualClockAdvance(1000);
        }
        EXPECT_EQ(fired, c.Expected);
    }
}

TEST_F(OperatorRulesTest, TimeShowsTheRulesZone) {
    ScheduleRule& rule = AddSchedule("daily", {"It is {time} in Paris"});
    rule.Timing = ScheduleTiming::At;
    rule.SecondOfDay = 2 * 3600 + 1800;
    rule.Zone = Paris();
    App.LinkStatus = LinkStatus::Ready;
    ArmOperatorRules(Rules.get());
    VirtualWallClockSet(kParisSummerStarts - 10);
    for (uint32_t tick = GetTick(), i = 0; i < 20; ++i, tick += 1000, VirtualClockAdvance(1000))
        RunOperatorRules(tick);
    Collect();
    EXPECT_EQ(Texts(RuleOutcome::Sent), (std::vector<std::string>{"It is 03:00 in Paris"}));
}

// Every minute at 10 s past, in turn; a suspend of ten minutes, then the
// clock set back an hour: one message for all the moments missed, none
// for those passed twice, and the period from wherever the clock is.
TEST_F(OperatorRulesTest, EveryIsAlignedToTheClockAndNeverCatchesUpInABurst) {
    AddEvery("league", 60, 10, {"One", "Two"});
    Arm();
    Connect(100);
    Check(100000, [] { VirtualWallClockJump(600); });
    Check(150000, [] { VirtualWallClockJump(-3600); });
    Run(200000);
    EXPECT_EQ(ChatSent(), (Timeline{{10000, "One"}, {70000, "Two"}, {100100, "One"}, {130000, "Two"},
                                    {190000, "One"}}));
    ASSERT_EQ(Lines.size(), 5u);
    EXPECT_EQ(Lines[0].Kind, RuleKind::Schedule);
    EXPECT_EQ(Lines[0].Name, "league");
}

TEST_F(OperatorRulesTest, ConditionsOnPlayersAndTheRace) {
    struct Case {
        const char* Name;
        int MinPlayers;
        RaceCondition During;
        uint8_t Players, RaceState;
        bool Sends;
    };
    const Case cases[] = {
        {"enough players", 2, RaceCondition::Any, 2, 0, true},
        {"too few players", 2, RaceCondition::Any, 1, 1, false},
        {"during a race, in one", 0, RaceCondition::Race, 1, 1, true},
        {"during a race, in qualifying", 0, RaceCondition::Race, 1, 2, true},
        {"during a race, in none", 0, RaceCondition::Race, 1, 0, false},
        {"outside a race, in one", 0, RaceCondition::NoRace, 1, 1, false},
        {"outside a race, in none", 0, RaceCondition::NoRace, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        VirtualWallClockSet(kVirtualWallStart);
        *Rules = OperatorRules{};
        ScheduleRule& rule = AddEvery("cond", 10, 0, {"Hello"});
        rule.MinPlayers = c.MinPlayers;
        rule.During = c.During;
        Arm();
        Connect(100);
        PeerSend(1000, MakeState(c.Players, 3, "KX1", kFlagGame, 0, c.RaceState));
        Run(10500);
        EXPECT_EQ(ChatSent().size(), c.Sends ? 1u : 0u);
        Restart();
    }
}

// A fixed time after what the simulator or the link tells; the first
// track reported is no change, and only the first result counts.
TEST_F(OperatorRulesTest, AfterAnEventAndItsDelay) {
    struct Case {
        const char* Name;
        ScheduleTrigger After;
        std::vector<std::pair<uint32_t, Bytes>> Sends;
        std::vector<uint32_t> Expected;
    };
    const Case cases[] = {
        {"race start", ScheduleTrigger::RaceStart, {{1000, MakePacket("RST", kRaceStartSize)}}, {6100}},
        {"a second start restarts the delay", ScheduleTrigger::RaceStart,
         {{1000, MakePacket("RST", kRaceStartSize)}, {3000, MakePacket("RST", kRaceStartSize)}}, {8100}},
        {"the first result, not the second", ScheduleTrigger::FirstResult,
         {{1000, MakePacket("RES", kResultSize)}, {7000, MakePacket("RES", kResultSize)}}, {6100}},
        {"a change of track, not the first report", ScheduleTrigger::TrackChange,
         {{1000, MakeState(1, 2, "KX1")}, {2000, MakeState(1, 2, "KX1")}, {3000, MakeState(1, 2, "MR2")}},
         {8100}},
        {"the first answer after S", ScheduleTrigger::LinkAnswered,
         {{1000, MakeState(1, 2, "KX1")}, {2000, MakeState(1, 2, "KX1")}}, {6100}},
    };
    // A datagram sent from the pump is taken in the next cycle.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        *Rules = OperatorRules{};
        ScheduleRule& rule = AddSchedule("after", {"Good luck"});
        rule.Timing = ScheduleTiming::After;
        rule.After = c.After;
        rule.DelaySeconds = 5;
        Arm();
        Connect(100);
        for (const auto& [ms, packet] : c.Sends) PeerSend(ms, packet);
        Run(20000);
        std::vector<uint32_t> times;
        for (const auto& [ms, text] : ChatSent()) times.push_back(ms);
        EXPECT_EQ(times, c.Expected);
        Restart();
    }
}

TEST_F(OperatorRulesTest, ChatCommandsAnswerOncePerCooldown) {
    AddCommand("!rules", "Clean racing, {name}. Track: {track}", 30);
    AddCommand("!discord", "example.org/discord", 0);
    Arm();
    Connect(100);
    PeerSend(500, MakeState(2, 3, "KX1"));
    PeerSend(1000, MakeNamedChat("Ana", "Team", "!rules"));
    PeerSend(2000, MakeNamedChat("Bo", "", "!rules please"));   // within the cooldown
    PeerSend(3000, MakeNamedChat("Bo", "", "!rulesbook"));      // another word
    PeerSend(4000, MakeNamedChat("Bo", "", "what are the !rules"));  // not at the start
    PeerSend(32000, MakeChat("Cy: !RULES"));                     // the speaker of an "MSO"
    PeerSend(33000, MakeChat("!discord"));                       // no speaker
    PeerSend(33100, MakeChat("!discord"));
    Run(35000);
    // Each answered in the cycle that takes the line.
    EXPECT_EQ(ChatSent(), (Timeline{{1100, "Clean racing, Ana. Track: KX1"},
                                    {32100, "Clean racing, Cy. Track: KX1"},
                                    {33100, "example.org/discord"},
                                    {33200, "example.org/discord"}}));
    EXPECT_EQ(Lines[0].Kind, RuleKind::ChatCommand);
    EXPECT_EQ(Lines[0].Name, "!rules");
}

// A reply that would set off its own trigger: the simulator shows
// Tarvik's line to everyone, Tarvik included, and it must not answer.
TEST_F(OperatorRulesTest, EchoesOfTarviksOwnLinesTriggerNothing) {
    AddCommand("!hi", "!hi from Tarvik", 0);
    Arm();
    Connect(100);
    PeerSend(1000, MakeChat("!hi"));
    PeerSend(1500, MakeChat("!hi from Tarvik"));        // the echo
    PeerSend(2500, MakeChat("!hi from Tarvik"));        // a driver saying it again, once the echo came
    PeerSend(3500, MakeChat("Host: !hi from Tarvik"));  // the echo of that answer, named
    // A line typed by the operator comes back too.
    Keys(5000, "t!hi all\r");  // Enter at 5800, recorded with the next cycle
    PeerSend(7000, MakeChat("!hi all"));
    Run(9000);
    EXPECT_EQ(ChatSent(), (Timeline{{1100, "!hi from Tarvik"}, {2600, "!hi from Tarvik"}, {5900, "!hi all"}}));
}

TEST_F(OperatorRulesTest, EchoesAreMarkedOnTheChatEvent) {
    Connect(100);
    Keys(300, "thello\r");
    PeerSend(1000, MakeChat("hello"));
    PeerSend(1100, MakeChat("hello"));  // matched once only
    PeerSend(20000, MakeChat("hello"));
    std::vector<bool> echoes;
    Repeat(900, [&] {
        Event event;
        while (TakeEvent(EventConsumer::Metrics, &event))
            if (event.Kind == EventKind::Chat) echoes.push_back(event.Echo);
        return true;
    });
    Run(21000);
    EXPECT_EQ(echoes, (std::vector<bool>{true, false, false}));
}

// Two strikes in ten minutes earn the kick; the window forgets; exempt
// names, lines without a speaker and the simulator's own words earn none.
TEST_F(OperatorRulesTest, WordFilterStrikesWarnThenAct) {
    WordFilterRule& filter = AddFilter("language", {"darn", "blast*", "*heck", "d\xe4mn"});
    filter.MaxStrikes = 2;
    filter.WindowSeconds = 60;
    CopyText(filter.Exempt[filter.ExemptCount++], "Marshal");
    filter.MinPlayers = 1;
    Arm();
    Connect(100);
    PeerSend(500, MakeState(3, 4, "KX1"));
    struct Line {
        uint32_t Ms;
        Bytes Packet;
    };
    const Line lines[] = {
        {1000, MakeNamedChat("Ana", "", "darn it")},
        {2000, MakeNamedChat("Ana", "", "I darned my socks")},  // no whole word
        {3000, MakeNamedChat("Ana", "", "BLASTED car")},
        {4000, MakeChat("Bo: oh heck")},
        {5000, MakeNamedChat("MARSHAL", "", "darn")},  // exempt, in any case
        {6000, MakeChat("darn, said nobody")},          // no speaker
        {70000, MakeChat("Bo: what the heck")},         // the first strike is forgotten
        {71000, MakeNamedChat("Cy", "", "D\xc4MN!")},   // Windows-1252 letters fold
        {72000, MakeNamedChat("Cy", "", "blast, darn, heck")},  // one strike a line
    };
    for (const Line& line : lines) PeerSend(line.Ms, line.Packet);
    Run(80000);
    EXPECT_EQ(ChatSent(), (Timeline{{1100, "Ana, mind your language (1/2)"},
                                    {3100, "Ana, mind your language (2/2)"},
                                    {3100, "/kick Ana"},
                                    {4100, "Bo, mind your language (1/2)"},
                                    {70100, "Bo, mind your language (1/2)"},
                                    {71100, "Cy, mind your language (1/2)"},
                                    {72100, "Cy, mind your language (2/2)"},
                                    {72100, "/kick Cy"}}));
    ASSERT_GE(Lines.size(), 3u);
    EXPECT_EQ(Lines[1].Kind, RuleKind::FilterWarning);
    EXPECT_EQ(Lines[2].Kind, RuleKind::FilterAction);
    EXPECT_EQ(Lines[2].Name, "language");
}

// An "MSO" whose first ": " comes later than a name can reach has no
// speaker: nobody is struck, however often it comes, and a name of the
// longest width still is.
TEST_F(OperatorRulesTest, ASpeakerLongerThanANameIsNone) {
    WordFilterRule& filter = AddFilter("language", {"darn"});
    filter.MaxStrikes = 3;
    filter.WindowSeconds = 600;
    Arm();
    Connect(100);
    const std::string longest(kNameWidth, 'N');
    const std::string longer = longest + "x";
    for (uint32_t i = 0; i < 20; ++i) PeerSend(1000 + i * 1000, MakeChat((longer + ": darn").c_str()));
    PeerSend(30000, MakeChat((longest + ": darn").c_str()));
    Run(31000);
    EXPECT_EQ(ChatTextsSent(), (std::vector<std::string>{longest + ", mind your language (1/3)"}));
}

// Names from the wire that would change what a line does: refused and
// journaled, never sent.
TEST_F(OperatorRulesTest, NamesThatWouldChangeALineAreRefused) {
    WordFilterRule& filter = AddFilter("language", {"darn"});
    filter.MaxStrikes = 1;
    struct Case {
        const char* Name;
        const char* Speaker;
        std::vector<std::string> Sent;
        std::vector<std::string> Refused;
    };
    const Case cases[] = {
        {"a plain name", "Ana", {"Ana, mind your language (1/1)", "/kick Ana"}, {}},
        {"a command for a name", "/ban Ana", {}, {"/ban Ana, mind your language (1/1)", "/kick /ban Ana"}},
        {"a blank in a name", "Ana Lopez", {"Ana Lopez, mind your language (1/1)"}, {"/kick Ana Lopez"}},
        {"a control character", "Ana\x1b[2J", {}, {}},  // the warning shows it as '?', the command is refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Arm();
        Connect(100);
        PeerSend(1000, MakeNamedChat(c.Speaker, "", "darn"));
        Run(2000);
        std::vector<std::string> sent = ChatTextsSent();
        if (std::string(c.Speaker).find('\x1b') != std::string::npos) {
            EXPECT_EQ(sent, (std::vector<std::string>{"Ana?[2J, mind your language (1/1)"}));
            EXPECT_EQ(Texts(RuleOutcome::Refused), (std::vector<std::string>{"/kick Ana?[2J"}));
        } else {
            EXPECT_EQ(sent, c.Sent);
            EXPECT_EQ(Texts(RuleOutcome::Refused), c.Refused);
        }
        Lines.clear();
        Restart();
    }
}

TEST_F(OperatorRulesTest, DryRunAndTooFewPlayersSendNothing) {
    WordFilterRule& dry = AddFilter("dry", {"darn"});
    dry.MaxStrikes = 1;
    dry.DryRun = true;
    WordFilterRule& busy = AddFilter("busy", {"blast"});
    busy.MaxStrikes = 1;
    busy.MinPlayers = 5;
    Arm();
    Connect(100);
    PeerSend(500, MakeState(4, 5, "KX1"));
    PeerSend(1000, MakeNamedChat("Ana", "", "darn"));
    PeerSend(2000, MakeNamedChat("Ana", "", "blast"));
    Run(3000);
    EXPECT_TRUE(ChatTextsSent().empty());
    EXPECT_EQ(Texts(RuleOutcome::DryRun),
              (std::vector<std::string>{"Ana, mind your language (1/1)", "/kick Ana"}));
    EXPECT_EQ(Lines.size(), 2u);
}

// Five lines in any 10 s for every rule together; what is held back is
// counted; the rules of Setup.txt are not limited.
TEST_F(OperatorRulesTest, TheSendLimitHoldsBackAndCounts) {
    WriteRules("Welcome!", "Not yet.", 20, "Not here.", {});
    Rules->LinesPer10s = 2;
    AddCommand("!a", "answer a", 0);
    AddCommand("!b", "answer b", 0);
    Arm();
    Connect(100);
    PeerSend(1000, MakeNamedChat("Ana", "", "!a"));
    PeerSend(1000, MakeNamedChat("Ana", "", "!b"));
    PeerSend(1000, MakeNamedChat("Ana", "", "!a"));
    PeerSend(1100, MakeNamedChat("Ana", "", "!b"));
    PeerSend(1100, MakeState(1, 3, "KX1"));  // a rise: the welcome follows the next refresh
    PeerSend(10900, MakeNamedChat("Ana", "", "!a"));  // taken at 11000, within 10 s of the first two
    PeerSend(11000, MakeNamedChat("Ana", "", "!b"));  // taken at 11100, 10 s after: room again
    Run(12000);
    EXPECT_EQ(ChatSent(),
              (Timeline{{1100, "answer a"}, {1100, "answer b"}, {6500, "Welcome!"}, {11100, "answer b"}}));
    std::vector<int32_t> held;
    for (const RuleLine& line : Lines)
        if (line.Outcome == RuleOutcome::Held) held.push_back(line.Code);
    EXPECT_EQ(held, (std::vector<int32_t>{1, 2, 3}));
    bool welcomed = false;
    for (const RuleLine& line : Lines) welcomed |= line.Kind == RuleKind::Welcome && line.Text == "Welcome!";
    EXPECT_TRUE(welcomed);
}

// The operator's line starts and stops a countdown; it never reaches
// the chat. Warnings at 5 min, 1 min and 30 s before, then the command.
TEST_F(OperatorRulesTest, CountdownsStartAndCancelByTheOperatorsLine) {
    AddCountdown("restart", {300, 60, 30});
    Arm();
    Connect(100);
    Keys(1000, "t!countdown restart\r");    // Enter at 2900
    Keys(400000, "t!countdown restart\r");  // Enter at 401900
    Keys(410000, "t!countdown cancel\r");   // Enter at 411800
    Keys(420000, "t!countdown nope\r");
    Keys(430000, "t!countdownx\r");  // not the command: sent as typed
    Run(440000);
    // Timed from the Enter key at 2900; its first warning in the next cycle.
    EXPECT_EQ(ChatSent(), (Timeline{{3000, "Restart in 5 minutes"},
                                    {242900, "Restart in 1 minute"},
                                    {272900, "Restart in 30 seconds"},
                                    {302900, "/end"},
                                    {402000, "Restart in 5 minutes"},
                                    {431300, "!countdownx"}}));
    std::vector<RuleOutcome> outcomes;
    for (const RuleLine& line : Lines) outcomes.push_back(line.Outcome);
    EXPECT_EQ(outcomes, (std::vector<RuleOutcome>{RuleOutcome::Started, RuleOutcome::Sent, RuleOutcome::Sent,
                                                  RuleOutcome::Sent, RuleOutcome::Sent, RuleOutcome::Started,
                                                  RuleOutcome::Sent, RuleOutcome::Cancelled, RuleOutcome::Refused}));
}

TEST_F(OperatorRulesTest, WithoutCountdownsTheOperatorsLineIsChat) {
    AddCommand("!rules", "Clean racing", 0);
    Arm();
    Connect(100);
    Keys(1000, "t!countdown restart\r");
    Run(5000);
    EXPECT_EQ(ChatTextsSent(), (std::vector<std::string>{"!countdown restart"}));
}

// Started at a time of day; a stall of the loop past two warnings sends
// only the one that still tells the truth.
TEST_F(OperatorRulesTest, ACountdownAtATimeOfDayWarnsThenSendsItsCommand) {
    CountdownRule& countdown = AddCountdown("restart", {300, 60, 30});
    countdown.HasAt = true;
    countdown.SecondOfDay = 60;  // 00:01 UTC, one minute after the start
    Arm();
    Connect(100);
    HeadlessScheduleAbout(At(60000), 280000);  // the loop held from 60 s to 340 s
    Run(400000);
    EXPECT_EQ(ChatSent(), (Timeline{{60000, "Restart in 5 minutes"}, {340100, "Restart in 30 seconds"},
                                    {360000, "/end"}}));
}

// Before H there is no link: the rules wait, and time counts from the
// link opening, not from start-up.
TEST_F(OperatorRulesTest, NothingBeforeTheLinkOpens) {
    ScheduleRule& daily = AddSchedule("daily", {"Daily"});
    daily.Timing = ScheduleTiming::At;
    daily.SecondOfDay = 10;  // 00:00:10 UTC, passed before H
    AddEvery("every", 30, 0, {"Every"});
    Arm();
    Connect(20000);
    Run(45000);
    EXPECT_EQ(ChatSent(), (Timeline{{30000, "Every"}}));
    EXPECT_EQ(Lines.size(), 1u);
}

// Messages at random: every one comes up, and the same start picks the
// same ones (the generator is the rules' own, seeded when they start).
TEST_F(OperatorRulesTest, RandomOrderIsEveryMessageAndRepeatsFromTheSameStart) {
    ScheduleRule& rule = AddEvery("random", 10, 0, {"a", "b", "c"});
    rule.Order = MessageOrder::Random;
    App.LinkStatus = LinkStatus::Ready;
    std::vector<std::string> runs[2];
    for (std::vector<std::string>& picks : runs) {
        VirtualClockSet(kStart);
        VirtualWallClockSet(kVirtualWallStart);
        ArmOperatorRules(Rules.get());
        Lines.clear();
        for (int step = 0; step < 300; ++step, VirtualClockAdvance(1000)) RunOperatorRules(GetTick());
        Collect();
        for (const RuleLine& line : Lines) picks.push_back(line.Text);
    }
    ASSERT_EQ(runs[0].size(), 29u);  // at 10 s to 290 s
    EXPECT_EQ(runs[0], runs[1]);
    for (const char* message : {"a", "b", "c"})
        EXPECT_GE(std::count(runs[0].begin(), runs[0].end(), message), 3) << message;
}
