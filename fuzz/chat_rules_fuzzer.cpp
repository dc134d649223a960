// Received chat through the operator's rules: the example Rules.toml
// armed, a race on with players, and the input as lines, one a line of
// the input. A line's first byte says how long after the last one it
// comes (bits 2-7, in half seconds) and what it is (bits 0-1): an "MSO"
// as the simulator shows "Name: text"; an "MSS" whose speaker is the line
// up to its first ": "; the operator's own line (standard input's, the
// command socket's, the console's); or a race event (a start, a result, a
// change of track, by the text's first byte). The rules run after each
// line, and then for ten minutes more, so that schedules and countdowns
// come due.
//
// Checked after every cycle: the state's invariants, every packet sent
// well-formed, to the simulator, and what a webhook would post of each
// event parses and shows only what it says; in the end the metrics file,
// its series of the rules' actions included, is well-formed. The operator's line is the rules'
// exactly when it is "!countdown" and its argument. Over the whole run: no
// ten seconds hold more lines than the limit every rule shares; a line
// sent that is a command ("/" after blanks) is one the rules themselves
// write, never one a received value made ("/kick" with a name is, "/ban"
// is not).
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch.h"
#include "core/app_state.h"
#include "core/events.h"
#include "frontends/service/metrics.h"
#include "fuzz_checks.h"
#include "fuzz_sample.h"
#include "output_checks.h"
#include "rules/operator_rules.h"
#include "settings/operator_rules_file.h"
#include "support/clock_virtual.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

constexpr size_t kMaxInput = 600;
constexpr uint32_t kStartTick = 5000000;

// The example's limit: lines_per_10s.
constexpr int kLinesPer10s = 5;

OperatorRules Rules;
// The words the rules' own commands begin with, "/" included.
std::vector<std::string> CommandWords;
// The names the example's rules act under; any other in an event is one
// an operator's line made up.
std::vector<std::string> RuleNames;

// Every "/word" that opens a quoted text of the example file.
void CollectCommandWords(const std::string& file) {
    for (size_t at = file.find("\"/"); at != std::string::npos; at = file.find("\"/", at + 1)) {
        size_t end = at + 1;
        while (end < file.size() && file[end] != ' ' && file[end] != '"') ++end;
        CommandWords.push_back(file.substr(at + 1, end - at - 1));
    }
}

void LoadExample() {
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    std::FILE* file = std::fopen(TARVIK_EXAMPLE_RULES, "rb");
    FUZZ_CHECK(file != nullptr);
    std::string bytes;
    char chunk[4096];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, got);
    std::fclose(file);
    static OperatorRulesReading reading;
    ReadOperatorRules(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), kVirtualWallStart, &reading);
    FUZZ_CHECK(reading.Findings.Count == 0);
    FUZZ_CHECK(reading.Values.LinesPer10s == kLinesPer10s);
    Rules = reading.Values;
    CollectCommandWords(bytes);
    for (int i = 0; i < Rules.ScheduleCount; ++i) RuleNames.emplace_back(Rules.Schedules[i].Name);
    for (int i = 0; i < Rules.CountdownCount; ++i) RuleNames.emplace_back(Rules.Countdowns[i].Name);
    for (int i = 0; i < Rules.ChatCommandCount; ++i) RuleNames.emplace_back(Rules.ChatCommands[i].Trigger);
    for (int i = 0; i < Rules.FilterCount; ++i) RuleNames.emplace_back(Rules.Filters[i].Name);
    // The chat pane's reader, which nothing else here has: the fuzzer
    // reads every event there.
    EnableEventConsumer(EventConsumer::ChatHistory);
    FUZZ_CHECK(!CommandWords.empty());
    ArmOperatorRules(&Rules);
}

// The metrics afresh for each input, so that the file checked is its
// own, and short: the file of the whole run held a series for every rule
// name any input had made up, and writing and checking it cost more than
// the rest of an input. One input in eight finds them as a long run
// leaves them, the series kept apart nearly full of earlier actions, so
// that its own are counted past them.
constexpr int kEarlierSeries = kMetricsRuleSeries - 2;

