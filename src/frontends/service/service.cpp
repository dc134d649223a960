#include "frontends/service/service.h"

#include <cstdio>
#include <cstring>

#include "core/app_state.h"
#include "core/events.h"
#include "frontends/service/commands.h"
#include "frontends/service/control_io.h"
#include "frontends/service/journal.h"
#include "frontends/service/metrics.h"
#include "frontends/service/notify.h"
#include "frontends/service/service_io.h"
#include "frontends/service/watchdog.h"
#include "frontends/service/webhook_settings.h"
#include "frontends/service/webhooks.h"
#include "link/udp_link.h"
#include "rules/operator_rules.h"
#include "platform/clock.h"
#include "rules/track_rules.h"
#include "settings/operator_rules_file.h"
#include "settings/settings.h"
#include "tarvik_version.h"
#include "wire/address.h"
#include "wire/inert_text.h"
#include "wire/packet_text.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

constexpr size_t kNotifyWidth = 256;
// The longest working folder Linux names (PATH_MAX).
constexpr size_t kFolderWidth = 4096;

// What the status line is made of: it is composed again only when this
// changes, since formatting it costs more than the rest of an idle cycle.
struct StatusInputs {
    bool BindFailing = false;
    LinkStatus Link = LinkStatus::NotStarted;
    bool EverHeard = false;
    Watchdog::Stage Stage = Watchdog::Stage::Listening;
    bool Unanswered = false;
    uint8_t Players = 0;
    uint8_t Track[kTrackWidth] = {};

    bool operator==(const StatusInputs&) const = default;
};

struct Service {
    ServiceConfig Config;
    bool Started = false;
    // The listen port could not be bound: tried again every kBindRetryMs,
    // said once (and again only when the reason changes).
    bool BindFailing = false;
    uint32_t NextBindTry = 0;
    StatusId BindFailure = StatusId::None;
    Watchdog Dog;
    // A login or question unanswered for longer than the answer timeout:
    // said once, and again only after an answer.
    bool Unanswered = false;
    bool InputEnded = false;
    bool InputEndNoted = false;
    // What systemd was last told.
    bool Ready = false;
    uint64_t NotifyWatchdogUsec = 0;
    uint32_t NextWatchdogPing = 0;
    // Stopping: the webhooks are given until StopBy to post what waits.
    bool Stopping = false;
    uint32_t StopBy = 0;
    const char* StopWhy = "";
    char LastStatus[kNotifyWidth] = {};
    char Status[kNotifyWidth] = {};
    bool StatusComposed = false;
    StatusInputs LastInputs;
    uint32_t StartTick = 0;
    // The metrics file: when it is due again, the link's phase it last
    // showed, and whether the last write worked (a failure is journaled
    // once, and so is the first write after it).
    bool MetricsWritten = false;
    bool MetricsFailing = false;
    uint32_t NextMetrics = 0;
    LinkPhase MetricsPhase = LinkPhase::Starting;
};

Service S;
char MetricsFile[kMetricsFileSize];

TARVIK_IDLE_PATH int64_t WallNow() {
    return ServiceWallClockMs();
}

void BeginLine(const char* event, JournalPriority priority) {
    JournalBegin(event, priority, WallNow());
}

void AppendSimulator() {
    char where[kDottedQuadWidth + 8];
    FormatText(where, sizeof where, "%s:%u", App.LinkSettings.HostAddress,
               static_cast<unsigned>(App.LinkSettings.SendPort));
    JournalWireText("simulator", where);
}

JournalPriority PriorityOf(Severity severity) {
    switch (severity) {
        case Severity::Info:
            return JournalPriority::Info;
        case Severity::Notice:
            return JournalPriority::Notice;
        case Severity::Warning:
            return JournalPriority::Warning;
        case Severity::Error:
            break;
    }
    return JournalPriority::Error;
}

void JournalFailure(const Event& event, int64_t when) {
    JournalBegin("link", PriorityOf(event.Severity), when);
    JournalWhat(event.Kind == EventKind::SendFailed ? "send-failed" : "receive-failed");
    JournalNumber("error", event.Code);
    JournalLocalText("reason", reinterpret_cast<const char*>(event.Data), event.Length);
}

// The watchdog's news: the simulator answering (at debug when it only
// answered the routine question), silent, or never answering.
void JournalHealth(const Event& event, int64_t when) {
    switch (event.Health) {
        case LinkHealth::Answered:
            JournalBegin("link", PriorityOf(event.Severity), when);
            JournalWhat("answered");
            AppendSimulator();
            break;
        case LinkHealth::Silent:
            JournalBegin("watchdog", PriorityOf(event.Severity), when);
            JournalWhat("announce");
            JournalNumber("seconds", event.Code);
            break;
        case LinkHealth::Unanswered:
        case LinkHealth::None:
            JournalBegin("link", PriorityOf(event.Severity), when);
            JournalWhat("unanswered");
            AppendSimulator();
            JournalNumber("seconds", event.Code);
            JournalWireText("check", kUnansweredAdvice);
            break;
    }
}

void JournalRefusal(const Event& event, int64_t when) {
    char file[kEventDataWidth + 1];
    std::memcpy(file, event.Data, event.Length);
    file[event.Length] = '\0';
    JournalBegin("settings", PriorityOf(event.Severity), when);
    JournalWhat("refused");
    JournalWireText("file", file);
    JournalNumber("findings", event.Code);
    JournalWireText("text", std::strcmp(file, kNotifyFile) == 0
                                ? "the reload is refused and the webhooks in force stay: tarvik-service --check "
                                  "lists what is wrong"
                                : "the reload is refused and the rules in force stay: tarvik-service --check lists "
                                  "what is wrong");
}

