// Whether a stranger's flood crowds out the simulator. The real main loop
// runs over the headless user interface with the link open on loopback;
// each cycle it waits 100 ms of real time, as the program does, while a
// thread floods the listen port from another loopback address (127.0.0.2)
// with reports of a disallowed track. Meanwhile the simulator (127.0.0.1)
// sends paced reports, one in the middle of each cycle's wait, every other
// one of a disallowed track, each telling itself apart by its laps and
// qualifying minutes. The record of events says which reports were taken,
// in which cycle, and in which cycle each reject left.
//
//   tarvik_flood_driver [--rate N] [--reports N] [--protection both|buffer|none]
//
// --rate is the stranger's datagrams a second (default 60000), --reports
// the simulator's (default 200). --protection says what the link keeps of
// what it asks for when it opens: both the source filter and the larger
// receive buffer (the default), the buffer alone (as where the system has
// no filter), or neither (the system's default buffer: the link as it was
// before it asked for either). Linux only: it takes the filter off and
// reads the kernel's drop count of the socket itself.
//
// Exit status: 0 when every report was taken in the cycle it arrived and
// every reject left in that cycle, 1 when not, 2 when it could not measure.
#include <linux/filter.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/main_loop.h"
#include "core/app_state.h"
#include "core/events.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/ui.h"
#include "support/clock_virtual.h"
#include "support/ui_headless.h"
#include "wire/address.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kStart = 1000000;
constexpr uint32_t kCycleMs = 100;
constexpr uint32_t kOpenAt = kStart + 100;          // the H key
constexpr uint32_t kFloodAt = kStart + 500;         // the stranger starts
constexpr uint32_t kFirstReportAt = kStart + 1500;  // the queue is full by then
constexpr const char* kReject = "Not raced here";
// However the run goes, the flood stops after this long.
constexpr auto kFloodLimit = std::chrono::seconds(120);

enum class Protection { Both, Buffer, None };

struct Options {
    int Rate = 60000;
    int Reports = 200;
    Protection Kept = Protection::Both;
};

struct Report {
    uint32_t SentInCycle = 0;  // the tick of the pump that sent it
    bool Taken = false;
    uint32_t TakenAt = 0;
    bool Disallowed = false;
};

struct Run {
    Options Settings;
    NetSocket Peer = kNoSocket;
    uint16_t ListenPort = 0;
    std::vector<Report> Reports;
    std::vector<uint32_t> Rejects;  // ticks at which the reject left
    int NextReport = 0;
    bool ProtectionSet = false;
    std::atomic<bool> Flooding{false};
    std::atomic<bool> StopFlood{false};
    std::atomic<long> FloodSent{0};
    double FloodSeconds = 0;
    Clock::time_point Next;
};

Run State;

// The report's number rides in its laps and qualifying fields.
void BuildReport(uint8_t* packet, int index, bool disallowed, const char* track) {
    StateReport report;
    report.NumPlayers = 2;
    report.NumConns = 1;
    report.RaceState = 1;
    report.Laps = static_cast<uint8_t>(index % 256);
    report.Qual = static_cast<uint8_t>(index / 256);
    CopyText(report.Track, disallowed ? track : "KX1");
    BuildStateReport({packet, kStateSize}, report);
}

int ReportIndex(const uint8_t* packet) {
    const StateReport report = ReadStateReport({packet, kStateSize});
    return report.Laps + 256 * report.Qual;
}

// The stranger: batches every millisecond, to the given rate.
void Flood(uint32_t from) {
    NetSocket stranger = NetOpenUdp();
    if (stranger == kNoSocket || !NetBind(stranger, from, 0)) return;
    uint8_t packet[kStateSize];
    BuildReport(packet, 0, true, "ZZ9");
    const auto started = Clock::now();
    auto slot = started;
    double owed = 0;
    const double perSlot = State.Settings.Rate / 1000.0;
    while (!State.StopFlood && Clock::now() - started < kFloodLimit) {
        owed += perSlot;
        for (; owed >= 1; owed -= 1) {
            NetSendTo(stranger, packet, static_cast<int>(sizeof packet), NetLoopbackAddress(), State.ListenPort);
            ++State.FloodSent;
        }
        slot += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(slot);
    }
    State.FloodSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    NetClose(stranger);
}

