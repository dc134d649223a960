// Lines on the service's standard input, through its command reader and on
// into what is sent and journaled. The first byte chooses the journal
// (bit 0 JSON, bit 5 systemd's stream), whether the input opens with more
// characters than the reader's buffer holds (bits 1-3 all set: long lines
// without long, slow inputs), whether the input ends (bit 4 clear),
// whether a line end follows it (bit 6) and whether standard output stalls
// for the first half of the cycles (bit 7), after taking a few hundred
// bytes: bits 1-2 say how, as a full pipe, a full disk (a file: a write
// cut by the error can be taken back), a pipe failing with an error that
// clears, or gone for good. One stalled input in eight finds the journal's
// buffer nearly full of earlier lines, one of them too long for a line.
// The rest is standard input. In the end the service is stopped. One input
// in eight of those whose output does not stall also runs the service's
// course, from a start-up in a folder of the fuzzer's own (see below).
//
// Checked: exactly the lines CheckCommandLine passes are sent, in order,
// as well-formed "MST" packets (nothing longer than the wire takes); every
// other packet is the greeting (in the course, the watchdog's questions
// and logins too); the journal's lines are whole, hold no
// control byte, and a JSON journal has one object a line; once the input
// has ended, the journal says so last (unless lines were dropped, when
// the count of them may come after). Standard error says each change of
// the output's health once, and nothing for a full pipe; once the output
// takes lines again, the lines dropped are said in the journal, all of
// them; the stop is the journal's last line, or, when the output is gone,
// standard error says how many lines were never written. In the course:
// a start-up that cannot run stops at once with its reason, one line on
// standard error naming the file that could not be read; one that runs
// takes a reload's files exactly when they have no findings, says the
// signal it ignores and a metrics file it cannot write, and writes again
// at once when the link's phase changes, every file well-formed, the last
// one, after a stop that waited for the webhook's grace and no longer,
// saying the link is down; systemd hears the start first, the watchdog's
// pings, and the stop last.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "frontends/service/commands.h"
#include "frontends/service/service.h"
#include "frontends/service/journal.h"
#include "frontends/service/watchdog.h"
#include "frontends/service/webhooks.h"
#include "frontends/service/webhook_settings.h"
#include "app/dispatch.h"
#include "core/operator_rules.h"
#include "fuzz_checks.h"
#include "fuzz_sample.h"
#include "output_checks.h"
#include "own_folder.h"
#include "platform/clock.h"
#include "settings/operator_rules_file.h"
#include "settings/settings.h"
#include "support/clock_virtual.h"
#include "support/service_fake.h"
#include "wire/address.h"
#include "support/ui_headless.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

constexpr int64_t kWallStart = 1797343200000;

// The input as the service reads it, and the next line not yet matched
// with what was sent.
std::string Stream;
size_t NextLine = 0;

// The next line CheckCommandLine passes, if any; false when the stream
// has no such line left. Lines that cannot fit the reader's buffer are
// never sent whatever they hold (far more than 63 characters).
bool NextSendable(CommandLine* sendable) {
    while (NextLine < Stream.size()) {
        const size_t start = NextLine;
        const size_t end = Stream.find('\n', start);
        const size_t stop = end == std::string::npos ? Stream.size() : end;
        NextLine = stop + 1;
        if (stop - start >= kCommandInputSize) continue;
        const CommandLine line = CheckCommandLine(Stream.data() + start, stop - start);
        if (line.Verdict == CommandVerdict::Send) {
            *sendable = line;
            return true;
        }
    }
    return false;
}

// The stream's lines, the last one unended too. Untraced: up to 1,200
// comparisons an input that guide nothing.
FUZZ_UNTRACED size_t LinesIn(const std::string& stream) {
    size_t lines = 1;
    for (char c : stream) lines += c == '\n';
    return lines;
}

// By byte: memcmp's wrapper costs more than the four bytes.
FUZZ_UNTRACED bool IsTag(const CapturedSend& send, const char* tag) {
    for (int i = 0; i < 4; ++i)
        if (send.Bytes[i] != static_cast<uint8_t>(tag[i])) return false;
    return true;
}

