// The service's metrics: the text Prometheus reads, its label values from
// outside made inert, and counters that only grow; then the service
// writing the file at start, every 15 s and when the link changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "core/app_state.h"
#include "core/events.h"
#include "frontends/service/metrics.h"
#include "frontends/service/service.h"
#include "frontends/service/webhooks.h"
#include "platform/clock.h"
#include "support/harness.h"
#include "support/service_fake.h"
#include "wire/packets.h"

namespace {

// An empty string means FormatMetrics returned 0, as it does when the text does not fit, and
// ExpectWellFormed fails on it. The buffer is static and each call overwrites it, so the text is
// copied out.
std::string Format(const LinkView& link = {}, const Drops& drops = {}) {
    static char buffer[kMetricsFileSize];
    const size_t length = FormatMetrics(buffer, sizeof buffer, link, drops);
    return std::string(buffer, length);
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The sample lines whose name is `name`.
std::vector<std::string> Samples(const std::string& text, const std::string& name) {
    // Matching at position 0 with the brace after the name leaves out HELP and TYPE lines, longer
    // names that begin the same, and names inside label values.
    std::vector<std::string> found;
    for (const std::string& line : LinesOf(text))
        if (line.rfind(name + "{", 0) == 0) found.push_back(line);
    return found;
}

// Every counter sample, its whole series (name and labels) to its value.
std::map<std::string, double> Counters(const std::string& text) {
    std::map<std::string, double> counters;
    for (const std::string& line : LinesOf(text)) {
        if (line.empty() || line[0] == '#') continue;
        // A label value may hold spaces but the number does not, so the last space divides them:
        // x_total{rule="a b"} 3 gives the series x_total{rule="a b"} and the value 3.
        const size_t space = line.rfind(' ');
        const std::string series = line.substr(0, space);
        // Gauges such as tarvik_players may fall, so they are left out of the comparison.
        if (series.find("_total{") == std::string::npos) continue;
        counters[series] = std::stod(line.substr(space + 1));
    }
    return counters;
}

// Each family once, its HELP and TYPE before its samples, and every line
// printable: no byte from outside ends a line or steers a terminal.
void ExpectWellFormed(const std::string& text) {
    // Guards back() below, which is undefined on an empty string. ASSERT returns from this helper
    // only; the test that called it goes on.
    ASSERT_FALSE(text.empty());
    // Checked on the text itself because getline drops line ends: LinesOf gives the same lines
    // with or without the last one.
    EXPECT_EQ(text.back(), '\n');
    std::map<std::string, int> typed;
    std::string current;
    for (const std::string& line : LinesOf(text)) {
        // Without the cast, a signed char makes UTF-8 bytes from 0x80 up negative, and they would
        // fail against 0x20.
        for (char c : line) EXPECT_TRUE(static_cast<uint8_t>(c) >= 0x20 && c != 0x7F) << line;
        if (line.rfind("# HELP ", 0) == 0) continue;
        if (line.rfind("# TYPE ", 0) == 0) {
            // The 7 is the length of "# TYPE ". In "# TYPE tarvik_up gauge" the next space is at
            // 16, so 9 characters are taken: tarvik_up.
            current = line.substr(7, line.find(' ', 7) - 7);
            // A family split over two places would need a second TYPE line and count 2 here.
            EXPECT_EQ(++typed[current], 1) << current;
            continue;
        }
        // A sample must belong to the family of the latest TYPE line and have server as its first
        // label. One that comes before any TYPE line fails too, since current is still empty then.
        EXPECT_EQ(line.rfind(current + "{server=\"", 0), 0u) << line;
        EXPECT_EQ(current.rfind("tarvik_", 0), 0u);
    }
}

class MetricsFormat : public ::testing::Test {
protected:
    void SetUp() override {
        ResetAppState();
        MetricsStart("main");
    }
    // A test may stop and start the metrics itself, provided it leaves one start for this stop to
    // end.
    void TearDown() override { MetricsStop(); }

    // Puts raw bytes straight into the state image, past any check made on a packet.
    static void SetTrack(const std::string& bytes) {
        // Clears what a longer code from an earlier case would leave behind the new one.
        std::memset(App.GameStateImage + kTrackOffset, 0, kTrackWidth);
        // A code of kTrackWidth bytes or more fills the field with no zero after it, so whoever
        // reads it has to stop at the width.
        std::memcpy(App.GameStateImage + kTrackOffset, bytes.data(), bytes.size() < kTrackWidth ? bytes.size() : kTrackWidth);
    }
};

}  // namespace

TEST_F(MetricsFormat, TrackCodesFromTheWireAreInertLabelValues) {
    // The text format escapes \ and " and knows no other escape: what would
    // end the line, the quotes or steer a terminal is written as \\xNN,
    // which Prometheus reads back as the text \xNN.
    struct Case {
        std::string Track;
        std::string Label;
    };
    // A quote gets one backslash and a control byte becomes two and xNN, but a lone backslash
    // becomes four. Prometheus reads those four back as two, so a backslash in the code cannot be
    // mistaken for the start of an \xNN.
    const Case cases[] = {
        {"KX1", R"(track="KX1")"},
        {"", R"(track="")"},
        {"A\"} 9\n", R"(track="A\"} 9\\x0A")"},
        {"A\\B", R"(track="A\\\\B")"},
        {"\x1b[2J", R"(track="\\x1B[2J")"},
        {"\r\x7f\x9b", "track=\"\\\\x0D\\\\x7F\xe2\x80\xba\""},  // Windows-1252 has a character at 9B
        {"KX\xe9", "track=\"KX\xc3\xa9\""},  // Windows-1252 é, as UTF-8
        {"# HELP", R"(track="# HELP")"},
    };
    for (const Case& c : cases) {
        SetTrack(c.Track);
        const std::string text = Format();
        ExpectWellFormed(text);
        const std::vector<std::string> info = Samples(text, "tarvik_track_info");
        ASSERT_EQ(info.size(), 1u) << c.Label;
        EXPECT_EQ(info[0], "tarvik_track_info{server=\"main\"," + c.Label + "} 1");
    }
}

TEST_F(MetricsFormat, TheServersNameAndTheRulesNamesAreInertToo) {
    // The server's name is given at the start, so the fixture's run as "main" has to end before
    // another name can be used.
    MetricsStop();
    // The last three bytes are U+202E, which reverses the direction of the text after it. Here
    // they are escaped byte by byte, while the high bytes of a track code are turned into UTF-8
    // characters.
    MetricsStart("race\"night\n\xe2\x80\xae");
    RecordRuleEvent(RuleKind::ChatCommand, "!re\"start\x1b", RuleOutcome::DryRun, "/restart");
    MetricsTakeEvents();
    const std::string text = Format();
    ExpectWellFormed(text);
    const std::vector<std::string> rules = Samples(text, "tarvik_rule_actions_total");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0], R"(tarvik_rule_actions_total{server="race\"night\\x0A\\xE2\\x80\\xAE",kind="chat_command",)"
                        R"(rule="!re\"start\\x1B",outcome="dry_run"} 1)");
}

