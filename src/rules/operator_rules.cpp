#include "rules/operator_rules.h"

#include <cstring>

#include "core/app_state.h"
#include "core/events.h"
#include "core/text_template.h"
#include "core/time_of_day.h"
#include "link/own_lines.h"
#include "link/udp_link.h"
#include "platform/clock.h"
#include "wire/cp1252.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

constexpr uint32_t kLimitWindowMs = 10000;
// More lines than this in 10 s is a flood whatever the file says.
constexpr int kMaxLinesPer10s = 64;
// An answer counts as the link answering again after this much silence:
// longer than a quiet server's pauses between reports is not knowable, so
// it is a minute, twice the keep-alive's first wait.
constexpr uint32_t kSilenceBeforeAnswerMs = 60000;
// Drivers with strikes remembered at once; past that the one whose last
// strike is oldest is forgotten first.
constexpr int kStrikeRecords = 64;
// Strikes kept for each driver: a filter's `max` above this acts at this.
constexpr int kStrikesKept = 16;

// ---- The word index -------------------------------------------------------
//
// Every filter word, by what it must match: a whole word, the start of a
// word ("blast*"), its end ("*blast") or any part of it ("*blast*"). Each
// is hashed with its kind into one open-addressed table, and the lengths
// each kind holds are kept as a bit set, so a word of a line is looked up
// once for each length present (and, for a part, each place in the word):
// the cost follows the line, whatever the number of filter words.

enum class PatternKind : uint8_t { Whole, Start, End, Part };
constexpr int kPatternKinds = 4;
constexpr size_t kPatternWidth = kFilterWordWidth;  // letters of a word without its '*'
constexpr int kIndexSlots = 4096;                   // twice kMaxFilters * kMaxFilterWords
static_assert(kIndexSlots >= 2 * kMaxFilters * kMaxFilterWords, "the index stays at most half full");
static_assert(kMaxFilters <= 32, "a line's filters are one bit each");

struct IndexSlot {
    bool Used = false;
    PatternKind Kind = PatternKind::Whole;
    uint8_t Length = 0;
    uint32_t Hash = 0;
    uint32_t Filters = 0;
    uint8_t Text[kPatternWidth] = {};
};

struct WordIndex {
    IndexSlot Slots[kIndexSlots];
    // Bit n: a pattern of this kind with n letters is in the table.
    uint32_t Lengths[kPatternKinds] = {};
};

uint32_t HashPattern(PatternKind kind, const uint8_t* text, size_t length) {
    uint32_t hash = 2166136261u ^ static_cast<uint32_t>(kind);
    for (size_t i = 0; i < length; ++i) {
        hash ^= text[i];
        hash *= 16777619u;
    }
    return hash;
}

void IndexPattern(WordIndex& index, PatternKind kind, const uint8_t* text, size_t length, int filter) {
    if (length == 0 || length >= kPatternWidth) return;
    const uint32_t hash = HashPattern(kind, text, length);
    for (uint32_t probe = 0; probe < kIndexSlots; ++probe) {
        IndexSlot& slot = index.Slots[(hash + probe) & (kIndexSlots - 1)];
        if (!slot.Used) {
            slot.Used = true;
            slot.Kind = kind;
            slot.Length = static_cast<uint8_t>(length);
            slot.Hash = hash;
            std::memcpy(slot.Text, text, length);
            slot.Filters = 1u << filter;
            index.Lengths[static_cast<int>(kind)] |= 1u << length;
            return;
        }
        if (slot.Hash == hash && slot.Kind == kind && slot.Length == length &&
            std::memcmp(slot.Text, text, length) == 0) {
            slot.Filters |= 1u << filter;
            return;
        }
    }
}

uint32_t LookUpPattern(const WordIndex& index, PatternKind kind, const uint8_t* text, size_t length) {
    const uint32_t hash = HashPattern(kind, text, length);
    for (uint32_t probe = 0; probe < kIndexSlots; ++probe) {
        const IndexSlot& slot = index.Slots[(hash + probe) & (kIndexSlots - 1)];
        if (!slot.Used) return 0;
        if (slot.Hash == hash && slot.Kind == kind && slot.Length == length &&
            std::memcmp(slot.Text, text, length) == 0)
            return slot.Filters;
    }
    return 0;
}