// What became of a rule's line, and how loudly: what was meant (sent, a
// countdown started or stopped) is routine; a dry run is worth a look; a
// line refused or held back is a warning.
void JournalRuleEvent(const Event& event, int64_t when) {
    JournalPriority priority = JournalPriority::Info;
    switch (event.Outcome) {
        case RuleOutcome::Sent:
        case RuleOutcome::Started:
            break;
        case RuleOutcome::DryRun:
        case RuleOutcome::Cancelled:
            priority = JournalPriority::Notice;
            break;
        case RuleOutcome::Refused:
        case RuleOutcome::Held:
            priority = JournalPriority::Warning;
            break;
    }
    char line[kEventDataWidth + 1];
    std::memcpy(line, event.Data, event.Length);
    line[event.Length] = '\0';
    JournalBegin("rule", priority, when);
    JournalWhat(RuleOutcomeName(event.Outcome));
    JournalWord("kind", RuleKindName(event.Rule));
    if (event.RuleName[0] != '\0') JournalWireText("name", event.RuleName);
    if (event.Outcome == RuleOutcome::Held) JournalNumber("held", event.Code);
    JournalWireText("text", line);
}

// `wall` and `tick` are the time of day and the tick of one moment: the
// event's own time of day follows from its tick.
// `routine`: what was sent is the watchdog's question, journaled at debug
// priority like the keep-alive.
void JournalEvent(const Event& event, int64_t wall, uint32_t tick, bool routine) {
    const int64_t when = wall - static_cast<int64_t>(tick - event.Tick);
    switch (event.Kind) {
        case EventKind::LinkOpened:
            JournalBegin("link", JournalPriority::Info, when);
            JournalWhat("opened");
            JournalNumber("port", App.LinkSettings.ListenPort);
            break;
        case EventKind::Sent: {
            const bool keepAlive = HasTag({event.Data, event.Length}, "ACK");
            JournalBegin("sent", keepAlive || routine ? JournalPriority::Debug : JournalPriority::Info, when);
            JournalPacket(event.Data, event.Length);
            break;
        }
        case EventKind::Chat:
        case EventKind::State:
            JournalBegin(event.Kind == EventKind::Chat ? "chat" : "state", JournalPriority::Info, when);
            JournalPacket(event.Data, event.Length);
            break;
        case EventKind::Status: {
            // The service presses the keys the prompts ask for itself.
            if (StatusTextOf(event.Id).Prompt) return;
            char text[kEventDataWidth + 1];
            std::memcpy(text, event.Data, event.Length);
            text[event.Length] = '\0';
            JournalBegin("status", PriorityOf(event.Severity), when);
            JournalWord("source", event.Received ? "simulator" : "tarvik");
            JournalWireText("text", text);
            break;
        }
        case EventKind::SendFailed:
        case EventKind::ReceiveFailed:
            JournalFailure(event, when);
            break;
        case EventKind::RuleActed:
            JournalRuleEvent(event, when);
            break;
        case EventKind::LinkHealth:
            JournalHealth(event, when);
            break;
        case EventKind::Reload:
            // A reload taken is journaled with what it changed, where it
            // happens; a refusal is all there is to say of one refused.
            if (!event.Refused) return;
            JournalRefusal(event, when);
            break;
    }
    JournalEnd();
}

// Everything recorded since the last look, in order: called before each
// line of the service's own, so the journal keeps the order of events.
TARVIK_IDLE_PATH void JournalEvents(bool routine = false) {
    const uint32_t lost = TakeLostEventCount(EventConsumer::Journal);
    if (lost > 0) {
        char text[96];
        FormatText(text, sizeof text, "%u events lost: they came faster than one cycle could journal them",
                   static_cast<unsigned>(lost));
        BeginLine("status", JournalPriority::Warning);
        JournalNumber("lost", lost);
        JournalWireText("text", text);
        JournalEnd();
    }
    if (!EventWaiting(EventConsumer::Journal)) return;
    Event event;
    TakeEvent(EventConsumer::Journal, &event);
    const int64_t wall = WallNow();
    const uint32_t tick = GetTick();
    do {
        JournalEvent(event, wall, tick, routine);
    } while (TakeEvent(EventConsumer::Journal, &event));
}

void DiscardEvents() {
    Event event;
    while (TakeEvent(EventConsumer::Journal, &event)) {
    }
}

// A folder the system cannot name (too long, or removed) is said to be
// unknown: a bare word, where a folder's name is a quoted path from the
// root, so neither can pass for the other.
void JournalFolder() {
    char folder[kFolderWidth];
    if (ServiceCurrentDirectory(folder, sizeof folder)) {
        JournalLocalText("dir", folder, std::strlen(folder));
    } else {
        JournalWord("dir", "unknown");
    }
}

bool SameTracks(const RaceRules& a, const RaceRules& b) {
    if (a.TrackCount != b.TrackCount) return false;
    for (int row = 0; row < a.TrackCount; ++row)
        if (std::strcmp(a.AllowedTracks[row], b.AllowedTracks[row]) != 0) return false;
    return true;
}