TEST_F(MetricsFormat, CountersOnlyGrowAndCountEachThingOnce) {
    const std::map<std::string, double> before = Counters(Format());
    // The series is there with 0 before anything is refused; were it missing, at() would throw and
    // fail the test.
    EXPECT_EQ(before.at(R"(tarvik_packets_refused_total{server="main",tag="STA"})"), 0);

    const Bytes state = MakeState(3, 4, "KX1");
    ApplyDatagram(state.data(), state.size());
    // One byte short of a whole state, so it is refused under its own tag and not counted as a
    // report received.
    const Bytes shortState = MakePacket("STA", kStateSize - 1);
    ApplyDatagram(shortState.data(), shortState.size());
    // Begins with the letters of a known tag but must count as unknown: a comparison of three
    // bytes alone would bring STA to 2.
    const uint8_t noTag[] = {'S', 'T', 'A', 'X', 0};
    ApplyDatagram(noTag, sizeof noTag);
    for (int i = 0; i < 3; ++i) RecordRuleEvent(RuleKind::Welcome, "", RuleOutcome::Sent, "Welcome!");
    RecordRuleEvent(RuleKind::Welcome, "", RuleOutcome::Held, "Welcome!");
    // Past the series kept apart, rules are counted together.
    for (int i = 0; i < kMetricsRuleSeries; ++i)
        RecordRuleEvent(RuleKind::Schedule, ("every-" + std::to_string(i)).c_str(), RuleOutcome::Sent, "x");
    MetricsTakeEvents();

    const std::string text = Format();
    ExpectWellFormed(text);
    const std::map<std::string, double> after = Counters(text);
    // New series may appear, but none from before may vanish or go down.
    for (const auto& [series, value] : before) {
        ASSERT_TRUE(after.count(series)) << series;
        EXPECT_GE(after.at(series), value) << series;
    }
    EXPECT_EQ(after.at(R"(tarvik_reports_received_total{server="main"})"), 1);
    EXPECT_EQ(after.at(R"(tarvik_packets_refused_total{server="main",tag="STA"})"), 1);
    EXPECT_EQ(after.at(R"(tarvik_packets_refused_total{server="main",tag="unknown"})"), 1);
    EXPECT_EQ(after.at(R"(tarvik_rule_actions_total{server="main",kind="welcome",rule="",outcome="sent"})"), 3);
    EXPECT_EQ(after.at(R"(tarvik_rule_actions_total{server="main",kind="welcome",rule="",outcome="held"})"), 1);
    // The two welcome series, sent and held, already take two places. Of the kMetricsRuleSeries
    // schedule rules the last two therefore find none and are counted here.
    EXPECT_EQ(after.at(R"(tarvik_rule_actions_unlisted_total{server="main"})"), 2);
    EXPECT_EQ(Samples(text, "tarvik_players")[0], R"(tarvik_players{server="main"} 3)");
    EXPECT_EQ(Samples(text, "tarvik_connections")[0], R"(tarvik_connections{server="main"} 4)");
}