// A filter word as the reader keeps it ("blast*", folded) into the index.
void IndexFilterWord(WordIndex& index, const char* word, int filter) {
    size_t length = BoundedLength(word, kFilterWordWidth);
    size_t begin = 0;
    const bool anyBefore = length > 0 && word[0] == '*';
    if (anyBefore) begin = 1;
    const bool anyAfter = length > begin && word[length - 1] == '*';
    if (anyAfter) --length;
    uint8_t letters[kPatternWidth];
    size_t count = 0;
    for (size_t i = begin; i < length && count < sizeof letters; ++i)
        letters[count++] = FoldCp1252Lower(static_cast<uint8_t>(word[i]));
    PatternKind kind = PatternKind::Whole;
    if (anyBefore && anyAfter) kind = PatternKind::Part;
    else if (anyAfter) kind = PatternKind::Start;
    else if (anyBefore) kind = PatternKind::End;
    // A word of no letters at all ("*") can never match on word
    // boundaries; the reader says so, and it is left out here.
    IndexPattern(index, kind, letters, count, filter);
}

// The filters one word of a line (folded) matches.
uint32_t MatchWord(const WordIndex& index, const uint8_t* word, size_t length) {
    uint32_t filters = 0;
    if (length < kPatternWidth && (index.Lengths[static_cast<int>(PatternKind::Whole)] & (1u << length)) != 0)
        filters |= LookUpPattern(index, PatternKind::Whole, word, length);
    for (size_t size = 1; size < kPatternWidth && size <= length; ++size) {
        const uint32_t bit = 1u << size;
        if ((index.Lengths[static_cast<int>(PatternKind::Start)] & bit) != 0)
            filters |= LookUpPattern(index, PatternKind::Start, word, size);
        if ((index.Lengths[static_cast<int>(PatternKind::End)] & bit) != 0)
            filters |= LookUpPattern(index, PatternKind::End, word + length - size, size);
        if ((index.Lengths[static_cast<int>(PatternKind::Part)] & bit) != 0)
            for (size_t at = 0; at + size <= length; ++at)
                filters |= LookUpPattern(index, PatternKind::Part, word + at, size);
    }
    return filters;
}

// ---- What the rules remember while they run ------------------------------

struct ScheduleRun {
    int64_t NextUtc = 0;      // Every: the next aligned moment
    int64_t LastDay = 0;      // At: the local day it last fired (or would have)
    bool AfterArmed = false;  // After: an event came, the delay runs
    uint32_t AfterDue = 0;
    int NextMessage = 0;
};

struct CountdownRun {
    bool Running = false;
    uint32_t EndTick = 0;
    int NextWarning = 0;
    int64_t LastDay = 0;
};

struct ChatCommandRun {
    bool Answered = false;
    uint32_t LastTick = 0;
};

struct StrikeRecord {
    bool Used = false;
    uint8_t Filter = 0;
    uint8_t NameLength = 0;
    uint8_t Name[kNameWidth] = {};
    int Count = 0;  // strikes kept, oldest first
    uint32_t Ticks[kStrikesKept] = {};
};

struct SendLimit {
    uint32_t Ticks[kMaxLinesPer10s] = {};  // when the last lines went, a ring
    int Count = 0;
    int Next = 0;
    int32_t HeldInRow = 0;
};

struct RulesRun {
    bool Started = false;  // the clocks were read once since arming
    uint32_t Random = 0;
    ScheduleRun Schedules[kMaxSchedules];
    CountdownRun Countdowns[kMaxCountdowns];
    ChatCommandRun Commands[kMaxChatCommands];
    StrikeRecord Strikes[kStrikeRecords];
    SendLimit Limit;
    // What dispatch told since the last cycle, one bit for each trigger.
    uint32_t Triggers = 0;
};

const OperatorRules* Rules = nullptr;
const TimeZoneTable kUtc{};
WordIndex Index;
// Whether the index holds a word: cleared only then, so that a service
// without word filters never makes its pages resident.
bool IndexFilled = false;
RulesRun Run;

