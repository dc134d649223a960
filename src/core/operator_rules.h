// The operator's own rules (Rules.toml): scheduled messages, countdowns
// before a command, answers to chat commands and word filters with a
// ladder of warnings. This is what the file says, read and checked at
// start-up and reload; the rules themselves run in src/rules. Without the
// file every count is 0 and nothing here acts. Texts are kept as the
// wire takes them (Windows-1252), each a template whose variables are
// those of core/text_template.h. Fixed sizes: nothing grows in the cycle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/clock.h"
#include "wire/packets.h"

constexpr const char* kOperatorRulesFile = "Rules.toml";

constexpr size_t kRuleNameWidth = 32;
// A template before expansion: longer than the wire's line, since a
// variable may stand for fewer characters than its name.
constexpr size_t kRuleTextWidth = 128;
constexpr int kMaxSchedules = 16;
constexpr int kMaxScheduleMessages = 8;
constexpr int kMaxCountdowns = 8;
constexpr int kMaxCountdownWarnings = 8;
constexpr int kMaxChatCommands = 32;
constexpr int kMaxFilters = 8;
constexpr int kMaxFilterWords = 256;  // for each filter
constexpr size_t kFilterWordWidth = 32;
constexpr int kMaxExemptNames = 16;
// A name as the simulator sends it in "MSS".
constexpr size_t kExemptNameWidth = kNameWidth + 1;
constexpr int kDefaultLinesPer10s = 5;

enum class ScheduleTiming : uint8_t {
    Every,  // at each multiple of the period on the UTC clock, plus the offset
    At,     // at a clock time of day
    After,  // `Delay` after an event of the simulator or the link
};

enum class ScheduleTrigger : uint8_t { RaceStart, FirstResult, TrackChange, LinkAnswered };
enum class RaceCondition : uint8_t { Any, Race, NoRace };
enum class MessageOrder : uint8_t { InTurn, Random };

struct ScheduleRule {
    char Name[kRuleNameWidth] = {};
    int Line = 0;  // where it stands in the file, for the journal and the findings
    ScheduleTiming Timing = ScheduleTiming::Every;
    uint32_t PeriodSeconds = 0;     // Every
    uint32_t OffsetSeconds = 0;     // Every
    uint32_t SecondOfDay = 0;       // At: 0 to 86399 in `Zone`
    TimeZoneTable Zone;             // At (and what {time} shows)
    ScheduleTrigger After = ScheduleTrigger::RaceStart;
    uint32_t DelaySeconds = 0;      // After
    int MessageCount = 0;
    char Messages[kMaxScheduleMessages][kRuleTextWidth] = {};
    MessageOrder Order = MessageOrder::InTurn;
    int MinPlayers = 0;
    RaceCondition During = RaceCondition::Any;
};

struct CountdownRule {
    char Name[kRuleNameWidth] = {};
    int Line = 0;
    char Command[kRuleTextWidth] = {};  // sent when the time is up
    int WarningCount = 0;
    uint32_t WarningSeconds[kMaxCountdownWarnings] = {};  // before the command, longest first
    char Text[kRuleTextWidth] = {};     // each warning; {left} says how long is left
    bool HasAt = false;                 // started each day at a clock time too
    uint32_t SecondOfDay = 0;
    TimeZoneTable Zone;
};

struct ChatCommandRule {
    char Trigger[kRuleNameWidth] = {};  // "!rules": the first word of a chat line
    int Line = 0;
    char Reply[kRuleTextWidth] = {};
    uint32_t CooldownSeconds = 0;
};

struct WordFilterRule {
    char Name[kRuleNameWidth] = {};
    int Line = 0;
    int WordCount = 0;
    // As written, folded to lower case over Windows-1252; a leading or
    // trailing '*' stands for any letters at that end of the word.
    char Words[kMaxFilterWords][kFilterWordWidth] = {};
    char Warning[kRuleTextWidth] = {};
    int MaxStrikes = 3;
    uint32_t WindowSeconds = 600;
    char Action[kRuleTextWidth] = {};
    bool DryRun = false;
    int ExemptCount = 0;
    char Exempt[kMaxExemptNames][kExemptNameWidth] = {};
    int MinPlayers = 0;
};

struct OperatorRules {
    int LinesPer10s = kDefaultLinesPer10s;  // every rule together
    int ScheduleCount = 0;
    ScheduleRule Schedules[kMaxSchedules];
    int CountdownCount = 0;
    CountdownRule Countdowns[kMaxCountdowns];
    int ChatCommandCount = 0;
    ChatCommandRule ChatCommands[kMaxChatCommands];
    int FilterCount = 0;
    WordFilterRule Filters[kMaxFilters];
};
