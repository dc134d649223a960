// Lines on the service's standard input, through its command reader and on
// into what is sent and journaled. The first byte chooses the journal
// (bit 0 JSON, bit 5 systemd's stream), whether the input opens with more
// characters than the reader's buffer holds (bits 1-3 all set: long lines
// without long, slow inputs), whether the input ends (bit 4 clear),
// whether a line end follows it (bit 6) and whether standard output takes
// nothing for the first half of the cycles (bit 7). The rest is standard
// input.
//
// Checked: exactly the lines CheckCommandLine passes are sent, in order,
// as well-formed "MST" packets (nothing longer than the wire takes); every
// other packet is the greeting; the journal's lines are whole, hold no
// control byte, and a JSON journal has one object a line; once the input
// has ended, the journal says so last (unless lines were dropped, when
// the count of them may come after).
#include <cstring>
#include <string>
#include <string_view>

#include "frontends/service/commands.h"
#include "frontends/service/service.h"
#include "fuzz_checks.h"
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
    const bool blocked = (flags & 128) != 0;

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
    if (blocked) FakeServiceOutputRoom(0);
    for (size_t cycle = 0; cycle < cycles; ++cycle) {
        if (blocked && cycle == cycles / 2) FakeServiceOutputRoom(-1);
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
    CheckJournal(json, ends && !blocked);
    return 0;
}