// A small generator of its own (xorshift): no global state of the C
// library, and the same picks for the same start in tests.
uint32_t NextRandom() {
    uint32_t x = Run.Random != 0 ? Run.Random : 0x9E3779B9u;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    Run.Random = x;
    return x;
}

// ---- Lines out ------------------------------------------------------------

// Whether one more line fits the limit at `now`; takes its place if so.
bool TakeLineRoom(uint32_t now) {
    int limit = Rules->LinesPer10s;
    if (limit > kMaxLinesPer10s) limit = kMaxLinesPer10s;
    if (limit <= 0) return false;
    SendLimit& sent = Run.Limit;
    if (sent.Count >= limit) {
        // The oldest of the last `limit` lines.
        const int oldest = (sent.Next - limit + kMaxLinesPer10s) % kMaxLinesPer10s;
        if (now - sent.Ticks[oldest] < kLimitWindowMs) return false;
    }
    sent.Ticks[sent.Next] = now;
    sent.Next = (sent.Next + 1) % kMaxLinesPer10s;
    if (sent.Count < kMaxLinesPer10s) ++sent.Count;
    return true;
}

// The values every text may name, as the state report and the clocks
// give them now.
TemplateValues WorldValues(const TimeZoneTable& zone, int64_t utc) {
    TemplateValues values;
    values.Track = App.GameStateImage + kTrackOffset;
    values.TrackLength = kTrackWidth;
    values.Players = App.GameStateImage[kNumPlayersOffset];
    values.Conns = App.GameStateImage[kNumConnsOffset];
    FormatLocalTime(zone, utc, values.Time, sizeof values.Time);
    return values;
}

// The zone {time} shows for rules that have none of their own: the first
// one the operator named, else UTC.
const TimeZoneTable& OperatorZone() {
    for (int i = 0; i < Rules->ScheduleCount && i < kMaxSchedules; ++i)
        if (Rules->Schedules[i].Timing == ScheduleTiming::At) return Rules->Schedules[i].Zone;
    for (int i = 0; i < Rules->CountdownCount && i < kMaxCountdowns; ++i)
        if (Rules->Countdowns[i].HasAt) return Rules->Countdowns[i].Zone;
    return kUtc;
}

// One line of a rule: made from its template, then journaled only (a dry
// run), refused (a wire value would change what it does, or it would not
// fit), held (over the limit) or sent. Whatever becomes of it, it is an
// event with the rule's name.
RuleOutcome SendRuleLine(RuleKind kind, const char* name, const char* text, const TemplateValues& values,
                         bool dryRun, uint32_t now) {
    char line[kOutgoingTextWidth];
    if (ExpandTemplate(text, values, line, sizeof line) != ExpandVerdict::Send) {
        RecordRuleEvent(kind, name, RuleOutcome::Refused, line);
        return RuleOutcome::Refused;
    }
    if (dryRun) {
        RecordRuleEvent(kind, name, RuleOutcome::DryRun, line);
        return RuleOutcome::DryRun;
    }
    if (!TakeLineRoom(now)) {
        ++Run.Limit.HeldInRow;
        RecordRuleEvent(kind, name, RuleOutcome::Held, line, Run.Limit.HeldInRow);
        return RuleOutcome::Held;
    }
    Run.Limit.HeldInRow = 0;
    SendChatText(line);
    RecordRuleEvent(kind, name, RuleOutcome::Sent, line);
    return RuleOutcome::Sent;
}

// ---- Schedules ------------------------------------------------------------

// The first moment after `utc` that is a multiple of the period plus the
// offset on the UTC clock.
int64_t NextAligned(const ScheduleRule& rule, int64_t utc) {
    const int64_t period = rule.PeriodSeconds;
    const int64_t offset = rule.OffsetSeconds % rule.PeriodSeconds;
    int64_t since = (utc - offset) % period;
    if (since < 0) since += period;
    return utc - since + period;
}

// The local day a daily time last came (or would have): today once its
// time of day has passed, yesterday before. Armed so, nothing fires for a
// time that passed before the rules were.
int64_t DayLastDue(const TimeZoneTable& zone, uint32_t secondOfDay, int64_t utc) {
    const int64_t day = LocalDay(zone, utc);
    return LocalSecondOfDay(zone, utc) >= secondOfDay ? day : day - 1;
}