// The fields of the rules that differ from `before`, by their names in
// the journal.
void JournalChanges(const RaceRules& before) {
    const RaceRules& now = App.RaceRules;
    JournalListBegin("changed");
    if (std::strcmp(before.WelcomeText, now.WelcomeText) != 0) JournalListItem("welcome");
    if (std::strcmp(before.VoteReplyText, now.VoteReplyText) != 0) JournalListItem("vote_reply");
    if (before.VoteWindowSeconds != now.VoteWindowSeconds) JournalListItem("vote_window");
    if (std::strcmp(before.TrackRejectText, now.TrackRejectText) != 0) JournalListItem("reject");
    if (!SameTracks(before, now)) JournalListItem("tracks");
    JournalListEnd();
}

// What Setup.txt now holds; after a reload, what changed from `before`.
void JournalRules(const char* what, const RaceRules* before = nullptr) {
    if (App.RaceRulesFile.Status == FileStatus::Missing) {
        BeginLine("settings", JournalPriority::Warning);
        JournalWhat(what);
        JournalWireText("file", kRaceRulesFile);
        JournalWord("rules", "off");
        JournalWireText("text", "Setup.txt is missing: no track is refused and no vote cancelled");
        JournalEnd();
        return;
    }
    const RaceRules& rules = App.RaceRules;
    BeginLine("settings", JournalPriority::Info);
    JournalWhat(what);
    JournalWireText("file", kRaceRulesFile);
    if (before != nullptr) JournalChanges(*before);
    JournalWireText("welcome", rules.WelcomeText);
    JournalWireText("vote_reply", rules.VoteReplyText);
    JournalNumber("vote_window", rules.VoteWindowSeconds);
    JournalWireText("reject", rules.TrackRejectText);
    JournalNumber("track_count", rules.TrackCount);
    JournalListBegin("tracks");
    for (int row = 0; row < rules.TrackCount; ++row) JournalListItem(rules.AllowedTracks[row]);
    JournalListEnd();
    JournalEnd();
}

// Each finding of a file, as --check gives it.
void JournalFindings(const SettingsFindings& findings, JournalPriority priority = JournalPriority::Warning) {
    for (int i = 0; i < findings.Kept(); ++i) {
        BeginLine("settings", priority);
        JournalWhat("finding");
        JournalLocalText("text", findings.Text[i], std::strlen(findings.Text[i]));
        JournalEnd();
    }
}

void JournalRuleCounts(const OperatorRules& rules) {
    JournalNumber("schedules", rules.ScheduleCount);
    JournalNumber("countdowns", rules.CountdownCount);
    JournalNumber("commands", rules.ChatCommandCount);
    JournalNumber("filters", rules.FilterCount);
    JournalNumber("lines_per_10s", rules.LinesPer10s);
}

// Whether the rules of one kind differ: their count or what they hold.
template <typename Rule, size_t N>
bool KindChanged(const Rule (&before)[N], int beforeCount, const Rule (&now)[N], int nowCount) {
    return beforeCount != nowCount ||
           std::memcmp(before, now, sizeof(Rule) * static_cast<size_t>(nowCount < 0 ? 0 : nowCount)) != 0;
}

// What Rules.toml now holds. At start-up its findings come first: the
// rules they are about are left out, the others run. Without the file
// there is nothing to warn of.
void JournalOperatorRules(const char* what, const SettingsFindings* findings, const OperatorRules* before) {
    if (App.OperatorRulesFile.Status == FileStatus::Missing) {
        BeginLine("settings", JournalPriority::Debug);
        JournalWhat(what);
        JournalWireText("file", kOperatorRulesFile);
        JournalWord("rules", "none");
        JournalEnd();
        return;
    }
    const int count = findings != nullptr ? findings->Count : 0;
    if (findings != nullptr) JournalFindings(*findings);
    BeginLine("settings", count > 0 ? JournalPriority::Warning : JournalPriority::Info);
    JournalWhat(what);
    JournalWireText("file", kOperatorRulesFile);
    const OperatorRules& now = App.OperatorRules;
    if (before != nullptr) {
        JournalListBegin("changed");
        if (before->LinesPer10s != now.LinesPer10s) JournalListItem("limits");
        if (KindChanged(before->Schedules, before->ScheduleCount, now.Schedules, now.ScheduleCount))
            JournalListItem("schedules");
        if (KindChanged(before->Countdowns, before->CountdownCount, now.Countdowns, now.CountdownCount))
            JournalListItem("countdowns");
        if (KindChanged(before->ChatCommands, before->ChatCommandCount, now.ChatCommands, now.ChatCommandCount))
            JournalListItem("commands");
        if (KindChanged(before->Filters, before->FilterCount, now.Filters, now.FilterCount))
            JournalListItem("filters");
        JournalListEnd();
    }
    JournalRuleCounts(now);
    if (count > 0) {
        JournalNumber("findings", count);
        JournalWireText("text", "the rules with findings are left out: tarvik-service --check lists them");
    }
    JournalEnd();
}

void JournalStartLine() {
    BeginLine("start", JournalPriority::Info);
    JournalWord("version", TARVIK_VERSION);
    JournalFolder();
    JournalNumber("listen", App.LinkSettings.ListenPort);
    AppendSimulator();
    JournalNumber("watchdog", S.Config.WatchdogSeconds);
    JournalNumber("answer_timeout", S.Config.AnswerTimeoutSeconds);
    JournalEnd();
}

