// The service's metrics in Prometheus's text format, for the node
// exporter's textfile collector (and the Windows exporter's, which reads
// the same files): written whole to a file of its own beside the final
// one, then renamed over it, so a scrape never reads half a file. The
// link's counts come from App.Counts, which are exact; the rules' actions
// from the record of events, whose losses are counted too. Formatted into
// a fixed buffer: nothing here allocates once started.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/events.h"

// The link as the service judges it, for the metrics and the command
// socket's status alike.
enum class LinkPhase : uint8_t {
    Starting,    // the settings read, the link not yet open
    Waiting,     // the listen port cannot be bound: tried again
    Announced,   // logged in, no answer yet
    Answered,    // logged in and answered, not silent since
    Silent,      // silent past the watchdog: asked, or announcing again
    Unanswered,  // a login or question unanswered past the answer timeout
};
const char* LinkPhaseName(LinkPhase phase);

struct LinkView {
    LinkPhase Phase = LinkPhase::Starting;
    bool Up = false;        // the link is open: the listen port bound
    bool LoggedIn = false;  // logged in and answered (Phase Answered)
    bool EverAnswered = false;
    // Since the last datagram taken from the simulator; since the start
    // while none has come.
    uint32_t SinceAnswerSeconds = 0;
};

// What the journal and the notifications dropped, for the metrics and the
// status answer.
struct Drops {
    uint64_t Journal = 0;
    uint64_t Notifications = 0;
    uint64_t Events = 0;  // events the metrics lost to a full ring
};

// The notifications keep their own count of what they dropped; until
// something hands one over, there are none.
using DropCounter = uint64_t (*)();
void SetNotificationDropCounter(DropCounter counter);
uint64_t NotificationDrops();

// Every series of rule actions the metrics keep apart; past them, the
// actions are counted together.
constexpr int kMetricsRuleSeries = 64;

struct RuleSeries {
    RuleKind Kind = RuleKind::None;
    RuleOutcome Outcome = RuleOutcome::Sent;
    char Name[kEventNameWidth] = {};
    uint64_t Count = 0;
};

// The rules' actions counted so far, in the order their series came.
struct RuleCounts {
    RuleSeries Series[kMetricsRuleSeries];
    int SeriesCount = 0;
    uint64_t Unlisted = 0;
};
// The formatted file at its largest: every series with the longest names.
constexpr size_t kMetricsFileSize = 65536;

// The label every series carries: which simulator server (the instance's
// name).
constexpr char kServerLabel[] = "server";

// A fresh start: `server` names the instance; the counts of rules taken
// from events begin now.
void MetricsStart(const char* server);
void MetricsStop();
// The rules' actions recorded since the last call, into their counts.
void MetricsTakeEvents();
uint64_t MetricsEventsLost();
// The rules' counts as they stand, and set again: a test that starts many
// runs where one long run left off counts that run's actions once.
const RuleCounts& MetricsRuleCounts();
void MetricsSetRuleCounts(const RuleCounts& counts);

// The whole file into `out`: its length, 0 when it did not fit.
size_t FormatMetrics(char* out, size_t size, const LinkView& link, const Drops& drops);