// Whether a daily time has come since it last did. It comes once on each
// local day, at the first moment whose local time is at or past it:
// - on a day that skips it (clocks forward over 02:30) that is the first
//   moment after the gap (03:00);
// - on a day that has it twice (clocks back over 02:30) only the first,
//   since the day has had it once already;
// - after a suspend or the clock set forward, once, late, if it is still
//   the same local day; a day missed whole is not made up for;
// - with the clock set back, not again until a later day than the last.
bool DailyTimeCame(const TimeZoneTable& zone, uint32_t secondOfDay, int64_t utc, int64_t* lastDay) {
    const int64_t day = LocalDay(zone, utc);
    if (day <= *lastDay || LocalSecondOfDay(zone, utc) < secondOfDay) return false;
    *lastDay = day;
    return true;
}

bool ConditionsHold(const ScheduleRule& rule) {
    const StateReport report = ReadStateReport(App.GameStateImage);
    if (report.NumPlayers < rule.MinPlayers) return false;
    // A session runs (race or qualifying) as the window shows it.
    const bool racing = report.RaceState == 1 || report.RaceState == 2;
    if (rule.During == RaceCondition::Race) return racing;
    if (rule.During == RaceCondition::NoRace) return !racing;
    return true;
}

void SendScheduled(int index, int64_t utc, uint32_t now) {
    const ScheduleRule& rule = Rules->Schedules[index];
    ScheduleRun& run = Run.Schedules[index];
    if (rule.MessageCount <= 0 || !ConditionsHold(rule)) return;
    const int count = rule.MessageCount < kMaxScheduleMessages ? rule.MessageCount : kMaxScheduleMessages;
    int pick = run.NextMessage % count;
    if (rule.Order == MessageOrder::Random) pick = static_cast<int>(NextRandom() % static_cast<uint32_t>(count));
    run.NextMessage = (pick + 1) % count;
    const TimeZoneTable& zone = rule.Timing == ScheduleTiming::At ? rule.Zone : OperatorZone();
    SendRuleLine(RuleKind::Schedule, rule.Name, rule.Messages[pick], WorldValues(zone, utc), false, now);
}

void ArmSchedule(int index, int64_t utc) {
    const ScheduleRule& rule = Rules->Schedules[index];
    ScheduleRun& run = Run.Schedules[index];
    run = ScheduleRun{};
    if (rule.Timing == ScheduleTiming::Every && rule.PeriodSeconds > 0) run.NextUtc = NextAligned(rule, utc);
    if (rule.Timing == ScheduleTiming::At) run.LastDay = DayLastDue(rule.Zone, rule.SecondOfDay, utc);
}

TARVIK_IDLE_PATH void RunSchedule(int index, int64_t utc, uint32_t now) {
    const ScheduleRule& rule = Rules->Schedules[index];
    ScheduleRun& run = Run.Schedules[index];
    switch (rule.Timing) {
        case ScheduleTiming::Every:
            if (rule.PeriodSeconds == 0) return;
            // A clock set back by more than a period would leave the next
            // moment far ahead: it is taken from now instead.
            if (run.NextUtc - utc > static_cast<int64_t>(rule.PeriodSeconds)) run.NextUtc = NextAligned(rule, utc);
            if (utc < run.NextUtc) return;
            // However many moments a suspend or a clock set forward
            // passed over, one message, and the next from now.
            run.NextUtc = NextAligned(rule, utc);
            SendScheduled(index, utc, now);
            return;
        case ScheduleTiming::At:
            if (DailyTimeCame(rule.Zone, rule.SecondOfDay, utc, &run.LastDay)) SendScheduled(index, utc, now);
            return;
        case ScheduleTiming::After:
            // A second event before the delay is over starts it again.
            if ((Run.Triggers & (1u << static_cast<int>(rule.After))) != 0) {
                run.AfterArmed = true;
                run.AfterDue = now + rule.DelaySeconds * 1000u;
            }
            if (!run.AfterArmed || static_cast<int32_t>(now - run.AfterDue) < 0) return;
            run.AfterArmed = false;
            SendScheduled(index, utc, now);
            return;
    }
}