// H, then S: open the link and announce Tarvik. A port that cannot be
// bound is tried again every kBindRetryMs.
void OpenLink(uint32_t now) {
    JournalEvents();
    if (!Init()) {
        const bool news = !S.BindFailing || S.BindFailure != App.StatusId;
        S.BindFailing = true;
        S.NextBindTry = now + kBindRetryMs;
        if (!news) {
            DiscardEvents();
            return;
        }
        S.BindFailure = App.StatusId;
        JournalEvents();
        BeginLine("link", JournalPriority::Error);
        JournalWhat("waiting");
        JournalNumber("port", App.LinkSettings.ListenPort);
        JournalNumber("retry_seconds", kBindRetryMs / 1000);
        JournalEnd();
        return;
    }
    S.BindFailing = false;
    JournalEvents();
    BeginLine("link", JournalPriority::Info);
    JournalWhat("announced");
    AppendSimulator();
    JournalEnd();
    Announce();
    WatchdogStart(S.Dog, S.Config.WatchdogSeconds * 1000u, now);
}

bool Unreadable(const FileRead& file) {
    return file.Status != FileStatus::Read && file.Status != FileStatus::Missing;
}

// A settings file that leaves the service nothing to do: said on standard
// error and journaled, with the file, its folder and the system's reason
// when the file itself could not be read.
void CannotRun(const char* reason, const char* name, const FileRead& file, int* exitCode) {
    const bool fileFailed = file.Status != FileStatus::Read;
    char folder[kFolderWidth] = {};
    ServiceCurrentDirectory(folder, sizeof folder);
    char line[kDisplayWidth + kFolderWidth + 128];
    LineWriter error(line, sizeof line - 1);
    AppendText(error, "tarvik-service: ");
    AppendText(error, reason);
    if (fileFailed) {
        AppendText(error, ": ");
        AppendText(error, name);
        AppendText(error, " in ");
        AppendQuoted(error, folder, std::strlen(folder), TextEncoding::Utf8, EscapeStyle::Plain);
        AppendText(error, ": ");
        AppendText(error, file.Reason);
    }
    AppendText(error, "\n");
    ServiceWriteError(line);
    JournalEvents();
    BeginLine("stop", JournalPriority::Error);
    JournalWireText("reason", reason);
    if (fileFailed) {
        JournalWireText("file", name);
        JournalFolder();
        JournalWireText("error", file.Reason);
    }
    JournalNumber("code", kServiceExitCannotRun);
    JournalEnd();
    *exitCode = kServiceExitCannotRun;
}

// Notify.toml at start. A file with findings posts nothing, said at
// error priority: the service goes on, since race control matters more
// than its news, but nobody is left believing the posts will come.
void LoadWebhooks() {
    static NotifyReading reading;
    reading = NotifyReading{};
    ReadNotifyFile(&reading);
    if (reading.File.Status == FileStatus::Missing) return;
    JournalFindings(reading.Findings, reading.Usable() ? JournalPriority::Warning : JournalPriority::Error);
    if (!reading.Usable()) {
        BeginLine("settings", JournalPriority::Error);
        JournalWhat("refused");
        JournalWireText("file", kNotifyFile);
        JournalNumber("findings", reading.Findings.Count);
        JournalWireText("text", "no webhook posts: tarvik-service --check lists what is wrong");
        JournalEnd();
        return;
    }
    WebhooksConfigure(reading, WallNow());
}

// Notify.toml again at a reload: refused as a whole when it has findings,
// the webhooks in force staying.
int ReloadWebhooks() {
    static NotifyReading reading;
    reading = NotifyReading{};
    ReadNotifyFile(&reading);
    if (reading.File.Status == FileStatus::Missing && WebhookCount() == 0) return 0;
    JournalFindings(reading.Findings, JournalPriority::Warning);
    if (!reading.Usable()) {
        RecordReloadEvent(kNotifyFile, true, reading.Findings.Count);
        JournalEvents();
        return reading.Findings.Count;
    }
    WebhooksConfigure(reading, WallNow());
    RecordReloadEvent(kNotifyFile, false, 0);
    JournalEvents();
    return 0;
}

// The first cycle: the settings have been read by now. A service that can
// do nothing must not look healthy; nor may one whose rules are off only
// because their file could not be read, when nobody is there to notice.
bool Begin(uint32_t now, int* exitCode) {
    S.Started = true;
    if (App.LinkStatus == LinkStatus::Failed) {
        CannotRun(App.StatusLine, kLinkSettingsFile, App.LinkSettingsFile, exitCode);
        return false;
    }
    if (Unreadable(App.RaceRulesFile)) {
        CannotRun("Setup.txt cannot be read, and without it the rules are off", kRaceRulesFile, App.RaceRulesFile,
                  exitCode);
        return false;
    }
    if (Unreadable(App.OperatorRulesFile)) {
        CannotRun("Rules.toml cannot be read, and without it the operator's rules are off", kOperatorRulesFile,
                  App.OperatorRulesFile, exitCode);
        return false;
    }
    JournalEvents();
    JournalStartLine();
    JournalRules("loaded");
    // The findings of the start-up's reading, still in its scratch.
    JournalOperatorRules("loaded", &OperatorRulesScratch().Findings, nullptr);
    LoadWebhooks();
    OpenLink(now);
    return true;
}

void Stop(const char* why) {
    JournalEvents();
    BeginLine("stop", JournalPriority::Info);
    JournalWireText("reason", why);
    JournalNumber("code", kServiceExitStopped);
    JournalEnd();
    ServiceNotify("STOPPING=1");
}

// A reload that would make things worse: each finding (those --check
// gives), then the refusal. The rules in force stay.
void RefuseReload(const char* file, const SettingsFindings& findings) {
    JournalFindings(findings);
    RecordReloadEvent(file, true, findings.Count);
    JournalEvents();
}