// `course`: the watchdog's questions and logins come too.
FUZZ_UNTRACED void CheckCycleSends(bool first, bool course) {
    CheckSentPackets();
    for (int i = 0; i < CapturedCount(); ++i) {
        const CapturedSend& send = Captured(i);
        if (first && i < 2) {
            FUZZ_CHECK(IsTag(send, i == 0 ? "HLO" : "SST"));
            continue;
        }
        if (course && (IsTag(send, "HLO") || IsTag(send, "SST"))) continue;
        FUZZ_CHECK(IsTag(send, "MST"));
        CommandLine expected;
        FUZZ_CHECK(NextSendable(&expected));
        FUZZ_CHECK(TextIs(send.Bytes + 4, kOutgoingTextWidth, expected.Text));
    }
}

// Whether any of the eight bytes of `word` is below 0x20 (a line's end
// too), DEL, or 0xC2, which opens a C1 control in UTF-8.
FUZZ_UNTRACED bool MaySuspect(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHighs = 0x8080808080808080u;
    const auto hasZero = [](uint64_t w) { return ((w - kOnes) & ~w & kHighs) != 0; };
    return ((word - 0x20 * kOnes) & ~word & kHighs) != 0 || hasZero(word ^ (0x7F * kOnes)) ||
           hasZero(word ^ (0xC2 * kOnes));
}

FUZZ_UNTRACED void CheckBytes(const uint8_t* bytes, size_t from, size_t to, size_t size) {
    for (size_t i = from; i < to; ++i) {
        const uint8_t c = bytes[i];
        if (c == '\n') continue;
        FUZZ_CHECK(c >= 0x20 && c != 0x7F);
        // C1 controls, as UTF-8
        FUZZ_CHECK(!(c == 0xC2 && i + 1 < size && bytes[i + 1] != '\n' && bytes[i + 1] < 0xA0));
    }
}

FUZZ_UNTRACED void CheckJournal(bool json, bool ended) {
    const std::string_view output = FakeServiceOutputView();
    FUZZ_CHECK(output.empty() || output.back() == '\n');
    // Eight bytes at a time, and only words that may hold a byte a line
    // must not have looked at closer: the output of a stalled input is up
    // to the journal's 64 KB buffer and more.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(output.data());
    const size_t size = output.size();
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, bytes + i, 8);
        if (MaySuspect(word)) CheckBytes(bytes, i, i + 8, size);
    }
    CheckBytes(bytes, i, size, size);
    size_t start = 0;
    size_t lastStart = 0;
    while (start < output.size()) {
        const size_t end = output.find('\n', start);
        FUZZ_CHECK(end != std::string::npos);
        if (json) {
            size_t open = start;
            while (open < end && output[open] != '{') ++open;
            FUZZ_CHECK(open < end && output[end - 1] == '}');
        }
        lastStart = start;
        start = end + 1;
    }
    if (ended) {
        const std::string_view last = output.substr(lastStart);
        FUZZ_CHECK(last.find("command") != std::string::npos && last.find("closed") != std::string::npos);
    }
}

// How standard output stalls.
enum class Stall { None, FullPipe, FullDisk, FailingPipe, Gone };

Stall StallOf(uint8_t flags) {
    if ((flags & 128) == 0) return Stall::None;
    constexpr Stall kinds[] = {Stall::FullPipe, Stall::FullDisk, Stall::FailingPipe, Stall::Gone};
    return kinds[(flags >> 1) & 3];
}

void StartStall(Stall stall, size_t size) {
    if (stall == Stall::None) return;
    if (stall == Stall::Gone) {
        FakeServiceOutputGone();
        return;
    }
    // Some bytes are taken before it stalls, so that a line is cut.
    FakeServiceOutputRoom(static_cast<long>(size * 131 % 509));
    if (stall == Stall::FullDisk) {
        FakeServiceOutputIsFile(true);
        FakeServiceOutputFailing("No space left on device");
    } else if (stall == Stall::FailingPipe) {
        FakeServiceOutputFailing("Input/output error");
    }
}

// Lines journaled before the input's, which the output has not taken:
// one line cut at the journal's width (its text alone as long, and
// longer escaped), then long lines up to nearly the buffer's size.
void FillBacklog() {
    static char hostile[kJournalLineWidth];
    static char word[3001];
    if (word[0] == '\0') {
        for (size_t i = 0; i + 1 < sizeof hostile; ++i) hostile[i] = static_cast<char>(i % 2 == 0 ? 0x1B : 0x9B);
        std::memset(word, 'w', sizeof word - 1);
    }
    const int64_t wall = ServiceWallClockMs();
    JournalBegin("chat", JournalPriority::Info, wall);
    JournalWireText("text", hostile);
    JournalEnd();
    while (JournalBufferedBytes() < kJournalBufferSize - 2 * sizeof word) {
        JournalBegin("status", JournalPriority::Info, wall);
        JournalWord("what", word);
        JournalEnd();
    }
}