// ---- Countdowns -------------------------------------------------------------

// "5 minutes", "1 minute", "30 seconds", "2 hours": the largest whole unit.
void FormatLeft(uint32_t seconds, char* out, size_t size) {
    uint32_t amount = seconds;
    const char* unit = "second";
    if (seconds >= 3600 && seconds % 3600 == 0) {
        amount = seconds / 3600;
        unit = "hour";
    } else if (seconds >= 60 && seconds % 60 == 0) {
        amount = seconds / 60;
        unit = "minute";
    }
    FormatText(out, size, "%u %s%s", amount, unit, amount == 1 ? "" : "s");
}

void StartCountdown(int index, uint32_t now) {
    const CountdownRule& rule = Rules->Countdowns[index];
    CountdownRun& run = Run.Countdowns[index];
    run.Running = true;
    run.NextWarning = 0;
    // As long as its first (longest) warning: that one goes at once.
    const uint32_t length = rule.WarningCount > 0 ? rule.WarningSeconds[0] : 0;
    run.EndTick = now + length * 1000u;
}

TARVIK_IDLE_PATH void RunCountdown(int index, int64_t utc, uint32_t now) {
    const CountdownRule& rule = Rules->Countdowns[index];
    CountdownRun& run = Run.Countdowns[index];
    if (rule.HasAt && DailyTimeCame(rule.Zone, rule.SecondOfDay, utc, &run.LastDay)) {
        RecordRuleEvent(RuleKind::Countdown, rule.Name, RuleOutcome::Started, "");
        StartCountdown(index, now);
    }
    if (!run.Running) return;
    // The values only for a line that goes: a countdown runs for minutes
    // and says something a few times.
    const TimeZoneTable& zone = rule.HasAt ? rule.Zone : OperatorZone();
    if (static_cast<int32_t>(now - run.EndTick) >= 0) {
        run.Running = false;
        SendRuleLine(RuleKind::Countdown, rule.Name, rule.Command, WorldValues(zone, utc), false, now);
        return;
    }
    const uint32_t leftMs = run.EndTick - now;
    const int count = rule.WarningCount < kMaxCountdownWarnings ? rule.WarningCount : kMaxCountdownWarnings;
    // Only the latest warning due goes: after a stall the earlier ones
    // would tell a time already past.
    int due = -1;
    while (run.NextWarning < count && rule.WarningSeconds[run.NextWarning] * 1000u >= leftMs) due = run.NextWarning++;
    if (due < 0) return;
    TemplateValues values = WorldValues(zone, utc);
    FormatLeft(rule.WarningSeconds[due], values.Left, sizeof values.Left);
    SendRuleLine(RuleKind::Countdown, rule.Name, rule.Text, values, false, now);
}

// ---- Chat -------------------------------------------------------------------

// One chat line taken apart: who said it (if anyone is named) and what.
struct ChatSaid {
    const uint8_t* Speaker = nullptr;
    size_t SpeakerLength = 0;
    const uint8_t* Text = nullptr;
    size_t TextLength = 0;
};

size_t FieldLength(const uint8_t* field, size_t width) {
    size_t length = 0;
    while (length < width && field[length] != 0) ++length;
    return length;
}

// An "MSS" names its speaker first; an "MSO" is "Name: text", and one
// without ": " has no speaker. A name is at most kNameWidth bytes, as in
// an "MSS": a ": " further on is the text's own, and the line has no
// speaker either.
bool ReadChatSaid(const Event& event, ChatSaid* said) {
    const ConstByteSpan packet(event.Data, event.Length);
    if (HasTag(packet, "MSS") && event.Length >= kNamedChatSize) {
        said->Speaker = event.Data + kNameAOffset;
        said->SpeakerLength = FieldLength(said->Speaker, kNameWidth);
        said->Text = event.Data + kNamedTextOffset;
        said->TextLength = FieldLength(said->Text, kNamedTextWidth);
        return true;
    }
    if (!HasTag(packet, "MSO") || event.Length < kChatSize) return false;
    const uint8_t* text = event.Data + kChatTextOffset;
    const size_t length = FieldLength(text, kChatTextWidth);
    said->Text = text;
    said->TextLength = length;
    for (size_t i = 0; i + 1 < length && i <= kNameWidth; ++i) {
        if (text[i] == ':' && text[i + 1] == ' ') {
            said->Speaker = text;
            said->SpeakerLength = i;
            said->Text = text + i + 2;
            said->TextLength = length - i - 2;
            break;
        }
    }
    return true;
}