// Setup.txt read again, the link left as it is; the track rule looks at
// the last report under the new list at once. The findings of a reload
// refused; 0 when it was taken.
int ReloadRaceRules() {
    RulesReading reading;
    ReadRaceRulesFile(&reading);
    if (reading.Findings.Count > 0) {
        RefuseReload(kRaceRulesFile, reading.Findings);
        return reading.Findings.Count;
    }
    const RaceRules before = App.RaceRules;
    App.RaceRules = reading.Values;
    App.RaceRulesFile = reading.File;
    RecordReloadEvent(kRaceRulesFile, false, 0);
    JournalEvents();
    JournalRules("reloaded", &before);
    CheckTrack();
    return 0;
}

// Rules.toml read again, taken whole or not at all. Both readings are
// far too big for the stack: the new one is read into the scratch, and
// the rules in force are kept aside in static storage to say what changed.
int ReloadOperatorRules() {
    OperatorRulesReading& reading = OperatorRulesScratch();
    ReadOperatorRulesFile(GetUtcSeconds(), &reading);
    if (reading.Findings.Count > 0) {
        RefuseReload(kOperatorRulesFile, reading.Findings);
        return reading.Findings.Count;
    }
    static OperatorRules before;
    before = App.OperatorRules;
    App.OperatorRules = reading.Values;
    App.OperatorRulesFile = reading.File;
    // Rules that changed start afresh (their timers, strikes, cooldowns
    // and running countdowns forgotten); the same file read again leaves
    // them running as they were.
    if (std::memcmp(&before, &App.OperatorRules, sizeof before) != 0) ArmOperatorRules(&App.OperatorRules);
    RecordReloadEvent(kOperatorRulesFile, false, 0);
    JournalOperatorRules("reloaded", nullptr, &before);
    return 0;
}

// One request reads every file again; each is taken or refused on its
// own. The findings of those refused; 0 when every one was taken.
int ReloadRules() {
    JournalEvents();
    const int race = ReloadRaceRules();
    const int operatorRules = ReloadOperatorRules();
    return race + operatorRules + ReloadWebhooks();
}

// A signal that asks nothing of Tarvik: said, and otherwise ignored.
void JournalIgnored(const char* what) {
    JournalEvents();
    BeginLine("signal", JournalPriority::Warning);
    JournalWhat("ignored");
    JournalWord("name", what);
    JournalEnd();
}

TARVIK_IDLE_PATH void WatchLink(uint32_t now) {
    if (App.LinkStatus != LinkStatus::Ready) return;
    // The answer to the routine question is as routine as the question,
    // unless it ends a wait that was said to be too long.
    const bool routineAnswer = S.Dog.Now == Watchdog::Stage::Asked && S.Dog.EverHeard && !S.Unanswered;
    const WatchdogStep step = WatchdogCheck(S.Dog, now, App.HeardFromHost, App.LastHeardTick);
    if (step == WatchdogStep::None) return;
    const uint32_t silentSeconds = WatchdogSilence(S.Dog, now, App.HeardFromHost, App.LastHeardTick) / 1000;
    JournalEvents();
    switch (step) {
        case WatchdogStep::Answered:
            if (routineAnswer) {
                BeginLine("link", JournalPriority::Debug);
                JournalWhat("answered");
                AppendSimulator();
                JournalEnd();
            } else {
                RecordHealthEvent(LinkHealth::Answered, static_cast<int32_t>(silentSeconds));
                JournalEvents();
            }
            break;
        case WatchdogStep::Ask:
            // Routine on a quiet server: it answers the question.
            BeginLine("watchdog", JournalPriority::Debug);
            JournalWhat("silent");
            JournalNumber("seconds", silentSeconds);
            JournalEnd();
            SendTagPacket("SST", 0);
            JournalEvents(true);
            break;
        case WatchdogStep::Announce:
            RecordHealthEvent(LinkHealth::Silent, static_cast<int32_t>(silentSeconds));
            JournalEvents();
            Announce();
            break;
        case WatchdogStep::None:
            break;
    }
}

// An error once a login or question has gone unanswered past the answer
// timeout; nothing more until an answer (journaled by WatchLink) and a
// new wait as long.
TARVIK_IDLE_PATH void WatchAnswers(uint32_t now) {
    const uint32_t timeoutMs = S.Config.AnswerTimeoutSeconds * 1000u;
    const bool unanswered = App.LinkStatus == LinkStatus::Ready && timeoutMs > 0 &&
                            WatchdogUnanswered(S.Dog, now) >= timeoutMs;
    if (unanswered == S.Unanswered) return;
    S.Unanswered = unanswered;
    if (!unanswered) return;
    RecordHealthEvent(LinkHealth::Unanswered, static_cast<int32_t>(S.Config.AnswerTimeoutSeconds));
    JournalEvents();
}

const char* RefusalReason(CommandVerdict verdict) {
    switch (verdict) {
        case CommandVerdict::TooLong:
            return "too-long";
        case CommandVerdict::NotWindows1252:
            return "not-windows-1252";
        case CommandVerdict::NotUtf8:
            return "not-utf-8";
        case CommandVerdict::ControlCharacter:
            return "control-character";
        default:
            return "link-not-open";
    }
}

// Who gave a command: the account of a command socket's peer; nothing
// for standard input.
void JournalGiver(const char* user) {
    if (user == nullptr) return;
    JournalWord("via", "socket");
    JournalLocalText("user", user, std::strlen(user));
}