// Whether text[at..] opens with `what`; by byte, as memcmp's wrapper
// costs more than the few bytes compared, once a journal line.
FUZZ_UNTRACED bool OpensWith(std::string_view text, size_t at, std::string_view what) {
    if (at > text.size() || text.size() - at < what.size()) return false;
    for (size_t i = 0; i < what.size(); ++i)
        if (text[at + i] != what[i]) return false;
    return true;
}

// The sum of the journal's counts of lines dropped: its own status lines
// that open with the count (a received text may say "dropped=" too).
FUZZ_UNTRACED uint64_t DroppedSaid(std::string_view output, bool json, bool systemd) {
    const std::string_view opening = json ? "\"event\":\"status\",\"dropped\":" : "status dropped=";
    constexpr std::string_view kEvent = "\"event\":";
    uint64_t said = 0;
    for (size_t start = 0; start < output.size();) {
        const size_t end = output.find('\n', start);
        const std::string_view line(output.data() + start, end - start);
        start = end + 1;
        size_t at = systemd ? 3 : 0;  // "<4>"
        if (json) {
            while (at < line.size() && !OpensWith(line, at, kEvent)) ++at;
        } else if (!systemd) {
            at = 25;  // the time and a blank
        }
        if (!OpensWith(line, at, opening)) continue;
        uint64_t count = 0;
        for (size_t i = at + opening.size(); i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
            count = count * 10 + static_cast<uint64_t>(line[i] - '0');
        said += count;
    }
    return said;
}

FUZZ_UNTRACED size_t Count(std::string_view text, std::string_view what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// What standard error says of the output's health, and the drops.
void CheckStall(Stall stall, bool json, bool systemd) {
    const std::string_view errors = FakeServiceErrorsView();
    const std::string_view output = FakeServiceOutputView();
    const size_t failing = Count(errors, "the journal cannot be written: ");
    const size_t again = Count(errors, "the journal is written again");
    const size_t gone = Count(errors, "the journal cannot be written any more");
    if (stall == Stall::Gone) {
        FUZZ_CHECK(output.empty() && gone == 1 && failing == 0 && again == 0);
        return;
    }
    FUZZ_CHECK(gone == 0);
    if (stall == Stall::FullDisk || stall == Stall::FailingPipe) {
        // Each stall said once, with its reason, and its end once.
        FUZZ_CHECK(failing == again && failing <= 1);
        if (failing == 1)
            FUZZ_CHECK(errors.find(stall == Stall::FullDisk ? "No space left on device" : "Input/output error") !=
                       std::string::npos);
    } else {
        FUZZ_CHECK(errors.empty());
    }
    // The output takes lines again: every line dropped is said.
    FUZZ_CHECK(JournalDroppedLines() == 0);
    FUZZ_CHECK(DroppedSaid(output, json, systemd) == JournalDroppedTotal());
}

// The journal's last line, which must be whole.
std::string_view LastLine(std::string_view output) {
    FUZZ_CHECK(!output.empty() && output.back() == '\n');
    const size_t last = output.rfind('\n', output.size() - 2);
    return output.substr(last == std::string_view::npos ? 0 : last + 1);
}

// The stop, journaled last; or, when nothing can be written, the lines
// that never were counted on standard error.
void CheckStop(Stall stall) {
    FakeServiceClearOutput();
    FakeServiceRequest(ServiceRequest::Stop, "SIGTERM");
    int code = -1;
    FUZZ_CHECK(!ServiceCycle(&code) && code == kServiceExitStopped);
    const std::string_view errors = FakeServiceErrorsView();
    const bool neverWritten = errors.find("never written") != std::string::npos;
    if (stall == Stall::Gone) {
        FUZZ_CHECK(neverWritten && FakeServiceOutputView().empty());
        return;
    }
    FUZZ_CHECK(!neverWritten);
    const std::string_view line = LastLine(FakeServiceOutputView());
    FUZZ_CHECK(line.find("stop") != std::string_view::npos && line.find("SIGTERM") != std::string_view::npos);
}

// --- The service's course ---------------------------------------------------
//
// Some of the inputs whose output does not stall run the service from a
// start-up in a folder of the fuzzer's own, chosen by the input's hash
// (fuzz_sample.h): one in eight, and of those six in thirty-two, by the
// next five bits, which also say how its files stand. Two of the six run
// the service for minutes of virtual time, about a millisecond of work
// under the sanitizers where a short input takes a tenth of one: so rare,
// they cost the fuzzer a few hundredths of its speed. Its course holds
// nothing of the input's but the lines before it. Running and NotifyLate: it runs with --metrics, under systemd's
// watchdog and with a webhook (from the start; or with a finding in
// Notify.toml until the reload takes it), and once the input's lines are
// done a simulator stand-in on loopback answers the login and then falls
// silent, SIGUSR1 is ignored, SIGHUP reloads the files (a Setup.txt and
// Rules.toml that are taken and a Notify.toml that is refused; or a
// Setup.txt that is refused), the metrics file cannot be written for a
// while, and SIGTERM stops the service while the webhook has news
// waiting. The others: the start-up cannot run, for orvane_cfg.txt
// (without a usable port, or missing) or for a rules file that is a
// folder.
enum class Course { None, Running, NotifyLate, Portless, NoLinkFile, SetupFolder, RulesFolder };

Course CourseOf(uint32_t hash, bool stalls) {
    if (stalls || (hash & 7) != 0) return Course::None;
    constexpr Course kinds[] = {Course::Running,    Course::NotifyLate,  Course::Portless,
                                Course::NoLinkFile, Course::SetupFolder, Course::RulesFolder};
    const uint32_t kind = (hash >> 3) & 31;
    return kind < 6 ? kinds[kind] : Course::None;
}

bool Runs(Course course) {
    return course == Course::Running || course == Course::NotifyLate;
}

constexpr char kHookUrlFile[] = "hook.url";
constexpr char kHookUrl[] = "http://127.0.0.1:9/hook\n";
constexpr char kMetricsPath[] = "tarvik.prom";
constexpr char kLinkFile[] = "Listen port\n29999\nSend port\n29998\nHost address\n127.0.0.1\nAdmin password\ns3cret\n";
constexpr char kPortless[] = "Listen port\nnone\nSend port\n29998\nHost address\n127.0.0.1\nAdmin password\ns3cret\n";
// As the input's rules in memory, KX1 and MR2, with another second track:
// the same count, a list changed.
constexpr char kSetupTwoTracks[] =
    "Welcome message\n\nReply to a vote started too soon\nWait\nEarly vote window (seconds)\n0\n"
    "Not here\nNumber of allowed tracks\n2\nAllowed tracks\nKX1\nRV1\n";
constexpr char kSetupRefused[] = "Welcome message\n\nReply\nWait\nEarly vote window (seconds)\nsoon\n";
constexpr char kRulesFilter[] =
    "[[filter]]\nname = \"language\"\nwords = [\"darn\"]\nwarning = \"{name}, mind your language\"\n"
    "max = 3\nwindow = \"10m\"\naction = \"/kick {name}\"\n";
constexpr char kNotifyTaken[] =
    "[[webhook]]\nname = \"team\"\nurl_file = \"hook.url\"\nformat = \"json\"\n"
    "events = [\"link\", \"login\", \"reload\"]\n";
constexpr char kNotifyRefused[] = "[[webhook]]\nname = \"team\"\nurl_file = \"hook.url\"\nformat = \"teams\"\n";

// Each case's files, in a folder of its own inside the fuzzer's, made at
// the first input that reads them; the files the SIGHUP finds are those
// of a second folder, where the service is moved before it: entering a
// folder costs one call, writing the files anew a dozen.
struct CaseFolder {
    const char* Name;
    const char* Files[4][2];  // name and text
    const char* Inside;       // a folder where a file should be, or null
};
constexpr CaseFolder kCaseFolders[] = {
    {"running", {{kHookUrlFile, kHookUrl}, {kNotifyFile, kNotifyTaken}}, nullptr},
    {"running.reload",
     {{kHookUrlFile, kHookUrl}, {kRaceRulesFile, kSetupTwoTracks}, {kOperatorRulesFile, kRulesFilter},
      {kNotifyFile, kNotifyRefused}},
     nullptr},
    {"late", {{kHookUrlFile, kHookUrl}, {kNotifyFile, kNotifyRefused}}, nullptr},
    {"late.reload", {{kHookUrlFile, kHookUrl}, {kRaceRulesFile, kSetupRefused}, {kNotifyFile, kNotifyTaken}}, nullptr},
    {"portless", {{kLinkSettingsFile, kPortless}}, nullptr},
    {"no_link", {}, nullptr},
    {"setup_folder", {{kLinkSettingsFile, kLinkFile}}, kRaceRulesFile},
    {"rules_folder", {{kLinkSettingsFile, kLinkFile}, {kRaceRulesFile, kSetupTwoTracks}}, kOperatorRulesFile},
};

// The folder of the course's start, or of its reload.
const char* CaseFolderOf(Course course, bool reload) {
    constexpr const char* kStart[] = {"", "running", "late", "portless", "no_link", "setup_folder", "rules_folder"};
    if (!reload) return kStart[static_cast<int>(course)];
    return course == Course::Running ? "running.reload" : "late.reload";
}

void EnterCaseFolder(const char* name) {
    const OwnFolder& own = OwnFolderOf("fuzz_commands");
    static bool made = false;
    if (!made) {
        made = true;
        for (const CaseFolder& folder : kCaseFolders) {
            EnterOwnFolder(own);
            FUZZ_CHECK(mkdir(folder.Name, 0700) == 0);
            EnterOwnFolder(own, folder.Name);
            for (const auto& file : folder.Files)
                if (file[0] != nullptr) WriteOwnFile(file[0], file[1]);
            if (folder.Inside != nullptr) FUZZ_CHECK(mkdir(folder.Inside, 0700) == 0);
        }
    }
    EnterOwnFolder(own, name);
}

// The settings read as the program's start-up reads them.
void StartUp() {
    const LinkLoad link = LoadLinkSettings();
    if (!link.Usable) FailWithStatus(link.Status);
    LoadRaceRules();
    LoadOperatorRules();
}

FUZZ_UNTRACED size_t LineOf(std::string_view output, size_t from, std::string_view a, std::string_view b) {
    for (size_t start = from; start < output.size();) {
        const size_t end = output.find('\n', start);
        const std::string_view line = output.substr(start, end - start);
        if (line.find(a) != std::string_view::npos && line.find(b) != std::string_view::npos) return start;
        start = end + 1;
    }
    return std::string_view::npos;
}

// A start-up that cannot run: nothing sent, one line on standard error
// naming the file, and the journal's last line its stop.
void CheckCannotRun(Course course) {
    ClearCaptured();
    int code = -1;
    FUZZ_CHECK(!ServiceCycle(&code) && code == kServiceExitCannotRun);
    FUZZ_CHECK(CapturedCount() == 0);
    const std::string_view errors = FakeServiceErrorsView();
    FUZZ_CHECK(errors.starts_with("tarvik-service: ") && errors.find('\n') == errors.size() - 1);
    for (char c : errors.substr(0, errors.size() - 1)) FUZZ_CHECK(static_cast<uint8_t>(c) >= 0x20 && c != 0x7F);
    // The file that could not be read is named; one read that holds no
    // port is the reader's words alone.
    const char* file = course == Course::RulesFolder   ? kOperatorRulesFile
                       : course == Course::SetupFolder ? kRaceRulesFile
                                                       : kLinkSettingsFile;
    if (course != Course::Portless) FUZZ_CHECK(errors.find(file) != std::string::npos);
    const std::string_view stop = LastLine(FakeServiceOutputView());
    FUZZ_CHECK(stop.find("stop") != std::string_view::npos &&
               (stop.find("code=2") != std::string_view::npos || stop.find("\"code\":2") != std::string_view::npos));
}

// The value of the series `name` in a metrics file, or -1.
FUZZ_UNTRACED int SeriesValue(std::string_view file, std::string_view name) {
    for (size_t start = 0; start < file.size();) {
        const size_t end = file.find('\n', start);
        const std::string_view line = file.substr(start, end - start);
        start = end + 1;
        if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != '{') continue;
        const size_t blank = line.rfind(' ');
        return line.substr(blank + 1) == "1" ? 1 : line.substr(blank + 1) == "0" ? 0 : -1;
    }
    return -1;
}

// A cycle `advanceMs` after the last; each metrics file it writes checked.
void CourseCycle(uint32_t advanceMs) {
    VirtualClockAdvance(advanceMs);
    ClearCaptured();
    const int writes = FakeServiceFileWrites();
    int code = 0;
    FUZZ_CHECK(ServiceCycle(&code));
    CheckCycleSends(false, true);
    if (FakeServiceFileWrites() != writes) CheckMetricsText(FakeServiceFileView());
}

// The simulator stand-in on loopback: a state report of a listed track,
// a round trip after the cycle that asked.
void Answer() {
    static uint8_t report[kStateSize];
    static bool built = false;
    if (!built) {
        StateReport state;
        state.NumPlayers = 1;
        CopyText(state.Track, "KX1");
        BuildStateReport(report, state);
        built = true;
    }
    VirtualClockAdvance(20);
    QueueArriving(report, sizeof report, AddressOf(127, 0, 0, 1));
    PollLink();
    FUZZ_CHECK(ArrivingLeft() == 0);
}

bool Sent(const char* tag) {
    for (int i = 0; i < CapturedCount(); ++i)
        if (IsTag(Captured(i), tag)) return true;
    return false;
}

// What the service does of its own once the input's lines are done; then
// it is stopped.
void RunCourse(Course course) {
    const uint32_t periodMs = kDefaultWatchdogSeconds * 1000;
    Answer();
    CourseCycle(100);
    FUZZ_CHECK(SeriesValue(FakeServiceFileView(), "tarvik_logged_in") == 1);

    FakeServiceRequest(ServiceRequest::Ignored, "SIGUSR1");
    CourseCycle(100);
    FUZZ_CHECK(LineOf(FakeServiceOutputView(), 0, "ignored", "SIGUSR1") != std::string_view::npos);

    EnterCaseFolder(CaseFolderOf(course, true));
    FakeServiceRequest(ServiceRequest::Reload, "SIGHUP");
    CourseCycle(100);
    const bool taken = course == Course::Running;
    FUZZ_CHECK(std::strcmp(App.RaceRules.AllowedTracks[1], taken ? "RV1" : "MR2") == 0);
    FUZZ_CHECK(App.OperatorRules.FilterCount == (taken ? 1 : 0));
    FUZZ_CHECK(WebhookCount() == 1);

    // Silent for the watchdog's period: asked, and the answer routine.
    CourseCycle(periodMs);
    FUZZ_CHECK(Sent("SST"));
    Answer();
    CourseCycle(100);

    // The metrics file cannot be written for a while: said when it
    // fails, and when it is written again.
    FakeServiceFileFailing("No space left on device");
    const int writes = FakeServiceFileWrites();
    CourseCycle(kMetricsPeriodMs);
    FakeServiceFileFailing(nullptr);
    const size_t failed = LineOf(FakeServiceOutputView(), 0, "metrics", "No space left on device");
    FUZZ_CHECK(failed != std::string_view::npos && FakeServiceFileWrites() == writes);

    // Silent again: asked, then announced again, then unanswered past the
    // answer timeout, then answered.
    CourseCycle(periodMs);
    FUZZ_CHECK(Sent("SST"));
    CourseCycle(kWatchdogAskWaitMs);
    FUZZ_CHECK(Sent("HLO"));
    FUZZ_CHECK(SeriesValue(FakeServiceFileView(), "tarvik_logged_in") == 0);
    FUZZ_CHECK(LineOf(FakeServiceOutputView(), failed, "metrics", "written") != std::string_view::npos);
    CourseCycle(kDefaultAnswerTimeoutSeconds * 1000);
    Answer();
    CourseCycle(100);
    FUZZ_CHECK(SeriesValue(FakeServiceFileView(), "tarvik_logged_in") == 1);

    // Stopped while the webhook has news it cannot post (the fuzzers have
    // no HTTPS client): given its grace, no more.
    FUZZ_CHECK(WebhooksBusy());
    FakeServiceRequest(ServiceRequest::Stop, "SIGTERM");
    int code = -1;
    uint32_t waited = 0;
    for (; ServiceCycle(&code); waited += 500) {
        FUZZ_CHECK(waited <= kWebhookStopGraceMs);
        VirtualClockAdvance(500);
    }
    FUZZ_CHECK(code == kServiceExitStopped && waited > 0);
    const std::string_view stop = LastLine(FakeServiceOutputView());
    FUZZ_CHECK(stop.find("stop") != std::string_view::npos && stop.find("SIGTERM") != std::string_view::npos);
    const std::string_view file = FakeServiceFileView();
    CheckMetricsText(file);
    FUZZ_CHECK(SeriesValue(file, "tarvik_up") == 0 && SeriesValue(file, "tarvik_logged_in") == 0);

    // systemd heard the start first, pings all along, the stop last.
    const std::vector<std::string> said = FakeNotifications();
    FUZZ_CHECK(said.size() > 2 && said.size() < 64);
    FUZZ_CHECK(said.front().starts_with("READY=1\nSTATUS=") && said.back() == "STOPPING=1");
    int pings = 0;
    for (size_t i = 1; i + 1 < said.size(); ++i) {
        pings += said[i] == "WATCHDOG=1";
        FUZZ_CHECK(said[i] == "WATCHDOG=1" || said[i].starts_with("STATUS="));
    }
    FUZZ_CHECK(pings >= 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    const bool json = (flags & 1) != 0;
    const bool ends = (flags & 16) == 0;

    Stream.clear();
    if ((flags & 14) == 14) Stream.assign(kCommandInputSize + 100, 'x');
    Stream.append(reinterpret_cast<const char*>(data + 1), size - 1);
    if (flags & 64) Stream.push_back('\n');
    NextLine = 0;
    const Stall stall = StallOf(flags);
    const Course course = CourseOf(SampleHash(data, size), stall != Stall::None);

    // A link with settings as loaded, not yet opened: the service opens
    // and announces it in its first cycle.
    OpenFuzzLink();
    App.LinkStatus = LinkStatus::NotStarted;
    App.LinkSocket = kNoSocket;
    // Rules as read from a Setup.txt: the start journals them, the list of
    // tracks too.
    App.RaceRulesFile.Status = FileStatus::Read;
    App.RaceRules.TrackCount = 2;
    CopyText(App.RaceRules.AllowedTracks[0], "KX1");
    CopyText(App.RaceRules.AllowedTracks[1], "MR2");
    FakeServiceReset(kWallStart, GetTick());
    FakeServiceSetJournal((flags & 32) != 0);
    FakeServiceInput(Stream.data(), Stream.size());
    if (ends) {
        FakeServiceEndInput();
    } else {
        // A last line without its end waits for more input: never sent.
        const size_t lastEnd = Stream.rfind('\n');
        Stream.resize(lastEnd == std::string::npos ? 0 : lastEnd + 1);
    }
    ServiceConfig config;
    config.Json = json;
    config.UnderJournal = (flags & 32) != 0;
    // The end of input is said at debug priority, which only --verbose
    // writes: the fuzzer wants to see it.
    config.Verbose = true;
    FakeNotifySetWatchdogUsec(course != Course::None ? 20000000 : 0);
    if (course != Course::None) {
        config.MetricsPath = kMetricsPath;
        config.ServerName = "fuzz";
        EnterCaseFolder(CaseFolderOf(course, false));
        if (!Runs(course)) StartUp();
    }
    ServiceConfigure(config);
    if (course != Course::None && !Runs(course)) {
        CheckCannotRun(course);
        LeaveOwnFolder(OwnFolderOf("fuzz_commands"));
        return 0;
    }

    const size_t lines = LinesIn(Stream);
    const size_t cycles = lines / kCommandsPerCycle + Stream.size() / (kCommandInputSize / 2) + 4;
    StartStall(stall, size);
    if (stall != Stall::None && OneInEight(data, size)) FillBacklog();
    for (size_t cycle = 0; cycle < cycles; ++cycle) {
        if (stall != Stall::None && cycle == cycles / 2) {
            FakeServiceOutputRoom(-1);
            FakeServiceOutputFailing(nullptr);
        }
        ClearCaptured();
        int code = 0;
        FUZZ_CHECK(ServiceCycle(&code));
        CheckCycleSends(cycle == 0, course != Course::None);
        // Standard input reaches the part the keys and the link change;
        // the settings and rules once, at the end.
        CheckInputInvariants();
    }
    CheckStateInvariants();
    // Every line was taken in time, and none that should go was kept back.
    CommandLine unsent;
    FUZZ_CHECK(!NextSendable(&unsent));
    CheckJournal(json, ends && stall == Stall::None);
    if (stall == Stall::None) {
        FUZZ_CHECK(JournalDroppedTotal() == 0 && FakeServiceErrorsView().empty());
        if (course == Course::None) return 0;
        RunCourse(course);
        CheckJournal(json, false);
        LeaveOwnFolder(OwnFolderOf("fuzz_commands"));
        return 0;
    }
    CheckStall(stall, json, (flags & 32) != 0);
    CheckStop(stall);
    return 0;
}