bool SameFolded(const uint8_t* a, size_t aLength, const char* b) {
    const size_t bLength = std::strlen(b);
    if (aLength != bLength) return false;
    for (size_t i = 0; i < aLength; ++i)
        if (FoldCp1252Lower(a[i]) != FoldCp1252Lower(static_cast<uint8_t>(b[i]))) return false;
    return true;
}

// Whether the line opens with `trigger` as a word of its own.
bool OpensWith(const ChatSaid& said, const char* trigger) {
    const size_t length = std::strlen(trigger);
    if (length == 0 || said.TextLength < length) return false;
    if (!SameFolded(said.Text, length, trigger)) return false;
    return said.TextLength == length || said.Text[length] == ' ';
}

TemplateValues SpeakerValues(const ChatSaid& said, int64_t utc) {
    TemplateValues values = WorldValues(OperatorZone(), utc);
    values.Name = said.Speaker;
    values.NameLength = said.SpeakerLength;
    return values;
}

void AnswerCommands(const ChatSaid& said, int64_t utc, uint32_t now) {
    for (int i = 0; i < Rules->ChatCommandCount && i < kMaxChatCommands; ++i) {
        const ChatCommandRule& rule = Rules->ChatCommands[i];
        if (!OpensWith(said, rule.Trigger)) continue;
        ChatCommandRun& run = Run.Commands[i];
        if (run.Answered && now - run.LastTick < rule.CooldownSeconds * 1000u) continue;
        // The cooldown runs from the attempt, held or not, so that a
        // flood of triggers is not a flood of journal lines either.
        run.Answered = true;
        run.LastTick = now;
        SendRuleLine(RuleKind::ChatCommand, rule.Trigger, rule.Reply, SpeakerValues(said, utc), false, now);
    }
}

bool IsExempt(const WordFilterRule& rule, const ChatSaid& said) {
    for (int i = 0; i < rule.ExemptCount && i < kMaxExemptNames; ++i)
        if (SameFolded(said.Speaker, said.SpeakerLength, rule.Exempt[i])) return true;
    return false;
}

// The speaker's record for a filter, made (over the stalest) when new.
StrikeRecord& StrikesOf(int filter, const ChatSaid& said) {
    StrikeRecord* free = nullptr;
    StrikeRecord* stalest = &Run.Strikes[0];
    for (StrikeRecord& record : Run.Strikes) {
        if (!record.Used) {
            if (free == nullptr) free = &record;
            continue;
        }
        if (record.Filter == filter && record.NameLength == said.SpeakerLength &&
            std::memcmp(record.Name, said.Speaker, said.SpeakerLength) == 0)
            return record;
        const uint32_t last = record.Count > 0 ? record.Ticks[record.Count - 1] : 0;
        const uint32_t stalestLast = stalest->Count > 0 ? stalest->Ticks[stalest->Count - 1] : 0;
        if (!stalest->Used || static_cast<int32_t>(last - stalestLast) < 0) stalest = &record;
    }
    StrikeRecord& record = free != nullptr ? *free : *stalest;
    record = StrikeRecord{};
    record.Used = true;
    record.Filter = static_cast<uint8_t>(filter);
    record.NameLength = static_cast<uint8_t>(said.SpeakerLength);
    std::memcpy(record.Name, said.Speaker, said.SpeakerLength);
    return record;
}

// A strike at `now`; the strikes older than the window are forgotten
// first. Returns the strikes now within the window.
int AddStrike(StrikeRecord& record, uint32_t windowMs, uint32_t now) {
    int kept = 0;
    for (int i = 0; i < record.Count; ++i)
        if (now - record.Ticks[i] < windowMs) record.Ticks[kept++] = record.Ticks[i];
    if (kept == kStrikesKept) {
        std::memmove(record.Ticks, record.Ticks + 1, sizeof record.Ticks[0] * (kStrikesKept - 1));
        --kept;
    }
    record.Ticks[kept++] = now;
    record.Count = kept;
    return kept;
}

