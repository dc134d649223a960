// The hot paths one at a time: what one datagram costs to apply, what one
// picture of the status display costs to form, what reading both
// settings files costs, and what looking a chat line up in the word
// filters costs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/dispatch.h"
#include "console/status_display.h"
#include "core/app_state.h"
#include "link/udp_link.h"
#include "platform/net.h"
#include "rules/operator_rules.h"
#include "settings/settings.h"
#include "wire/address.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

// Track codes as a league's rotation would list them: a family of
// letters and a variant number.
std::string TrackCode(int row) {
    static const char* const families[] = {"KX", "RV", "MO", "TZ", "LA", "SO", "FE", "AS", "BL", "WE"};
    return std::string(families[row % 10]) + std::to_string(row / 10 + 1);
}

// `count` allowed tracks; returns the code of the last row, so an allowed
// report is compared against every row before it matches.
std::string SetAllowedTracks(int count) {
    App.RaceRules.TrackCount = count;
    std::string last;
    for (int row = 0; row < count; ++row) {
        last = TrackCode(row);
        CopyText(App.RaceRules.AllowedTracks[row], kTrackCodeWidth, last.c_str());
    }
    CopyText(App.RaceRules.TrackRejectText, "This track is not allowed here: changing track.");
    return last;
}

StateReport Report(const std::string& track, uint16_t flags) {
    StateReport report;
    report.StateFlags = flags;
    report.NumPlayers = 12;
    report.NumConns = 13;
    report.NumFinished = 3;
    report.RaceState = 1;
    report.Laps = 5;
    CopyText(report.Track, track.c_str());
    return report;
}

std::vector<uint8_t> StateReportPacket(const std::string& track) {
    std::vector<uint8_t> packet(kStateSize);
    BuildStateReport(packet, Report(track, kFlagGame | kFlagMulti));
    return packet;
}

std::vector<uint8_t> NamedChatPacket() {
    std::vector<uint8_t> packet(kNamedChatSize);
    BuildNamedChat(packet, "Marta Kovalenko-Lindqvist",  // cut at 24
                   "^1Tea^7m ^4Vel^7or", "good race everyone, see you at the next round on sunday!");
    return packet;
}

// An accepted "STA": the copy into GameStateImage and the track check
// against every allowed row.
void BM_ApplyDatagram_StateAllowed(benchmark::State& state) {
    ResetAppState();
    std::string track = SetAllowedTracks(static_cast<int>(state.range(0)));
    std::vector<uint8_t> packet = StateReportPacket(track);
    for (auto _ : state) {
        ApplyDatagram(packet.data(), packet.size());
        benchmark::DoNotOptimize(App.GameStateImage);
    }
    if (App.WrongTrack) state.SkipWithError("the report was refused");
}
BENCHMARK(BM_ApplyDatagram_StateAllowed)->Arg(4)->Arg(24)->Arg(255);

// A disallowed "STA" that was already announced: every row compared, and
// no send because the stretch of wrong reports has already been answered.
void BM_ApplyDatagram_StateDisallowedAgain(benchmark::State& state) {
    ResetAppState();
    SetAllowedTracks(static_cast<int>(state.range(0)));
    std::vector<uint8_t> packet = StateReportPacket("ZZ9");
    App.WrongTrack = true;
    for (auto _ : state) {
        ApplyDatagram(packet.data(), packet.size());
        benchmark::DoNotOptimize(App.GameStateImage);
    }
}
BENCHMARK(BM_ApplyDatagram_StateDisallowedAgain)->Arg(24);

// "MSS": three text fields copied and formatted into the chat line.
void BM_ApplyDatagram_NamedChat(benchmark::State& state) {
    ResetAppState();
    std::vector<uint8_t> packet = NamedChatPacket();
    for (auto _ : state) {
        ApplyDatagram(packet.data(), packet.size());
        benchmark::DoNotOptimize(App.ChatLine);
    }
}
BENCHMARK(BM_ApplyDatagram_NamedChat);

// A 27-byte "STA": refused with its complaint, the state left alone.
void BM_ApplyDatagram_Refused(benchmark::State& state) {
    ResetAppState();
    SetAllowedTracks(24);
    std::vector<uint8_t> packet = StateReportPacket("KX1");
    packet.pop_back();
    for (auto _ : state) {
        ApplyDatagram(packet.data(), packet.size());
        benchmark::DoNotOptimize(App.StatusLine);
    }
}
BENCHMARK(BM_ApplyDatagram_Refused);

