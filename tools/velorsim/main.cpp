// velorsim: a stand-in for the Velor simulator, for the demo and the
// end-to-end tests. Sockets and time come from the same services Tarvik
// uses (net.h, clock.h), so it builds wherever Tarvik does.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/net.h"
#include "velorsim/options.h"
#include "velorsim/scenario.h"
#include "velorsim/simulator.h"
#include "wire/address.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr uint32_t kIdleSleepMs = 5;
constexpr int kReceiveCapacity = 65536;

volatile std::sig_atomic_t StopSignal = 0;

void OnStopSignal(int signal) {
    StopSignal = signal;
}

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "velorsim: %s\n", message.c_str());
    return code;
}

// Every line carries the seconds since velorsim started and is flushed at
// once, so a test or a person following the file sees it immediately.
class LogSink {
public:
    explicit LogSink(std::FILE* out) : Out(out), Started(GetTick()) {}
    void Line(const std::string& text) {
        uint32_t elapsed = GetTick() - Started;
        std::fprintf(Out, "%u.%03u %s\n", elapsed / 1000u, elapsed % 1000u, text.c_str());
        std::fflush(Out);
    }

private:
    std::FILE* Out;
    uint32_t Started;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    std::string error;
    if (!ParseOptions(args, options, error)) return Fail(kExitUsage, error + " (see velorsim --help)");
    if (options.Help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    std::string password;
    if (!LoadPassword(options, password, error)) return Fail(kExitUsage, error);
    uint32_t bindAddress = 0;
    if (!ParseDottedQuad(options.Bind.c_str(), &bindAddress))
        return Fail(kExitUsage, "--bind needs a dotted IPv4 address, not \"" + options.Bind + "\"");

    std::vector<ScenarioEvent> events;
    if (!options.Scenario.empty()) {
        std::ifstream file(options.Scenario, std::ios::binary);
        if (!file) return Fail(kExitUsage, "cannot read the scenario \"" + options.Scenario + "\"");
        std::ostringstream text;
        text << file.rdbuf();
        if (!ParseScenario(text.str(), events, error)) return Fail(kExitUsage, options.Scenario + ": " + error);
    }

    std::FILE* logFile = stdout;
    if (!options.LogFile.empty()) {
        logFile = std::fopen(options.LogFile.c_str(), "w");
        if (logFile == nullptr) return Fail(kExitFailure, "cannot write the log \"" + options.LogFile + "\"");
    }
    LogSink log(logFile);

    if (!NetStartup()) return Fail(kExitFailure, "the sockets library did not start");
    NetSocket socket = NetOpenUdp();
    if (socket == kNoSocket || !NetBind(socket, bindAddress, options.Port) || !NetWatchReadable(socket)) {
        NetClose(socket);
        NetCleanup();
        return Fail(kExitFailure, "cannot listen on " + options.Bind + ":" + std::to_string(options.Port) +
                                      " (is another program using that port?)");
    }

    Simulator sim(
        password,
        [&](const ByteVector& datagram) {
            NetSendTo(socket, datagram.data(), static_cast<int>(datagram.size()), sim.Peer().Address,
                      sim.Peer().ReplyPort);
        },
        [&](const std::string& line) { log.Line(line); });

    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    log.Line("note listening on " + options.Bind + ":" + std::to_string(NetLocalPort(socket)) +
             (options.Scenario.empty() ? "" : ", scenario of " + std::to_string(events.size()) + " events"));

    std::vector<uint8_t> buffer(kReceiveCapacity);
    bool started = false;
    uint32_t startTick = 0;
    size_t nextEvent = 0;
    bool scenarioOver = false;
    uint32_t overTick = 0;
    const char* stopReason = "signal";
    while (StopSignal == 0) {
        NetDatagram datagram;
        while (NetReceive(socket, buffer.data(), kReceiveCapacity, &datagram) == NetReceived::Datagram) {
            sim.Receive(buffer.data(), static_cast<size_t>(datagram.Length), datagram.Source, datagram.SourcePort);
            // The scenario's clock starts at the first accepted HLO.
            if (!started && sim.Connected()) {
                started = true;
                startTick = GetTick();
            }
        }
        uint32_t now = GetTick();
        if (started) {
            while (nextEvent < events.size() && now - startTick >= events[nextEvent].AtMs) sim.Fire(events[nextEvent++]);
            if (!scenarioOver && nextEvent == events.size()) {
                scenarioOver = true;
                overTick = now;
                if (!options.Scenario.empty()) log.Line("note scenario finished");
            }
        }
        if (options.ExitAtEnd && scenarioOver && now - overTick >= options.LingerMs) {
            stopReason = "end of scenario";
            break;
        }
        SleepMilliseconds(kIdleSleepMs);
    }
    if (StopSignal != 0) stopReason = StopSignal == SIGINT ? "SIGINT" : "SIGTERM";
    log.Line(std::string("note stopped: ") + stopReason);
    NetClose(socket);
    NetCleanup();
    if (logFile != stdout) std::fclose(logFile);
    return 0;
}
