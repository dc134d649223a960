/*
 * Counts rule events in a fixed table and writes them, with the link's state, the packet counts
 * and the last state report, as Prometheus text. MetricsStart clears the shared M, builds the
 * label prefix and switches the event consumer on; MetricsTakeEvents then moves waiting events
 * into M.Rules, which FormatMetrics prints. MetricsStart has to come before FormatMetrics: the
 * prefix holds the opening brace of every sample.
 */
#include "frontends/service/metrics.h"

#include <cstring>

#include "core/app_state.h"
#include "core/events.h"
#include "tarvik_version.h"
#include "wire/inert_text.h"
#include "wire/line_writer.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

// The instance's name as a label value, made once at the start: the name
// cut to kServerNameBytes, each byte at most 5 once inert, and quotes.
constexpr size_t kServerNameBytes = 64;
// 5 * 64 + 8 = 328, of which the quotes take 2. With `{`, `server` and `=` the longest prefix is
// 330 bytes, in an array of 336 (sizeof kServerLabel counts its NUL).
constexpr size_t kServerValueWidth = 5 * kServerNameBytes + 8;

struct Metrics {
    bool Started = false;
    // What opens every sample's labels, `{server="name"`, made once too:
    // a file has a hundred samples.
    char SampleLabels[1 + sizeof kServerLabel + kServerValueWidth] = {};
    size_t SampleLabelsLength = 0;
    RuleCounts Rules;
    uint64_t EventsLost = 0;
};

Metrics M;
// Kept outside M, so the reset in MetricsStart does not forget a counter handed over earlier.
DropCounter NotificationCounter = nullptr;

// The words of the labels, in the order of their enums.
constexpr const char* kLinkPhaseNames[] = {"starting", "waiting", "announced", "answered", "silent", "unanswered"};
// Holds only while Unanswered is the last enumerator (5 + 1 = 6 words). It checks the number of
// words, not their order.
static_assert(sizeof kLinkPhaseNames / sizeof kLinkPhaseNames[0] == static_cast<size_t>(LinkPhase::Unanswered) + 1,
              "a word for each phase of the link");

// N comes from the array itself, so a value past its end yields the first word instead of a read
// out of bounds.
template <size_t N, typename Enum>
const char* WordOf(const char* const (&words)[N], Enum value) {
    const size_t index = static_cast<size_t>(value);
    return index < N ? words[index] : words[0];
}

// A series is one combination of kind, outcome and name: a rule that is Sent twice and then has
// another outcome fills two series, with counts 2 and 1. Series are not removed or reordered here,
// so each keeps its place in the file.
void CountRule(const Event& event) {
    RuleCounts& rules = M.Rules;
    for (int i = 0; i < rules.SeriesCount; ++i) {
        RuleSeries& series = rules.Series[i];
        if (series.Kind == event.Rule && series.Outcome == event.Outcome &&
            std::strncmp(series.Name, event.RuleName, sizeof series.Name) == 0) {
            ++series.Count;
            return;
        }
    }
    // With 64 series in the table, a 65th combination goes to Unlisted; those already listed were
    // matched above and still count on their own.
    if (rules.SeriesCount == kMetricsRuleSeries) {
        ++rules.Unlisted;
        return;
    }
    RuleSeries& series = rules.Series[rules.SeriesCount++];
    series.Kind = event.Rule;
    series.Outcome = event.Outcome;
    CopyText(series.Name, sizeof series.Name, event.RuleName);
    series.Count = 1;
}

// A label value from outside (the wire's Windows-1252, or a folder's
// UTF-8), made inert. The text format escapes `\` and `"` as JSON does and
// knows no other escape, so the inert text's JSON form is what goes
// between the quotes: no line end or control survives, and its \xNN
// escapes read back as text, never as the byte.
void AppendLabelValue(LineWriter& out, const char* text, size_t length, TextEncoding from) {
    AppendQuoted(out, text, length, from, EscapeStyle::Json);
}

// The format wants these two lines once per metric, ahead of its samples. `help` is written
// unescaped, so it must hold no line end or backslash.
void Family(LineWriter& out, const char* name, const char* type, const char* help) {
    AppendText(out, "# HELP ");
    AppendText(out, name);
    AppendText(out, " ");
    AppendText(out, help);
    AppendText(out, "\n# TYPE ");
    AppendText(out, name);
    AppendText(out, " ");
    AppendText(out, type);
    AppendText(out, "\n");
}