// What HandleCommand says of a line the operator's rules took.
constexpr char kTakenByRules[] = "taken";

// A line of an operator's, from standard input or the command socket
// alike: null when it was sent, kTakenByRules when it was a command for
// the operator's rules, else why it was refused.
const char* HandleCommand(const CommandLine& line, const char* user = nullptr) {
    if (line.Verdict == CommandVerdict::Empty) return "empty";
    JournalEvents();
    const bool sendable = line.Verdict == CommandVerdict::Send;
    // A command for the operator's rules is Tarvik's own, link or none;
    // what it did follows as a rule line.
    if (sendable && TakeOperatorLine(line.Text)) {
        BeginLine("command", JournalPriority::Info);
        JournalWhat("rules");
        JournalWireText("text", line.Text);
        JournalGiver(user);
        JournalEnd();
        JournalEvents();
        return kTakenByRules;
    }
    if (sendable && App.LinkStatus == LinkStatus::Ready) {
        BeginLine("command", JournalPriority::Info);
        JournalWireText("text", line.Text);
        JournalGiver(user);
        JournalEnd();
        SendChatText(line.Text);
        return nullptr;
    }
    const char* reason = RefusalReason(line.Verdict);
    BeginLine("command", JournalPriority::Warning);
    JournalWhat("refused");
    JournalWord("reason", reason);
    JournalNumber("characters", line.Characters);
    if (line.ReadLength > 0) JournalLocalText("text", line.Read, line.ReadLength);
    JournalGiver(user);
    JournalEnd();
    return reason;
}

TARVIK_IDLE_PATH void ReadCommands() {
    if (!S.InputEnded) {
        size_t capacity = 0;
        char* space = CommandInputSpace(&capacity);
        size_t length = 0;
        const InputRead read = capacity > 0 ? ServiceReadInput(space, capacity, &length) : InputRead::Nothing;
        if (read == InputRead::Data) {
            CommandInputAdded(length);
        } else if (read == InputRead::Ended) {
            S.InputEnded = true;
            CommandInputEnded();
        }
    }
    CommandLine line;
    int handled = 0;
    for (; handled < kCommandsPerCycle && TakeCommandLine(&line); ++handled) HandleCommand(line);
    // Not an error, and under systemd (input from /dev/null) the case at
    // every start: the service goes on, and says once, after the last
    // line, that it reads no more.
    if (S.InputEnded && !S.InputEndNoted && handled < kCommandsPerCycle) {
        S.InputEndNoted = true;
        JournalEvents();
        BeginLine("command", JournalPriority::Debug);
        JournalWhat("closed");
        JournalWord("input", "stdin");
        JournalEnd();
    }
}

// The short line systemd shows for the unit: the link, the players, the
// track.
void ComposeStatus(char* out, size_t size) {
    const LinkSettings& link = App.LinkSettings;
    char host[kShortWidth];
    CopyPrintableAscii(host, sizeof host, link.HostAddress, sizeof link.HostAddress);
    if (S.BindFailing) {
        FormatText(out, size,
                   "STATUS=listen port %u cannot be bound (taken by another instance or program?), "
                   "trying again every %u s",
                   static_cast<unsigned>(link.ListenPort), static_cast<unsigned>(kBindRetryMs / 1000));
    } else if (App.LinkStatus != LinkStatus::Ready) {
        FormatText(out, size, "STATUS=starting");
    } else if (S.Unanswered) {
        FormatText(out, size, "STATUS=no answer from %s:%u for %u s: check %s", host,
                   static_cast<unsigned>(link.SendPort), static_cast<unsigned>(S.Config.AnswerTimeoutSeconds),
                   kUnansweredAdvice);
    } else if (!S.Dog.EverHeard) {
        FormatText(out, size, "STATUS=announced to %s:%u, no answer yet", host,
                   static_cast<unsigned>(link.SendPort));
    } else if (S.Dog.Now != Watchdog::Stage::Listening) {
        FormatText(out, size, "STATUS=%s:%u silent, %s", host, static_cast<unsigned>(link.SendPort),
                   S.Dog.Now == Watchdog::Stage::Asked ? "asking for its state" : "logging in again");
    } else {
        const StateReport report = ReadStateReport(App.GameStateImage);
        char track[kTrackWidth + 1];
        CopyPrintableAscii(track, sizeof track, report.Track, kTrackWidth);
        FormatText(out, size, "STATUS=logged in to %s:%u, %u player%s, track %s", host,
                   static_cast<unsigned>(link.SendPort), static_cast<unsigned>(report.NumPlayers),
                   report.NumPlayers == 1 ? "" : "s", track[0] != '\0' ? track : "none");
    }
}

TARVIK_IDLE_PATH StatusInputs CurrentStatusInputs() {
    StatusInputs inputs;
    inputs.BindFailing = S.BindFailing;
    inputs.Link = App.LinkStatus;
    inputs.EverHeard = S.Dog.EverHeard;
    inputs.Stage = S.Dog.Now;
    inputs.Unanswered = S.Unanswered;
    inputs.Players = App.GameStateImage[kNumPlayersOffset];
    std::memcpy(inputs.Track, App.GameStateImage + kTrackOffset, kTrackWidth);
    return inputs;
}

