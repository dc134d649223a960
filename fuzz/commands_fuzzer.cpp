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
// The rest is standard input. In the end the service is stopped.
//
// Checked: exactly the lines CheckCommandLine passes are sent, in order,
// as well-formed "MST" packets (nothing longer than the wire takes); every
// other packet is the greeting; the journal's lines are whole, hold no
// control byte, and a JSON journal has one object a line; once the input
// has ended, the journal says so last (unless lines were dropped, when
// the count of them may come after). Standard error says each change of
// the output's health once, and nothing for a full pipe; once the output
// takes lines again, the lines dropped are said in the journal, all of
// them; the stop is the journal's last line, or, when the output is gone,
// standard error says how many lines were never written.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "frontends/service/commands.h"
#include "frontends/service/service.h"
#include "frontends/service/journal.h"
#include "fuzz_checks.h"
#include "fuzz_sample.h"
#include "platform/clock.h"
#include "support/service_fake.h"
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

bool IsTag(const CapturedSend& send, const char* tag) {
    return std::memcmp(send.Bytes, tag, 4) == 0;
}

FUZZ_UNTRACED void CheckCycleSends(bool first) {
    CheckSentPackets();
    for (int i = 0; i < CapturedCount(); ++i) {
        const CapturedSend& send = Captured(i);
        if (first && i < 2) {
            FUZZ_CHECK(IsTag(send, i == 0 ? "HLO" : "SST"));
            continue;
        }
        FUZZ_CHECK(IsTag(send, "MST"));
        CommandLine expected;
        FUZZ_CHECK(NextSendable(&expected));
        FUZZ_CHECK(TextIs(send.Bytes + 4, kOutgoingTextWidth, expected.Text));
    }
}

FUZZ_UNTRACED void CheckJournal(bool json, bool ended) {
    const std::string_view output = FakeServiceOutputView();
    FUZZ_CHECK(output.empty() || output.back() == '\n');
    size_t start = 0;
    size_t lastStart = 0;
    while (start < output.size()) {
        const size_t end = output.find('\n', start);
        FUZZ_CHECK(end != std::string::npos);
        for (size_t i = start; i < end; ++i) {
            const uint8_t c = static_cast<uint8_t>(output[i]);
            FUZZ_CHECK(c >= 0x20 && c != 0x7F);
            // C1 controls, as UTF-8
            FUZZ_CHECK(!(c == 0xC2 && i + 1 < end && static_cast<uint8_t>(output[i + 1]) < 0xA0));
        }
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

// The sum of the journal's counts of lines dropped: its own status lines
// that open with the count (a received text may say "dropped=" too).
FUZZ_UNTRACED uint64_t DroppedSaid(std::string_view output, bool json, bool systemd) {
    const std::string_view opening = json ? "\"event\":\"status\",\"dropped\":" : "status dropped=";
    uint64_t said = 0;
    for (size_t start = 0; start < output.size();) {
        const size_t end = output.find('\n', start);
        std::string_view line = output.substr(start, end - start);
        start = end + 1;
        if (systemd) line.remove_prefix(3);  // "<4>"
        if (json) {
            line.remove_prefix(std::min(line.size(), line.find("\"event\":")));
        } else if (!systemd) {
            line.remove_prefix(std::min<size_t>(line.size(), 25));  // the time and a blank
        }
        if (line.substr(0, opening.size()) != opening) continue;
        uint64_t count = 0;
        for (size_t i = opening.size(); i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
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
    const std::string errors = FakeServiceErrors();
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

// The stop, journaled last; or, when nothing can be written, the lines
// that never were counted on standard error.
void CheckStop(Stall stall) {
    FakeServiceClearOutput();
    FakeServiceRequest(ServiceRequest::Stop, "SIGTERM");
    int code = -1;
    FUZZ_CHECK(!ServiceCycle(&code) && code == kServiceExitStopped);
    const std::string errors = FakeServiceErrors();
    const bool neverWritten = errors.find("never written") != std::string::npos;
    if (stall == Stall::Gone) {
        FUZZ_CHECK(neverWritten && FakeServiceOutputView().empty());
        return;
    }
    FUZZ_CHECK(!neverWritten);
    const std::string_view output = FakeServiceOutputView();
    FUZZ_CHECK(!output.empty() && output.back() == '\n');
    const size_t last = output.rfind('\n', output.size() - 2);
    const std::string_view line = output.substr(last == std::string_view::npos ? 0 : last + 1);
    FUZZ_CHECK(line.find("stop") != std::string_view::npos && line.find("SIGTERM") != std::string_view::npos);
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
    ServiceConfigure(config);

    size_t lines = 1;
    for (char c : Stream) lines += c == '\n';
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
        CheckCycleSends(cycle == 0);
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
        FUZZ_CHECK(JournalDroppedTotal() == 0 && FakeServiceErrors().empty());
        return 0;
    }
    CheckStall(stall, json, (flags & 32) != 0);
    CheckStop(stall);
    return 0;
}