// A sample's name and the server's label, its further labels to follow.
void SampleOpen(LineWriter& out, const char* name) {
    AppendText(out, name);
    AppendBytes(out, M.SampleLabels, M.SampleLabelsLength);
}

// `,name="`: the value and its closing quote to follow.
void LabelOpen(LineWriter& out, const char* name) {
    AppendText(out, ",");
    AppendText(out, name);
    AppendText(out, "=\"");
}

// `word` goes out unescaped, so this is only for the program's own words; text from outside goes
// through AppendLabelValue.
void Label(LineWriter& out, const char* name, const char* word) {
    LabelOpen(out, name);
    AppendText(out, word);
    AppendText(out, "\"");
}

// A word of the events' ("track-corrected") as a label's value takes it
// ("track_corrected").
void WordLabel(LineWriter& out, const char* name, const char* word) {
    // Written a piece between dashes at a time, not copied and changed
    // first: twice for every series of the rules' actions.
    LabelOpen(out, name);
    // "track-corrected" writes "track" and "_" here, then "corrected" after the loop; a word
    // without a dash skips the loop.
    for (const char* dash; (dash = std::strchr(word, '-')) != nullptr; word = dash + 1) {
        AppendBytes(out, word, static_cast<size_t>(dash - word));
        AppendText(out, "_");
    }
    AppendText(out, word);
    AppendText(out, "\"");
}

void SampleClose(LineWriter& out, uint64_t value) {
    AppendText(out, "} ");
    AppendNumber(out, value);
    AppendText(out, "\n");
}

// A metric with one sample and no label but the server's, as in `tarvik_up{server="name"} 1`.
void Single(LineWriter& out, const char* name, const char* type, const char* help, uint64_t value) {
    Family(out, name, type, help);
    SampleOpen(out, name);
    SampleClose(out, value);
}

// `counts` is indexed like kPacketKinds. Kinds of the other direction are skipped, but a count of
// 0 is still written, so a series is there before its first packet.
void ByTag(LineWriter& out, const char* name, const char* help, const uint64_t* counts, PacketDirection direction,
           bool withUnknown) {
    Family(out, name, "counter", help);
    for (int kind = 0; kind < kPacketKindCount; ++kind) {
        if (kPacketKinds[kind].Direction != direction) continue;
        SampleOpen(out, name);
        Label(out, "tag", kPacketKinds[kind].Tag);
        SampleClose(out, counts[kind]);
    }
    // The slot after the last kind holds the unknown tags; it is read only when asked for, so
    // `counts` needs that extra entry only then.
    if (!withUnknown) return;
    SampleOpen(out, name);
    Label(out, "tag", "unknown");
    SampleClose(out, counts[kPacketKindCount]);
}

}  // namespace

const char* LinkPhaseName(LinkPhase phase) {
    return WordOf(kLinkPhaseNames, phase);
}

void SetNotificationDropCounter(DropCounter counter) {
    NotificationCounter = counter;
}

uint64_t NotificationDrops() {
    return NotificationCounter != nullptr ? NotificationCounter() : 0;
}

void MetricsStart(const char* server) {
    // Must come first: the prefix below is written straight into M, and a second start drops the
    // earlier counts and losses.
    M = Metrics{};
    M.Started = true;
    LineWriter labels(M.SampleLabels, sizeof M.SampleLabels);
    AppendText(labels, "{");
    AppendText(labels, kServerLabel);
    AppendText(labels, "=");
    AppendLabelValue(labels, server, BoundedLength(server, kServerNameBytes), TextEncoding::Utf8);
    // The prefix is appended by this length, not up to a NUL.
    M.SampleLabelsLength = labels.Used;
    EnableEventConsumer(EventConsumer::Metrics);
}

// Does nothing to the consumer without a start before it, or when called twice. The counts stay
// readable until the next MetricsStart.
void MetricsStop() {
    if (M.Started) DisableEventConsumer(EventConsumer::Metrics);
    M.Started = false;
}

TARVIK_IDLE_PATH void MetricsTakeEvents() {
    if (!M.Started) return;
    // Comes before the early return below, so losses are added even when no event is waiting.
    M.EventsLost += TakeLostEventCount(EventConsumer::Metrics);
    if (!EventWaiting(EventConsumer::Metrics)) return;
    Event event;
    // Takes events of every kind and drops those that are not rule actions, so they do not stay
    // waiting for this consumer.
    while (TakeEvent(EventConsumer::Metrics, &event))
        if (event.Kind == EventKind::RuleActed) CountRule(event);
}