TARVIK_IDLE_PATH void NotifySupervisor(uint32_t now) {
    const StatusInputs inputs = CurrentStatusInputs();
    // The text can only have changed when it was composed again.
    bool composed = false;
    if (!S.StatusComposed || !(inputs == S.LastInputs)) {
        S.StatusComposed = true;
        S.LastInputs = inputs;
        ComposeStatus(S.Status, sizeof S.Status);
        composed = true;
    }
    const char* status = S.Status;
    // Ready once running: with the link open, or trying again for a
    // listen port that is taken (a start that waited for it would time
    // out and be restarted for ever, with the reason out of sight).
    if (!S.Ready && (App.LinkStatus == LinkStatus::Ready || S.BindFailing)) {
        S.Ready = true;
        char message[kNotifyWidth + 16];
        FormatText(message, sizeof message, "READY=1\n%s", status);
        ServiceNotify(message);
        CopyText(S.LastStatus, status);
    } else if (composed && std::strcmp(status, S.LastStatus) != 0) {
        ServiceNotify(status);
        CopyText(S.LastStatus, status);
    }
    // Pinged at half the supervisor's timeout, as systemd advises.
    if (S.NotifyWatchdogUsec > 0 && static_cast<int32_t>(now - S.NextWatchdogPing) >= 0) {
        ServiceNotify("WATCHDOG=1");
        S.NextWatchdogPing = now + static_cast<uint32_t>(S.NotifyWatchdogUsec / 2000);
    }
}

TARVIK_IDLE_PATH LinkView CurrentLink(uint32_t now) {
    LinkView view;
    view.Up = App.LinkStatus == LinkStatus::Ready;
    if (S.BindFailing) {
        view.Phase = LinkPhase::Waiting;
    } else if (!view.Up) {
        view.Phase = LinkPhase::Starting;
    } else if (S.Unanswered) {
        view.Phase = LinkPhase::Unanswered;
    } else if (!S.Dog.EverHeard) {
        view.Phase = LinkPhase::Announced;
    } else if (S.Dog.Now == Watchdog::Stage::Announcing) {
        // Not while only asked: on a quiet server that is every minute's
        // routine, answered at once.
        view.Phase = LinkPhase::Silent;
    } else {
        view.Phase = LinkPhase::Answered;
    }
    view.LoggedIn = view.Phase == LinkPhase::Answered;
    view.EverAnswered = App.HeardFromHost;
    view.SinceAnswerSeconds = (now - (App.HeardFromHost ? App.LastHeardTick : S.StartTick)) / 1000;
    return view;
}

Drops CurrentDrops() {
    Drops drops;
    drops.Journal = JournalDroppedTotal();
    drops.Notifications = NotificationDrops();
    drops.Events = MetricsEventsLost();
    return drops;
}

void WriteMetrics(const LinkView& link) {
    const size_t length = FormatMetrics(MetricsFile, sizeof MetricsFile, link, CurrentDrops());
    char reason[128] = "the metrics do not fit their buffer";
    const bool written = length > 0 && ServiceReplaceFile(S.Config.MetricsPath, MetricsFile, length, reason,
                                                          sizeof reason);
    S.MetricsWritten = true;
    if (written != S.MetricsFailing) return;
    S.MetricsFailing = !written;
    JournalEvents();
    BeginLine("metrics", written ? JournalPriority::Info : JournalPriority::Error);
    JournalWhat(written ? "written" : "failed");
    JournalLocalText("file", S.Config.MetricsPath, std::strlen(S.Config.MetricsPath));
    if (!written) JournalLocalText("error", reason, std::strlen(reason));
    JournalEnd();
}

// Every kMetricsPeriodMs, and at once when the link's phase changes: the
// check costs a comparison a cycle, the write a file only then.
TARVIK_IDLE_PATH void KeepMetrics(uint32_t now) {
    if (S.Config.MetricsPath == nullptr) return;
    MetricsTakeEvents();
    const LinkView link = CurrentLink(now);
    const bool due = !S.MetricsWritten || link.Phase != S.MetricsPhase ||
                     static_cast<int32_t>(now - S.NextMetrics) >= 0;
    if (!due) return;
    S.MetricsPhase = link.Phase;
    S.NextMetrics = now + kMetricsPeriodMs;
    WriteMetrics(link);
}

// The last file of a service that stops: nothing up any more.
void FinishMetrics(uint32_t now) {
    if (S.Config.MetricsPath == nullptr) return;
    MetricsTakeEvents();
    LinkView link = CurrentLink(now);
    link.Up = false;
    link.LoggedIn = false;
    WriteMetrics(link);
}

// The rules of Setup.txt in force: each that can act.
int RulesInForce() {
    const RaceRules& rules = App.RaceRules;
    return (rules.TrackCount > 0 ? 1 : 0) + (rules.WelcomeText[0] != '\0' ? 1 : 0) +
           (rules.VoteWindowSeconds > 0 ? 1 : 0);
}

void AppendU64(LineWriter& out, const char* format, uint64_t value) {
    char number[48];
    FormatText(number, sizeof number, format, static_cast<unsigned long long>(value));
    AppendText(out, number);
}