TEST_F(MetricsFormat, RuleCountsSetAgainAfterAFreshStartCountOnFromThem) {
    RecordRuleEvent(RuleKind::Schedule, "every-1", RuleOutcome::Sent, "x");
    RecordRuleEvent(RuleKind::Schedule, "every-1", RuleOutcome::Sent, "x");
    RecordRuleEvent(RuleKind::Welcome, "", RuleOutcome::Held, "Welcome!");
    MetricsTakeEvents();
    // Read before the stop, because a fresh start begins with no rule series at all, not even at
    // 0.
    const RuleCounts counts = MetricsRuleCounts();
    const std::string before = Format();

    MetricsStop();
    MetricsStart("main");
    EXPECT_TRUE(Samples(Format(), "tarvik_rule_actions_total").empty());
    MetricsSetRuleCounts(counts);
    // Comparing the whole text also shows that the series come back in the same order.
    EXPECT_EQ(Format(), before);
    // The same kind, rule and outcome must find the series set again: 2 and 1 make 3, where a new
    // series would say 1.
    RecordRuleEvent(RuleKind::Schedule, "every-1", RuleOutcome::Sent, "x");
    MetricsTakeEvents();
    const std::map<std::string, double> after = Counters(Format());
    EXPECT_EQ(after.at(R"(tarvik_rule_actions_total{server="main",kind="schedule",rule="every-1",outcome="sent"})"), 3);
    EXPECT_EQ(after.at(R"(tarvik_rule_actions_total{server="main",kind="welcome",rule="",outcome="held"})"), 1);
}

TEST_F(MetricsFormat, TheLinkAndTheDropsAsGiven) {
    LinkView link;
    link.Up = true;
    link.LoggedIn = true;
    link.SinceAnswerSeconds = 42;
    Drops drops;
    drops.Journal = 7;
    // Above 4294967295, so a count cut to 32 bits would show.
    drops.Notifications = 5000000000ull;
    // Compared as text below, since a double cannot hold this value and would round it up by one.
    drops.Events = UINT64_MAX;
    const std::string text = Format(link, drops);
    EXPECT_EQ(Samples(text, "tarvik_up")[0], R"(tarvik_up{server="main"} 1)");
    EXPECT_EQ(Samples(text, "tarvik_logged_in")[0], R"(tarvik_logged_in{server="main"} 1)");
    EXPECT_EQ(Samples(text, "tarvik_last_answer_age_seconds")[0], R"(tarvik_last_answer_age_seconds{server="main"} 42)");
    EXPECT_EQ(Samples(text, "tarvik_journal_dropped_lines_total")[0],
              R"(tarvik_journal_dropped_lines_total{server="main"} 7)");
    EXPECT_EQ(Samples(text, "tarvik_notifications_dropped_total")[0],
              R"(tarvik_notifications_dropped_total{server="main"} 5000000000)");
    EXPECT_EQ(Samples(text, "tarvik_metrics_events_lost_total")[0],
              R"(tarvik_metrics_events_lost_total{server="main"} 18446744073709551615)");
}