void StartMetrics(bool nearlyFull) {
    MetricsStart("race-1");
    if (!nearlyFull) return;
    // Counted once and set again for every such input: counting them is
    // a search of the series for each, some 1,900 traced comparisons.
    static RuleCounts earlier;
    static bool made = false;
    if (!made) {
        made = true;
        // Of every kind and outcome in turn: a series is told apart by its
        // kind and outcome before its name, and 62 of one kind would cost
        // each later action 62 comparisons of names.
        constexpr int kKinds = static_cast<int>(RuleKind::FilterAction);
        constexpr int kOutcomes = static_cast<int>(RuleOutcome::Cancelled) + 1;
        char name[16];
        for (int i = 0; i < kEarlierSeries; ++i) {
            std::snprintf(name, sizeof name, "earlier-%d", i);
            RecordRuleEvent(static_cast<RuleKind>(1 + i % kKinds), name,
                            static_cast<RuleOutcome>(i / kKinds % kOutcomes), "");
        }
        MetricsTakeEvents();
        // Counted, and gone from the record the rest reads.
        ResetEvents();
        earlier = MetricsRuleCounts();
        FUZZ_CHECK(earlier.SeriesCount == kEarlierSeries);
    }
    MetricsSetRuleCounts(earlier);
}

// The lines sent in one run, when. Fixed, as memory kept past an input
// makes libFuzzer look for leaks after every one.
struct Sent {
    uint32_t Tick = 0;
    char Text[kOutgoingTextWidth + 1] = {};
};
constexpr size_t kSentKept = 512;
Sent SentLines[kSentKept];
size_t SentCount = 0;
// Whether an event of this run named a rule the example has not.
bool NameMadeUp = false;

void NoteSent(const char* text) {
    FUZZ_CHECK(SentCount < kSentKept);
    SentLines[SentCount].Tick = GetTick();
    CopyText(SentLines[SentCount].Text, text);
    ++SentCount;
}

void SetRace() {
    StateReport report;
    report.StateFlags = kFlagGame | kFlagMulti;
    report.NumPlayers = 6;
    report.NumConns = 5;
    report.RaceState = 1;
    CopyText(report.Track, "KX1");
    BuildStateReport(App.GameStateImage, report);
}

bool IsExampleRuleName(const char* name) {
    const std::string_view said(name, BoundedLength(name, kEventNameWidth));
    for (const std::string& known : RuleNames)
        if (said == known) return true;
    return false;
}

bool IsCommand(std::string_view text) {
    const size_t first = text.find_first_not_of(' ');
    return first != std::string_view::npos && text[first] == '/';
}

bool IsRulesCommand(std::string_view text) {
    const std::string_view line = text.substr(text.find_first_not_of(' '));
    for (const std::string& word : CommandWords)
        if (line.compare(0, word.size(), word) == 0 && (line.size() == word.size() || line[word.size()] == ' '))
            return true;
    return false;
}

// One cycle of the rules at `now`: what they sent is recorded and checked,
// and what a webhook would post of each event.
void Cycle() {
    ClearCaptured();
    RunOperatorRules(GetTick());
    Event event;
    while (TakeEvent(EventConsumer::ChatHistory, &event)) {
        CheckWebhookBodies(event);
        if (event.Kind == EventKind::RuleActed && !NameMadeUp) NameMadeUp = !IsExampleRuleName(event.RuleName);
    }
    CheckSentPackets();
    CheckInputInvariants();
    for (int i = 0; i < CapturedCount(); ++i) {
        const ConstByteSpan packet = SentBytes(i);
        if (HasTag(packet, "MST")) {
            const ChatSend sent = ReadChatSend(packet);
            NoteSent(sent.Text);
            if (IsCommand(sent.Text)) FUZZ_CHECK(IsRulesCommand(sent.Text));
        } else if (HasTag(packet, "MTC")) {
            NoteSent(ReadConnMessage(packet).Text);
        }
    }
}