// The command socket's `status`: one JSON object on one line.
void ComposeStatusAnswer(char* out, size_t size, uint32_t now) {
    const LinkView link = CurrentLink(now);
    const Drops drops = CurrentDrops();
    LineWriter json(out, size);
    AppendText(json, "{\"link\":\"");
    AppendText(json, LinkPhaseName(link.Phase));
    AppendText(json, link.LoggedIn ? "\",\"logged_in\":true" : "\",\"logged_in\":false");
    if (link.EverAnswered) {
        AppendU64(json, ",\"last_answer_seconds\":%llu", link.SinceAnswerSeconds);
    } else {
        AppendText(json, ",\"last_answer_seconds\":null");
    }
    AppendU64(json, ",\"rules\":{\"in_force\":%llu", static_cast<uint64_t>(RulesInForce()));
    AppendU64(json, ",\"tracks\":%llu}", static_cast<uint64_t>(App.RaceRules.TrackCount));
    AppendU64(json, ",\"drops\":{\"journal\":%llu", drops.Journal);
    AppendU64(json, ",\"notifications\":%llu", drops.Notifications);
    AppendU64(json, ",\"events\":%llu}}", drops.Events);
}

// A command the service answers itself, journaled with who gave it.
void JournalControl(const char* what, const char* user) {
    JournalEvents();
    BeginLine("command", JournalPriority::Info);
    JournalWhat(what);
    JournalGiver(user);
    JournalEnd();
}

// The whole line is `word`: a 0 byte inside it does not end it.
bool IsRequest(const ControlRequest& request, const char* word) {
    return !request.TooLong && request.Length == std::strlen(word) && std::memcmp(request.Line, word, request.Length) == 0;
}

// One request line of the command socket, one answer line: `status`,
// `reload`, or a line for the simulator as standard input's lines are.
void AnswerRequest(const ControlRequest& request, uint32_t now) {
    char answer[kControlLineWidth];
    if (IsRequest(request, "status")) {
        JournalControl("status", request.User);
        ComposeStatusAnswer(answer, sizeof answer, now);
    } else if (IsRequest(request, "reload")) {
        JournalControl("reload", request.User);
        const int findings = ReloadRules();
        if (findings == 0) {
            FormatText(answer, sizeof answer, "reloaded");
        } else {
            FormatText(answer, sizeof answer,
                       "refused: %d finding%s, the rules in force stay (tarvik-service --check lists them)", findings,
                       findings == 1 ? "" : "s");
        }
    } else {
        CommandLine line;
        if (request.TooLong) {
            line.Verdict = CommandVerdict::TooLong;
        } else {
            line = CheckCommandLine(request.Line, request.Length);
        }
        const char* refused = HandleCommand(line, request.User);
        if (refused == nullptr) {
            FormatText(answer, sizeof answer, "sent");
        } else if (refused == kTakenByRules) {
            FormatText(answer, sizeof answer, "taken by the operator's rules");
        } else {
            FormatText(answer, sizeof answer, "refused: %s", refused);
        }
    }
    ControlAnswer(request.Client, answer);
}

TARVIK_IDLE_PATH void ServeControl(uint32_t now) {
    if (!S.Config.Control || !ControlMayHaveRequest()) return;
    ControlRequest request;
    for (int handled = 0; handled < kControlRequestsPerCycle && ControlTakeRequest(&request); ++handled)
        AnswerRequest(request, now);
    ControlFlush();
}

}  // namespace

void ServiceConfigure(const ServiceConfig& config) {
    S = Service{};
    S.Config = config;
    JournalSettings journal;
    journal.Json = config.Json;
    journal.Systemd = config.UnderJournal;
    journal.Verbose = config.Verbose;
    JournalStart(journal);
    CommandInputReset();
    WebhooksReset();
    S.NotifyWatchdogUsec = ServiceNotifyWatchdogUsec();
    EnableEventConsumer(EventConsumer::Journal);
    MetricsStop();
    if (config.MetricsPath != nullptr) {
        MetricsStart(config.ServerName);
        SetNotificationDropCounter(WebhooksDroppedTotal);
    }
    S.NextWatchdogPing = GetTick();
    S.StartTick = GetTick();
}

TARVIK_IDLE_PATH bool ServiceCycle(int* exitCode) {
    const uint32_t now = GetTick();
    bool running = S.Started || Begin(now, exitCode);
    if (running) {
        const char* what = "";
        const ServiceRequest request = S.Stopping ? ServiceRequest::None : ServiceTakeRequest(&what);
        if (request == ServiceRequest::Stop && WebhooksBusy()) {
            S.Stopping = true;
            S.StopBy = now + kWebhookStopGraceMs;
            S.StopWhy = what;
        }
        if (S.Stopping) {
            JournalEvents();
            WebhooksCycle(now, WallNow());
            if (!WebhooksBusy() || static_cast<int32_t>(now - S.StopBy) >= 0) {
                WebhooksFinish(WallNow());
                FinishMetrics(now);
                Stop(S.StopWhy);
                *exitCode = kServiceExitStopped;
                running = false;
            }
        } else if (request == ServiceRequest::Stop) {
            FinishMetrics(now);
            Stop(what);
            *exitCode = kServiceExitStopped;
            running = false;
        } else {
            if (request == ServiceRequest::Reload) ReloadRules();
            if (request == ServiceRequest::Ignored) JournalIgnored(what);
            if (App.LinkStatus == LinkStatus::NotStarted && static_cast<int32_t>(now - S.NextBindTry) >= 0)
                OpenLink(now);
            WatchLink(now);
            WatchAnswers(now);
            ReadCommands();
            ServeControl(now);
            JournalEvents();
            if (WebhookCount() > 0) WebhooksCycle(now, WallNow());
            KeepMetrics(now);
            NotifySupervisor(now);
        }
    }
    if (!running) {
        WebhooksFinish(WallNow());
        JournalFinish(WallNow());
    } else if (JournalBufferedBytes() > 0) {
        JournalFlush(WallNow());
    }
    return running;
}