// FormatMetrics prints drops.Events, not this total, so the caller has to pass it on there.
uint64_t MetricsEventsLost() {
    return M.EventsLost;
}

// A reference to the live table: copy it to keep the counts past the next MetricsTakeEvents or
// MetricsStart.
const RuleCounts& MetricsRuleCounts() {
    return M.Rules;
}

// Call it after MetricsStart, which would clear the counts again. SeriesCount must lie within 0 to
// 64, as the loops here index by it unchecked.
void MetricsSetRuleCounts(const RuleCounts& counts) {
    M.Rules = counts;
}

size_t FormatMetrics(char* buffer, size_t size, const LinkView& link, const Drops& drops) {
    LineWriter out(buffer, size);
    // Read once, so that the players, connections and track in one file all come from the same
    // report.
    const StateReport report = ReadStateReport(App.GameStateImage);
    Single(out, "tarvik_up", "gauge", "1 while the link is open (the listen port bound), 0 while it waits for the port.",
           link.Up ? 1 : 0);
    Single(out, "tarvik_logged_in", "gauge",
           "1 while logged in and answered: the simulator took the login and has not fallen silent since.",
           link.LoggedIn ? 1 : 0);
    Single(out, "tarvik_last_answer_age_seconds", "gauge",
           "Seconds since the simulator last sent a datagram Tarvik took (since the start while it never has).",
           link.SinceAnswerSeconds);
    Single(out, "tarvik_reports_received_total", "counter", "State reports (STA) taken from the simulator.",
           App.Counts.Reports);
    ByTag(out, "tarvik_packets_refused_total", "Datagrams from the simulator refused, by tag (unknown: no tag Tarvik knows).",
          App.Counts.Refused, PacketDirection::FromSimulator, true);
    ByTag(out, "tarvik_packets_sent_total", "Packets sent to the simulator, by tag.", App.Counts.Sent,
          PacketDirection::ToSimulator, false);

    const char* rules = "tarvik_rule_actions_total";
    Family(out, rules, "counter", "Lines the rules sent or would have, by kind, rule name and outcome.");
    // Before any rule has acted this writes no sample, and the family's two header lines stand
    // alone.
    for (int i = 0; i < M.Rules.SeriesCount; ++i) {
        const RuleSeries& series = M.Rules.Series[i];
        SampleOpen(out, rules);
        WordLabel(out, "kind", RuleKindName(series.Kind));
        // Not LabelOpen, which writes an opening quote: AppendLabelValue brings both of its own.
        AppendText(out, ",rule=");
        AppendLabelValue(out, series.Name, BoundedLength(series.Name, sizeof series.Name), TextEncoding::Utf8);
        WordLabel(out, "outcome", RuleOutcomeName(series.Outcome));
        SampleClose(out, series.Count);
    }
    Single(out, "tarvik_rule_actions_unlisted_total", "counter",
           "Rule actions past the series kept apart, counted together.", M.Rules.Unlisted);

    Single(out, "tarvik_players", "gauge", "Players in the last state report.", report.NumPlayers);
    Single(out, "tarvik_connections", "gauge", "Connections in the last state report.", report.NumConns);
    Single(out, "tarvik_finished", "gauge", "Players finished in the last state report.", report.NumFinished);
    Single(out, "tarvik_journal_dropped_lines_total", "counter",
           "Journal lines dropped because standard output could not take them.", drops.Journal);
    Single(out, "tarvik_notifications_dropped_total", "counter", "Notifications dropped after their retries.",
           drops.Notifications);
    Single(out, "tarvik_metrics_events_lost_total", "counter",
           "Events the metrics lost to a full record: rule actions not counted.", drops.Events);

    // The fact is in the label and the value stays 1, as a sample's value can only be a number.
    Family(out, "tarvik_build_info", "gauge", "Always 1: the version of Tarvik in its label.");
    SampleOpen(out, "tarvik_build_info");
    Label(out, "version", TARVIK_VERSION);
    SampleClose(out, 1);
    Family(out, "tarvik_track_info", "gauge", "Always 1: the track of the last state report in its label.");
    SampleOpen(out, "tarvik_track_info");
    AppendText(out, ",track=");
    // The track is in the wire's Windows-1252, unlike the server and rule names, which are read as
    // UTF-8.
    AppendLabelValue(out, report.Track, std::strlen(report.Track), TextEncoding::Windows1252);
    SampleClose(out, 1);
    // No append above is checked by itself; the writer remembers that it ran full, and this one
    // test keeps a cut file from being given out as whole.
    return out.Full ? 0 : out.Used;
}