// Takes off what the link asked for and the run is not to keep.
bool KeepOnly(NetSocket socket, Protection kept) {
    if (kept == Protection::Both) return true;
    int unused = 0;
    if (setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused) != 0)
        return false;
    if (kept == Protection::Buffer) return true;
    std::ifstream in("/proc/sys/net/core/rmem_default");
    int standard = 0;
    if (!(in >> standard) || standard <= 0) return false;
    // Linux doubles what it is asked for.
    return NetSetReceiveBuffer(socket, standard / 2) && NetReceiveBufferSize(socket) == standard;
}

// Datagrams the kernel dropped before the socket's queue: for want of
// room, or by the filter.
uint32_t KernelDrops(NetSocket socket) {
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof info;
    if (getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_MEMINFO, info, &size) != 0) return 0;
    return info[SK_MEMINFO_DROPS];
}

void TakeEvents() {
    Event event;
    while (TakeEvent(EventConsumer::Journal, &event)) {
        if (event.Kind == EventKind::State && event.Length == kStateSize) {
            const int index = ReportIndex(event.Data);
            if (index < static_cast<int>(State.Reports.size()) && !State.Reports[index].Taken) {
                State.Reports[index].Taken = true;
                State.Reports[index].TakenAt = event.Tick;
            }
        } else if (event.Kind == EventKind::Sent && HasTag({event.Data, event.Length}, "MST") &&
                   std::strcmp(ReadChatSend({event.Data, event.Length}).Text, kReject) == 0) {
            State.Rejects.push_back(event.Tick);
        }
    }
}

void WaitUntil(std::chrono::milliseconds ms) {
    std::this_thread::sleep_until(State.Next + ms);
}

// Once per cycle, from the pump: the real wait of the cycle, with the
// simulator's report in the middle of it.
void Cycle(void*) {
    const uint32_t now = GetTick();
    TakeEvents();
    if (App.LinkSocket != kNoSocket && !State.ProtectionSet) {
        if (!KeepOnly(App.LinkSocket, State.Settings.Kept)) {
            std::fprintf(stderr, "tarvik_flood_driver: cannot take the filter or the buffer off\n");
            std::exit(2);
        }
        State.ProtectionSet = true;
    }
    if (App.LinkSocket != kNoSocket && now >= kFloodAt) State.Flooding = true;
    State.Next = Clock::now();
    WaitUntil(std::chrono::milliseconds(kCycleMs / 2));
    if (now >= kFirstReportAt && State.NextReport < State.Settings.Reports) {
        Report& report = State.Reports[State.NextReport];
        report.SentInCycle = now;
        report.Disallowed = State.NextReport % 2 == 1;
        uint8_t packet[kStateSize];
        BuildReport(packet, State.NextReport, report.Disallowed, "TZ1");
        NetSendTo(State.Peer, packet, static_cast<int>(sizeof packet), NetLoopbackAddress(), State.ListenPort);
        ++State.NextReport;
    }
    WaitUntil(std::chrono::milliseconds(kCycleMs));
    // Tarvik's own sends are not looked at here; the record has them.
    uint8_t drained[kReceiveBufferSize];
    NetDatagram datagram;
    while (NetReceive(State.Peer, drained, static_cast<int>(sizeof drained), &datagram) == NetReceived::Datagram) {
    }
    if (State.NextReport == State.Settings.Reports) {
        HeadlessScheduleCommand(now + 2 * kCycleMs, kCommandExit);
        return;
    }
    HeadlessScheduleCall(now + 1, Cycle, nullptr);
}

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--rate") == 0 && hasValue) {
            options->Rate = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--reports") == 0 && hasValue) {
            options->Reports = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--protection") == 0 && hasValue) {
            const char* kept = argv[++i];
            if (std::strcmp(kept, "both") == 0)
                options->Kept = Protection::Both;
            else if (std::strcmp(kept, "buffer") == 0)
                options->Kept = Protection::Buffer;
            else if (std::strcmp(kept, "none") == 0)
                options->Kept = Protection::None;
            else
                return false;
        } else {
            return false;
        }
    }
    return options->Rate >= 0 && options->Rate <= 1000000 && options->Reports > 0 && options->Reports <= 10000;
}

}  // namespace