TEST_F(MetricsFormat, AFileThatDoesNotFitIsNotWrittenAtAll) {
    char small[512];
    // The result is 0 and not the length of a shortened text, so a caller can tell that there is
    // nothing to write.
    EXPECT_EQ(FormatMetrics(small, sizeof small, LinkView{}, Drops{}), 0u);
    // The longest file: every series of rules with the longest names.
    const std::string longest(kEventNameWidth - 1, '\x1b');
    // Each \x1b is written as five characters, more than a quote, a backslash or a Windows-1252
    // character takes. The number stands in front so that names cut to their width still differ,
    // and the kinds run from 1 to 8 and round again.
    for (int i = 0; i < kMetricsRuleSeries; ++i) {
        RecordRuleEvent(static_cast<RuleKind>(1 + i % 8), (std::to_string(i) + longest).c_str(), RuleOutcome::Refused,
                        "x");
        // Taken after i = 31, 63 and so on, so that no more than 32 events from this loop wait at
        // once.
        if (i % 32 == 31) MetricsTakeEvents();
    }
    MetricsTakeEvents();
    SetTrack(std::string(kTrackWidth, '\x1b'));
    // If kMetricsFileSize were too small for this, the text would be empty and the next check
    // would fail.
    const std::string text = Format();
    ExpectWellFormed(text);
    EXPECT_EQ(Samples(text, "tarvik_rule_actions_total").size(), static_cast<size_t>(kMetricsRuleSeries));
}

namespace {

// Runs the service's own cycles against a fake system and a scripted peer. Times are milliseconds
// after Start.
class ServiceMetrics : public LoopTest {
protected:
    static constexpr int64_t kWallStart = 1797343200000;
    static constexpr const char* kFile = "/var/lib/prometheus/node-exporter/tarvik-main.prom";

    void SetUp() override {
        LoopTest::SetUp();
        FakeServiceReset(kWallStart, Start);
        FakeNotifySetWatchdogUsec(0);
        WriteRules("Welcome!", "Not yet.", 20, "Not allowed here.", {"KX1", "MR2"});
    }

    struct Written {
        uint32_t Ms;
        std::string Text;
    };

    // The service until `ms`, each file it writes kept with the time of
    // the cycle that wrote it.
    std::vector<Written> RunService(uint32_t ms, ServiceConfig config) {
        NetClose(TakeListenPort());
        // Path and name are set here whatever the caller's config holds, because the expected
        // lines and journal entries rely on both.
        config.MetricsPath = kFile;
        config.ServerName = "main";
        ServiceConfigure(config);
        std::vector<Written> writes;
        // A write shows as a difference between the fake's count and the files kept so far, which
        // works for at most one write in a cycle. The lambda refers to the local vector, so it
        // must not run after Run returns.
        Repeat(0, [this, &writes] {
            const bool going = FakeServiceCycleFromPump();
            if (FakeServiceFileWrites() != static_cast<int>(writes.size()))
                writes.push_back({GetTick() - Start, FakeServiceFile()});
            // Returned only after the file was looked at, so the one written in the service's last
            // cycle is kept as well.
            return going;
        });
        Run(ms);
        return writes;
    }

    static std::string Journal() { return FakeServiceOutput(); }
};

// Gives "0" or "1", what follows the name and labels. A text without the sample makes at(0) throw,
// which fails the test.
std::string LoggedIn(const std::string& text) {
    return Samples(text, "tarvik_logged_in").at(0).substr(std::strlen("tarvik_logged_in{server=\"main\"} "));
}

}  // namespace