// The link open on loopback with a peer at HostAddress and a stranger at
// another loopback address.
struct Loopback {
    NetSocket Peer = kNoSocket;
    NetSocket Stranger = kNoSocket;
    uint16_t Port = 0;
    bool Ready = false;

    Loopback() {
        ResetAppState();
        NetSocket probe = NetOpenUdp();
        NetBind(probe, NetLoopbackAddress(), 0);
        App.LinkSettings.ListenPort = NetLocalPort(probe);
        NetClose(probe);
        CopyText(App.LinkSettings.HostAddress, "127.0.0.1");
        Peer = Open("127.0.0.1");
        Stranger = Open("127.0.0.2");
        App.LinkSettings.SendPort = NetLocalPort(Peer);
        Port = App.LinkSettings.ListenPort;
        Ready = Init() && Peer != kNoSocket && Stranger != kNoSocket;
    }
    ~Loopback() {
        NetClose(App.LinkSocket);
        App.LinkSocket = kNoSocket;
        NetClose(Peer);
        NetClose(Stranger);
    }
    static NetSocket Open(const char* address) {
        uint32_t where = 0;
        ParseDottedQuad(address, &where);
        NetSocket socket = NetOpenUdp();
        if (socket != kNoSocket && !NetBind(socket, where, 0)) {
            NetClose(socket);
            return kNoSocket;
        }
        return socket;
    }
    void Send(NetSocket from, const std::vector<uint8_t>& packet) const {
        NetSendTo(from, packet.data(), static_cast<int>(packet.size()), NetLoopbackAddress(), Port);
    }
};

// Datagrams are queued outside the timing in batches small enough for the
// receive buffer, then taken one by one.
constexpr int kBatch = 64;

void SetPerDatagram(benchmark::State& state) {
    state.counters["per_datagram"] =
        benchmark::Counter(kBatch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Sends batches of an "STA" naming the last of 24 allowed tracks from one
// of the link's peers, and times HandleDatagram taking them.
void HandleBatches(benchmark::State& state, NetSocket Loopback::*sender) {
    Loopback link;
    if (!link.Ready) {
        state.SkipWithError("no loopback link");
        return;
    }
    std::vector<uint8_t> packet = StateReportPacket(SetAllowedTracks(24));
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kBatch; ++i) link.Send(link.*sender, packet);
        state.ResumeTiming();
        for (int i = 0; i < kBatch; ++i) HandleDatagram();
    }
    SetPerDatagram(state);
}

// HandleDatagram for an accepted "STA": the receive, the source check, the
// copy and the track check.
void BM_HandleDatagram_StateAllowed(benchmark::State& state) {
    HandleBatches(state, &Loopback::Peer);
}
BENCHMARK(BM_HandleDatagram_StateAllowed);

// HandleDatagram for a "STA" from a stranger: received and dropped by the
// source check.
void BM_HandleDatagram_Stranger(benchmark::State& state) {
    HandleBatches(state, &Loopback::Stranger);
}
BENCHMARK(BM_HandleDatagram_Stranger);

// The physical floor of the two above: the bare receive of the same
// datagrams on the same socket.
void BM_BareReceive(benchmark::State& state) {
    Loopback link;
    if (!link.Ready) {
        state.SkipWithError("no loopback link");
        return;
    }
    std::vector<uint8_t> packet = StateReportPacket("KX1");
    uint8_t buffer[kReceiveBufferSize];
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kBatch; ++i) link.Send(link.Peer, packet);
        state.ResumeTiming();
        for (int i = 0; i < kBatch; ++i) {
            NetDatagram datagram;
            benchmark::DoNotOptimize(NetReceive(App.LinkSocket, buffer, static_cast<int>(sizeof buffer), &datagram));
        }
    }
    SetPerDatagram(state);
}
BENCHMARK(BM_BareReceive);