int main(int argc, char** argv) {
    if (!ParseOptions(argc, argv, &State.Settings)) {
        std::fprintf(stderr, "usage: tarvik_flood_driver [--rate N] [--reports N] [--protection both|buffer|none]\n");
        return 2;
    }
    State.Reports.resize(static_cast<size_t>(State.Settings.Reports));

    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("tarvik-flood-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);

    State.Peer = NetOpenUdp();
    NetSocket probe = NetOpenUdp();
    if (!NetBind(State.Peer, NetLoopbackAddress(), 0) || !NetBindAny(probe, 0)) {
        std::fprintf(stderr, "tarvik_flood_driver: no loopback sockets\n");
        return 2;
    }
    State.ListenPort = NetLocalPort(probe);
    NetClose(probe);
    {
        std::ofstream link("orvane_cfg.txt", std::ios::binary);
        link << "Listen port\n" << State.ListenPort << "\nSend port\n" << NetLocalPort(State.Peer)
             << "\nHost address\n127.0.0.1\nAdmin password\ndemo\n";
        std::ofstream rules("Setup.txt", std::ios::binary);
        rules << "Welcome message\n\nEarly vote reply\n\nEarly vote window (seconds)\n0\n"
              << kReject << "\nNumber of allowed tracks\n1\nAllowed tracks\nKX1\n";
    }

    uint32_t stranger = 0;
    ParseDottedQuad("127.0.0.2", &stranger);
    std::thread flood([stranger] {
        while (!State.Flooding && !State.StopFlood) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!State.StopFlood) Flood(stranger);
    });

    ResetAppState();
    EnableEventConsumer(EventConsumer::Journal);
    HeadlessReset();
    VirtualClockSet(kStart);
    HeadlessScheduleChar(kOpenAt, 'H');
    HeadlessScheduleCall(kStart, Cycle, nullptr);
    const int code = WinMain(nullptr, 1);
    TakeEvents();
    State.StopFlood = true;
    flood.join();
    const int room = NetReceiveBufferSize(App.LinkSocket);
    const uint32_t drops = KernelDrops(App.LinkSocket);
    NetClose(App.LinkSocket);
    NetClose(State.Peer);
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
    if (code != 0 || App.LinkStatus != LinkStatus::Ready) {
        std::fprintf(stderr, "tarvik_flood_driver: the link did not open: %s\n", App.StatusLine);
        return 2;
    }

    int taken = 0, onTime = 0, disallowed = 0, rejectedOnTime = 0;
    for (const Report& report : State.Reports) {
        const uint32_t arrival = report.SentInCycle + kCycleMs;
        if (report.Disallowed) ++disallowed;
        if (!report.Taken) continue;
        ++taken;
        if (report.TakenAt == arrival) ++onTime;
        if (!report.Disallowed) continue;
        for (uint32_t tick : State.Rejects)
            if (tick == arrival) ++rejectedOnTime;
    }
    const double rate = State.FloodSeconds > 0 ? static_cast<double>(State.FloodSent.load()) / State.FloodSeconds : 0;
    const char* kept[] = {"source filter and receive buffer as Tarvik asks", "no filter, the receive buffer as Tarvik asks",
                          "no filter, the system's default receive buffer"};
    std::printf("link: %s (%d bytes)\n", kept[static_cast<int>(State.Settings.Kept)], room);
    std::printf("stranger: %ld datagrams from 127.0.0.2 in %.1f s, %.0f a second; kernel drops on the link's socket: %u\n",
                State.FloodSent.load(), State.FloodSeconds, rate, drops);
    std::printf("simulator reports taken: %d of %d, %d of them in the cycle they arrived\n", taken,
                State.Settings.Reports, onTime);
    std::printf("rejects: %zu sent for %d disallowed reports, %d in the cycle the report arrived\n",
                State.Rejects.size(), disallowed, rejectedOnTime);
    const bool met = onTime == State.Settings.Reports && rejectedOnTime == disallowed &&
                     static_cast<int>(State.Rejects.size()) == disallowed;
    return met ? 0 : 1;
}