void Strike(int filter, const ChatSaid& said, int64_t utc, uint32_t now) {
    const WordFilterRule& rule = Rules->Filters[filter];
    if (ReadStateReport(App.GameStateImage).NumPlayers < rule.MinPlayers) return;
    if (IsExempt(rule, said)) return;
    int max = rule.MaxStrikes < 1 ? 1 : rule.MaxStrikes;
    if (max > kStrikesKept) max = kStrikesKept;
    StrikeRecord& record = StrikesOf(filter, said);
    const int strikes = AddStrike(record, rule.WindowSeconds * 1000u, now);
    TemplateValues values = SpeakerValues(said, utc);
    values.Strikes = strikes;
    values.Max = max;
    if (rule.Warning[0] != '\0')
        SendRuleLine(RuleKind::FilterWarning, rule.Name, rule.Warning, values, rule.DryRun, now);
    if (strikes < max) return;
    // The ladder starts again for whoever comes back.
    record.Used = false;
    if (rule.Action[0] != '\0')
        SendRuleLine(RuleKind::FilterAction, rule.Name, rule.Action, values, rule.DryRun, now);
}

void TakeChat(const Event& event, int64_t utc, uint32_t now) {
    // The simulator showing Tarvik's own line: nothing Tarvik says may
    // set a rule going, or two rules could answer each other for ever.
    if (event.Echo) return;
    ChatSaid said;
    if (!ReadChatSaid(event, &said)) return;
    AnswerCommands(said, utc, now);
    if (Rules->FilterCount <= 0 || said.SpeakerLength == 0) return;
    const uint32_t filters = MatchFilterWords(said.Text, said.TextLength);
    for (int i = 0; i < Rules->FilterCount && i < kMaxFilters; ++i)
        if ((filters & (1u << i)) != 0) Strike(i, said, utc, now);
}

void StartRun(int64_t utc, uint32_t now) {
    Run = RulesRun{};
    Run.Started = true;
    Run.Random = now ^ static_cast<uint32_t>(utc) ^ 0x9E3779B9u;
    for (int i = 0; i < Rules->ScheduleCount && i < kMaxSchedules; ++i) ArmSchedule(i, utc);
    for (int i = 0; i < Rules->CountdownCount && i < kMaxCountdowns; ++i) {
        const CountdownRule& rule = Rules->Countdowns[i];
        if (rule.HasAt) Run.Countdowns[i].LastDay = DayLastDue(rule.Zone, rule.SecondOfDay, utc);
    }
}

int FindCountdown(const char* name) {
    for (int i = 0; i < Rules->CountdownCount && i < kMaxCountdowns; ++i)
        if (EqualsIgnoringAsciiCase(Rules->Countdowns[i].Name, name)) return i;
    return -1;
}

void TakeChats(int64_t utc, uint32_t now) {
    Event event;
    while (TakeEvent(EventConsumer::Rules, &event))
        if (event.Kind == EventKind::Chat) TakeChat(event, utc, now);
}

}  // namespace

void ArmOperatorRules(const OperatorRules* rules) {
    Rules = rules;
    if (IndexFilled) Index = WordIndex{};
    IndexFilled = false;
    Run = RulesRun{};
    ForgetOwnLines();
    if (rules == nullptr) {
        DisableEventConsumer(EventConsumer::Rules);
        return;
    }
    EnableEventConsumer(EventConsumer::Rules);
    for (int f = 0; f < rules->FilterCount && f < kMaxFilters; ++f) {
        const WordFilterRule& filter = rules->Filters[f];
        for (int w = 0; w < filter.WordCount && w < kMaxFilterWords; ++w) {
            IndexFilterWord(Index, filter.Words[w], f);
            IndexFilled = true;
        }
    }
}

void ResetOperatorRules() {
    ArmOperatorRules(nullptr);
}

void RestartOperatorRules() {
    Run = RulesRun{};
    ForgetOwnLines();
}