// PaintStatus's line formatting with every line in use.
void BM_BuildStatusPicture(benchmark::State& state) {
    ResetAppState();
    // game, replay, paused, front end, multi
    BuildStateReport(App.GameStateImage, Report("KX1", 0x0307));
    App.RefreshCount = 123456;
    App.LinkStatus = LinkStatus::Ready;
    CopyText(App.ChatLine, "Marta Kovalenko / Team Velor : good race everyone, see you on sunday!");
    CopyText(App.StatusLine, "HOST : Thursday night league");
    UiStatusPicture picture;
    for (auto _ : state) {
        BuildStatusPicture(picture);
        benchmark::DoNotOptimize(picture);
    }
}
BENCHMARK(BM_BuildStatusPicture);

// Both settings files from a working directory, as at start-up.
void BM_LoadSettings(benchmark::State& state) {
    namespace fs = std::filesystem;
    fs::path old = fs::current_path();
    fs::path dir = fs::temp_directory_path() / ("tarvik-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        std::ofstream link(dir / kLinkSettingsFile, std::ios::binary);
        link << "Listen port\n29999\nSend port\n29998\nHost address\n127.0.0.1\nAdmin password\ndemo\n";
        std::ofstream rules(dir / kRaceRulesFile, std::ios::binary);
        rules << "Welcome message\nWelcome to the Thursday league, have a clean race!\n"
                 "Reply to a vote started too soon after the race start\n"
                 "Please do not vote yet, the race has only just started.\n"
                 "Early vote window (seconds)\n20\nThis track is not allowed here: changing track.\n"
                 "Number of allowed tracks\n"
              << state.range(0) << "\nAllowed tracks\n";
        for (int row = 0; row < state.range(0); ++row) rules << TrackCode(row) << "\n";
    }
    fs::current_path(dir);
    for (auto _ : state) {
        ResetAppState();
        benchmark::DoNotOptimize(LoadLinkSettings());
        LoadRaceRules();
        benchmark::DoNotOptimize(App.RaceRules);
    }
    if (App.RaceRules.TrackCount != state.range(0)) state.SkipWithError("the rules were not read");
    fs::current_path(old);
    fs::remove_all(dir);
}
BENCHMARK(BM_LoadSettings)->Arg(4)->Arg(255);

}  // namespace

namespace {

OperatorRules MatchRules;

// `count` filter words over as many filters as they need, a third each
// whole words, starts ("stem*") and ends ("*stem"), a few parts
// ("*stem*"), of 3 to 12 letters: every length of every kind is in use,
// so a line's words are looked up as often as they can be.
void LoadFilterWords(int count) {
    MatchRules = OperatorRules{};
    static const char* const forms[] = {"%s", "%s*", "*%s", "*%s*"};
    for (int i = 0; i < count; ++i) {
        if (i % kMaxFilterWords == 0) ++MatchRules.FilterCount;
        WordFilterRule& filter = MatchRules.Filters[MatchRules.FilterCount - 1];
        char stem[16];
        const int length = 3 + i % 10;
        for (int c = 0; c < length; ++c) stem[c] = static_cast<char>('a' + (i * 7 + c * 13 + i / 26) % 26);
        stem[0] = 'q';  // no word of the line begins or ends so
        stem[length] = '\0';
        FormatText(filter.Words[filter.WordCount++], kFilterWordWidth, forms[i % 10 == 9 ? 3 : i % 3], stem);
    }
    ArmOperatorRules(&MatchRules);
}

// A chat line of `length` characters of ordinary words that match none.
std::string ChatWords(size_t length) {
    static const char* const words[] = {"clean", "pass", "at", "the", "hairpin", "well", "driven", "all", "turn",
                                        "one", "again", "brakes"};
    std::string line;
    for (int i = 0; line.size() < length; ++i) line += std::string(words[i % 12]) + " ";
    line.resize(length);
    return line;
}

}  // namespace

// The words of a line looked up in the filters: the cost follows the
// line's length and stays flat over the number of filter words.
static void BM_MatchFilterWords(benchmark::State& state) {
    LoadFilterWords(static_cast<int>(state.range(1)));
    const std::string line = ChatWords(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        uint32_t filters = MatchFilterWords(reinterpret_cast<const uint8_t*>(line.data()), line.size());
        benchmark::DoNotOptimize(filters);
    }
    ResetOperatorRules();
}
BENCHMARK(BM_MatchFilterWords)->ArgsProduct({{16, 64, 127}, {10, 200, kMaxFilters * kMaxFilterWords}});