void Receive(const uint8_t* bytes, size_t length, bool named) {
    uint8_t packet[kChatSize];
    char text[kChatTextWidth];
    const size_t size = length < sizeof text - 1 ? length : sizeof text - 1;
    std::memcpy(text, bytes, size);
    text[size] = '\0';
    if (named) {
        // "Name: text" as the speaker and the text of an "MSS".
        char name[kNameWidth + 1] = {};
        const char* colon = std::strstr(text, ": ");
        const char* said = text;
        if (colon != nullptr) {
            // In place: a name past the string's own room was made on the
            // heap, for every such line.
            CopyTextField(name, sizeof name, reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(colon - text));
            said = colon + 2;
        }
        BuildNamedChat(packet, name, "", said);
        ApplyDatagram(packet, kNamedChatSize);
    } else {
        BuildChat(packet, text);
        ApplyDatagram(packet, kChatSize);
    }
}

// The operator's line: the rules take "!countdown" and its argument, and
// nothing else.
void OperatorLine(const uint8_t* bytes, size_t length) {
    char text[kOutgoingTextWidth];
    const size_t size = length < sizeof text - 1 ? length : sizeof text - 1;
    std::memcpy(text, bytes, size);
    text[size] = '\0';
    const std::string_view line(text);
    const bool countdown = line.substr(0, 10) == "!countdown" && (line.size() == 10 || line[10] == ' ');
    FUZZ_CHECK(TakeOperatorLine(text) == countdown);
}

void RaceEvent(uint8_t which) {
    uint8_t packet[kStateSize];
    switch (which % 3) {
        case 0:
            BuildRaceStart(packet);
            ApplyDatagram(packet, kRaceStartSize);
            break;
        case 1:
            BuildResult(packet);
            ApplyDatagram(packet, kResultSize);
            break;
        default: {
            StateReport report = ReadStateReport(App.GameStateImage);
            CopyText(report.Track, std::strcmp(report.Track, "KX1") == 0 ? "MR2" : "KX1");
            BuildStateReport(packet, report);
            ApplyDatagram(packet, kStateSize);
            break;
        }
    }
}

// No ten seconds hold more than the limit's lines.
void CheckLimit() {
    for (size_t i = 0; i < SentCount; ++i) {
        int within = 0;
        for (size_t j = i; j < SentCount && SentLines[j].Tick - SentLines[i].Tick < 10000; ++j) ++within;
        FUZZ_CHECK(within <= kLinesPer10s);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    LoadExample();
    OpenFuzzLink();
    ResetEvents();
    const bool sampled = OneInEight(data, size);
    StartMetrics(sampled);
    VirtualClockSet(kStartTick);
    VirtualWallClockSet(kVirtualWallStart + 3 * 3600 + 50 * 60);  // 03:50 UTC: the nightly lines are near
    SetRace();
    App.RaceStartTick = kStartTick - 30000;
    // The rules armed once, run as from a fresh start: arming again
    // would build the same word index after clearing a table of 200 KB.
    // One input in eight is armed anew all the same.
    if (sampled) {
        ArmOperatorRules(nullptr);
        ArmOperatorRules(&Rules);
    } else {
        RestartOperatorRules();
    }
    SentCount = 0;
    NameMadeUp = false;
    Cycle();

    for (size_t at = 0; at < size;) {
        const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data + at, '\n', size - at));
        const size_t stop = end != nullptr ? static_cast<size_t>(end - data) : size;
        if (stop > at) {
            VirtualClockAdvance(static_cast<uint32_t>(data[at] >> 2) * 500u);
            const uint8_t* text = data + at + 1;
            const size_t length = stop - at - 1;
            switch (data[at] & 3) {
                case 0:
                case 1:
                    Receive(text, length, (data[at] & 1) != 0);
                    break;
                case 2:
                    OperatorLine(text, length);
                    break;
                default:
                    RaceEvent(length > 0 ? text[0] : 0);
                    break;
            }
            Cycle();
        }
        at = stop + 1;
    }
    // Ten minutes more, in steps of 30 s (the shortest countdown warning).
    for (int step = 0; step < 20; ++step) {
        VirtualClockAdvance(30000);
        Cycle();
    }
    CheckStateInvariants();
    CheckLimit();
    // The file of a run whose rules acted only under the example's names
    // differs from another such only in its counts: written and checked
    // for one input in eight (those whose series are nearly full), and for
    // every input that made a name up, as that name is a label's value.
    if (sampled || NameMadeUp) {
        CheckMetricsFile();
    } else {
        MetricsTakeEvents();
    }
    return 0;
}