void NoteRuleTrigger(ScheduleTrigger trigger) {
    if (Rules == nullptr) return;
    Run.Triggers |= 1u << static_cast<int>(trigger);
}

void NoteLinkAnswer(uint32_t now, bool heardBefore, uint32_t lastHeard) {
    if (Rules == nullptr) return;
    const bool announcedSince = App.Announced && IsDue(App.AnnounceTick, lastHeard);
    if (!heardBefore || announcedSince || now - lastHeard >= kSilenceBeforeAnswerMs)
        NoteRuleTrigger(ScheduleTrigger::LinkAnswered);
}

TARVIK_IDLE_PATH void RunOperatorRules(uint32_t now) {
    // Nothing can be said before the link is open: the rules start with
    // it, so no time of day or period is counted from before.
    if (Rules == nullptr || App.LinkStatus != LinkStatus::Ready) return;
    const int64_t utc = GetUtcSeconds();
    if (!Run.Started) StartRun(utc, now);
    if (EventWaiting(EventConsumer::Rules)) TakeChats(utc, now);
    for (int i = 0; i < Rules->ScheduleCount && i < kMaxSchedules; ++i) RunSchedule(i, utc, now);
    Run.Triggers = 0;
    for (int i = 0; i < Rules->CountdownCount && i < kMaxCountdowns; ++i) RunCountdown(i, utc, now);
}

bool TakeOperatorLine(const char* text) {
    if (Rules == nullptr || Rules->CountdownCount <= 0) return false;
    constexpr char kWord[] = "!countdown";
    constexpr size_t kWordLength = sizeof kWord - 1;
    if (std::strncmp(text, kWord, kWordLength) != 0 || (text[kWordLength] != ' ' && text[kWordLength] != '\0'))
        return false;
    const char* argument = text + kWordLength;
    while (*argument == ' ') ++argument;
    char name[kRuleNameWidth] = {};
    CopyText(name, argument);
    for (size_t end = std::strlen(name); end > 0 && name[end - 1] == ' ';) name[--end] = '\0';
    const uint32_t now = GetTick();
    if (!Run.Started) StartRun(GetUtcSeconds(), now);
    const char* cancel = "cancel";
    const size_t cancelLength = std::strlen(cancel);
    if (std::strncmp(name, cancel, cancelLength) == 0 && (name[cancelLength] == ' ' || name[cancelLength] == '\0')) {
        const char* which = name + cancelLength;
        while (*which == ' ') ++which;
        bool any = false;
        for (int i = 0; i < Rules->CountdownCount && i < kMaxCountdowns; ++i) {
            CountdownRun& run = Run.Countdowns[i];
            if (!run.Running || (which[0] != '\0' && !EqualsIgnoringAsciiCase(Rules->Countdowns[i].Name, which)))
                continue;
            run.Running = false;
            any = true;
            RecordRuleEvent(RuleKind::Countdown, Rules->Countdowns[i].Name, RuleOutcome::Cancelled, text);
        }
        // Said, so that the operator learns the line did nothing.
        if (!any) RecordRuleEvent(RuleKind::Countdown, which, RuleOutcome::Refused, text);
        return true;
    }
    const int index = FindCountdown(name);
    if (index < 0) {
        RecordRuleEvent(RuleKind::Countdown, name, RuleOutcome::Refused, text);
        return true;
    }
    // Started again from the beginning when it is already running.
    RecordRuleEvent(RuleKind::Countdown, Rules->Countdowns[index].Name, RuleOutcome::Started, text);
    StartCountdown(index, now);
    return true;
}

uint32_t MatchFilterWords(const uint8_t* text, size_t length) {
    uint32_t filters = 0;
    uint8_t word[kChatTextWidth];
    size_t used = 0;
    for (size_t i = 0; i <= length; ++i) {
        const uint8_t byte = i < length ? text[i] : 0;
        if (byte != 0 && Cp1252IsWordByte(byte)) {
            if (used < sizeof word) word[used++] = FoldCp1252Lower(byte);
            continue;
        }
        if (used > 0) filters |= MatchWord(Index, word, used);
        used = 0;
        if (byte == 0) break;
    }
    return filters;
}