TEST_F(ServiceMetrics, WrittenAtStartEveryFifteenSecondsAndWhenTheLinkChanges) {
    PeerSend(300, MakeState(3, 4, "KX1"));
    // Silent from then on: asked at 10.4 s, announced to again at 20.4 s;
    // the answer at 25 s.
    PeerSend(25000, MakeState(2, 4, "KX1"));
    ServiceConfig config;
    // Counted from the answer handled at 0.4 s, one period of silence ends at 10.4 s and the
    // second at 20.4 s.
    config.WatchdogSeconds = 10;
    const std::vector<Written> writes = RunService(41000, config);

    // Each write starts the 15 s anew: after 15.4 s the next would be due at 30.4 s, but the
    // writes at 20.4 s and 25.1 s move it to 40.1 s.
    std::vector<uint32_t> times;
    std::vector<std::string> loggedIn;
    for (const Written& write : writes) {
        times.push_back(write.Ms);
        loggedIn.push_back(LoggedIn(write.Text));
        ExpectWellFormed(write.Text);
    }
    // At the start (announced), the answer, 15 s later, the silence (not
    // the routine question before it), the answer again, 15 s later.
    EXPECT_EQ(times, (std::vector<uint32_t>{100, 400, 15400, 20400, 25100, 40100}));
    EXPECT_EQ(loggedIn, (std::vector<std::string>{"0", "1", "1", "0", "1", "1"}));
    EXPECT_EQ(Samples(writes.back().Text, "tarvik_players")[0], R"(tarvik_players{server="main"} 2)");
    EXPECT_EQ(Samples(writes.back().Text, "tarvik_reports_received_total")[0],
              R"(tarvik_reports_received_total{server="main"} 2)");
    // Nothing about the metrics in the journal while they are written.
    EXPECT_EQ(Journal().find("metrics"), std::string::npos) << Journal();
}

TEST_F(ServiceMetrics, AFailedWriteIsJournaledOnceAndSoIsTheFirstAfterIt) {
    FakeServiceFileFailing("Read-only file system");
    // Falls between two tries, at 30.4 s and 45.4 s: the end of the fault does not bring the next
    // try forward.
    Check(31000, [] { FakeServiceFileFailing(nullptr); });
    PeerSend(300, MakeState(3, 4, "KX1"));
    const std::vector<Written> writes = RunService(50000, ServiceConfig{});
    // Tried every 15 s: the first that works is at 45.4 s.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].Ms, 45400u);
    const std::string journal = Journal();
    const std::string failed = std::string("metrics failed file=\"") + kFile + "\" error=\"Read-only file system\"";
    // The first and last place are equal when the line is there once, but also when it is missing;
    // the next check rules that out.
    EXPECT_EQ(journal.find(failed), journal.rfind(failed)) << journal;
    EXPECT_NE(journal.find(failed), std::string::npos) << journal;
    const std::string again = std::string("metrics written file=\"") + kFile + "\"";
    EXPECT_NE(journal.find(again), std::string::npos);
    EXPECT_EQ(journal.find(again), journal.rfind(again));
}

TEST_F(ServiceMetrics, AServiceThatStopsLeavesAFileThatSaysSo) {
    // Logged in before the stop, so the 0 at the end is a change and not the value from the start.
    PeerSend(300, MakeState(3, 4, "KX1"));
    Check(2000, [] { FakeServiceRequest(ServiceRequest::Stop, "SIGTERM"); });
    const std::vector<Written> writes = RunService(5000, ServiceConfig{});
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(Samples(writes.back().Text, "tarvik_up")[0], R"(tarvik_up{server="main"} 0)");
    EXPECT_EQ(LoggedIn(writes.back().Text), "0");
}

TEST_F(ServiceMetrics, AServiceThatWaitsForItsWebhooksLeavesAFileThatSaysSoToo) {
    // The login is news; nothing listens at the port, so it is never
    // posted in time, and the stop waits for its grace.
    WriteFile("hook.url", "http://127.0.0.1:9/hook\n");
    std::filesystem::permissions("hook.url", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    WriteFile("Notify.toml",
              "[[webhook]]\nname = \"team\"\nurl_file = \"hook.url\"\nformat = \"json\"\nevents = [\"login\"]\n");
    PeerSend(300, MakeState(3, 4, "KX1"));
    Check(2000, [] { FakeServiceRequest(ServiceRequest::Stop, "SIGTERM"); });
    const std::vector<Written> writes = RunService(6000, ServiceConfig{});
    ASSERT_FALSE(writes.empty());
    // The last file comes after the wait for the webhooks, not when the stop is asked for. The run
    // has to be longer than 2 s and the grace together.
    EXPECT_GE(writes.back().Ms, 2000 + kWebhookStopGraceMs);
    EXPECT_EQ(Samples(writes.back().Text, "tarvik_up")[0], R"(tarvik_up{server="main"} 0)");
    EXPECT_EQ(LoggedIn(writes.back().Text), "0");
}
