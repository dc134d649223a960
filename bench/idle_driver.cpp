// The real main loop, idle and connected, for counting the instructions of
// one idle cycle with callgrind. The program runs as it does beside a race
// server at night: the link open, the simulator greeted and its one answer
// taken, then nothing but the loop's own timers (refresh, keep-alive,
// track control). It runs over the headless user interface and the virtual
// clock, so a run of many minutes of program time takes a second and the
// count is the same on every run and every machine.
//
//   valgrind --tool=callgrind --collect-atstart=no tarvik_idle_driver [CYCLES]
//
// Collection is switched on for exactly CYCLES cycles, starting one minute
// after start-up, when the keep-alives have begun.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "app/main_loop.h"
#include "core/app_state.h"
#include "platform/net.h"
#include "platform/ui.h"
#include "support/clock_virtual.h"
#include "support/ui_headless.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

constexpr uint32_t kStart = 1000000;
constexpr uint32_t kCycleMs = 100;
constexpr uint32_t kWindowStart = kStart + 60000;

NetSocket Peer = kNoSocket;
uint16_t ListenPort = 0;

void AnswerRefresh(void*) {
    // The simulator's answer to "SST": one report of a quiet server on an
    // allowed track.
    StateReport quiet;
    quiet.StateFlags = kFlagMulti;
    quiet.NumConns = 1;
    CopyText(quiet.Track, "KX1");
    uint8_t report[kStateSize];
    BuildStateReport(report, quiet);
    NetSendTo(Peer, report, static_cast<int>(sizeof report), NetLoopbackAddress(), ListenPort);
}

void ToggleCollection(void*) {
    CALLGRIND_TOGGLE_COLLECT;
}

}  // namespace

int main(int argc, char** argv) {
    long cycles = argc > 1 ? std::atol(argv[1]) : 6000;
    if (cycles <= 0 || cycles > 1000000) {
        std::fprintf(stderr, "usage: tarvik_idle_driver [CYCLES]\n");
        return 2;
    }

    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("tarvik-idle-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);

    Peer = NetOpenUdp();
    NetBind(Peer, NetLoopbackAddress(), 0);
    NetSocket probe = NetOpenUdp();
    NetBind(probe, NetLoopbackAddress(), 0);
    ListenPort = NetLocalPort(probe);
    NetClose(probe);
    {
        std::ofstream link("orvane_cfg.txt", std::ios::binary);
        link << "Listen port\n" << ListenPort << "\nSend port\n" << NetLocalPort(Peer)
             << "\nHost address\n127.0.0.1\nAdmin password\ndemo\n";
        std::ofstream rules("Setup.txt", std::ios::binary);
        rules << "Welcome message\nWelcome, have a clean race!\nEarly vote reply\nPlease do not vote yet.\n"
                 "Early vote window (seconds)\n20\nThis track is not allowed here: changing track.\n"
                 "Number of allowed tracks\n4\nAllowed tracks\nKX1\nKX2\nRV1\nMO2\n";
    }

    ResetAppState();
    HeadlessReset();
    VirtualClockSet(kStart);
    HeadlessScheduleChar(kStart + 1000, 'H');
    HeadlessScheduleChar(kStart + 1100, 'S');
    HeadlessScheduleCall(kStart + 1200, AnswerRefresh, nullptr);
    const uint32_t windowEnd = kWindowStart + static_cast<uint32_t>(cycles) * kCycleMs;
    HeadlessScheduleCall(kWindowStart, ToggleCollection, nullptr);
    HeadlessScheduleCall(windowEnd, ToggleCollection, nullptr);
    HeadlessScheduleCommand(windowEnd, kCommandExit);
    int code = WinMain(nullptr, 1);

    NetClose(Peer);
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
    std::printf("idle cycles measured: %ld; refreshes %d; status \"%s\"\n", cycles, App.RefreshCount,
                App.StatusLine);
    return code;
}
