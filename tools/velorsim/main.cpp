// velorsim: a stand-in for the Velor simulator, for the demo and the
// end-to-end tests. Sockets and time come from the same services Tarvik
// uses (net.h, clock.h), so it builds wherever Tarvik does.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/net.h"
#include "velorsim/input.h"
#include "velorsim/options.h"
#include "velorsim/replay.h"
#include "velorsim/scenario.h"
#include "velorsim/simulator.h"
#include "wire/address.h"

namespace {

constexpr int kExitFailure = 1;
// Covers bad options and also inputs that cannot be used, such as an unreadable scenario. Failures
// of the log, the sockets library or the port give 1.
constexpr int kExitUsage = 2;
// More than the largest UDP payload over IPv4, 65507 bytes, so no datagram is cut short.
constexpr size_t kReceiveCapacity = 65536;

// The number of the signal that arrived, 0 while there is none. A handler may portably do little
// more than write this type, so the logging and closing are left to Serve and main.
volatile std::sig_atomic_t StopSignal = 0;

void OnStopSignal(int signal) {
    StopSignal = signal;
}

// Every message is built with the bytes of files and arguments inert.
int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "velorsim: %s\n", message.c_str());
    return code;
}

// Every line carries the seconds since velorsim started and is flushed at
// once, so a test or a person following the file sees it immediately.
class LogSink {
public:
    // Takes over the file: the destructor closes it unless it is stdout. Pass the sink by
    // reference, since a copy would close the same file again.
    explicit LogSink(std::FILE* out) : Out(out), Started(GetTick()) {}
    ~LogSink() {
        if (Out != stdout) std::fclose(Out);
    }
    void Line(const std::string& text) {
        // Unsigned subtraction stays right when the tick counter wraps: started at 4294967290 and
        // read at 10, it gives 16, printed as 0.016.
        const uint32_t elapsed = GetTick() - Started;
        std::fprintf(Out, "%u.%03u %s\n", elapsed / 1000u, elapsed % 1000u, text.c_str());
        std::fflush(Out);
    }

private:
    std::FILE* Out;
    uint32_t Started;
};

// Everything the command line names, read and checked before listening.
struct Inputs {
    std::string Password;
    uint32_t BindAddress = 0;
    std::vector<ScenarioEvent> Events;
};

// Stops at the first failure, with error set by the step that failed. Without a scenario it
// succeeds and leaves Events empty.
bool ReadInputs(const Options& options, Inputs& inputs, std::string& error) {
    if (!LoadPassword(options, inputs.Password, error)) return false;
    if (!ParseDottedQuad(options.Bind.c_str(), &inputs.BindAddress)) {
        error = "--bind needs a dotted IPv4 address, not " + Quoted(options.Bind);
        return false;
    }
    return options.Scenario.empty() || LoadScenario(options.Scenario, inputs.Events, error);
}

// Null means failure only; no log file named gives stdout. Mode "w" empties an existing file.
std::FILE* OpenLog(const Options& options, std::string& error) {
    if (options.LogFile.empty()) return stdout;
    errno = 0;
    std::FILE* file = std::fopen(options.LogFile.c_str(), "w");
    if (file == nullptr)
        error = "cannot write the log " + Quoted(options.LogFile) + ": " + (errno != 0 ? std::strerror(errno) : "");
    return file;
}

NetSocket Listen(const Options& options, uint32_t address) {
    NetSocket socket = NetOpenUdp();
    // The steps run left to right and stop at the first that fails. On success the caller owns the
    // socket and must close it.
    if (socket != kNoSocket && NetBind(socket, address, options.Port) && NetWatchReadable(socket)) return socket;
    NetClose(socket);
    return kNoSocket;
}

// The end of the scenario wins even if a signal has arrived too. Otherwise the signal is one of
// the two that Serve installs, so whatever is not SIGINT is SIGTERM.
std::string StopReason(bool ended) {
    if (ended) return "end of scenario";
    return StopSignal == SIGINT ? "SIGINT" : "SIGTERM";
}

// Listens and replays until a signal or the end of the scenario.
int Serve(const Options& options, Inputs& inputs, NetSocket socket, LogSink& log) {
    // The send callback holds sim by reference and asks for the peer at each send, so a datagram
    // goes to the peer known at that moment. It names sim while sim is still being constructed, so
    // it must not be called before the constructor is done.
    Simulator sim(
        inputs.Password,
        [&](const ByteVector& datagram) {
            NetSendTo(socket, datagram.data(), static_cast<int>(datagram.size()), sim.Peer().Address,
                      sim.Peer().ReplyPort);
        },
        [&](const std::string& line) { log.Line(line); });
    // Counted here because the next statement moves the events away, and the note below still
    // needs the number.
    const size_t eventCount = inputs.Events.size();
    Replay replay(sim, std::move(inputs.Events), {!options.Scenario.empty(), options.ExitAtEnd, options.LingerMs},
                  [&](const std::string& line) { log.Line(line); });
    // Installed before the listening note, so whoever waits for that line can send a signal at
    // once and still get an orderly stop.
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    // The port is read back from the socket because with --port 0 the system picks it, and
    // options.Port would still say 0.
    log.Line("note listening on " + options.Bind + ":" + std::to_string(NetLocalPort(socket)) +
             (options.Scenario.empty() ? "" : ", scenario of " + std::to_string(eventCount) + " events"));

    std::vector<uint8_t> buffer(kReceiveCapacity);
    const bool ended = RunCycles(replay, SocketReceiver(socket, buffer), [] { return StopSignal != 0; });
    sim.ReportForeign();
    log.Line("note stopped: " + StopReason(ended));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error))
        return Fail(kExitUsage, error + " (see velorsim --help)");
    // Help and version come before the inputs are read, so they need no password. The whole
    // command line has been parsed by now, so an unknown option beside --help still ends in a
    // usage error.
    if (options.Help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (options.Version) {
        std::puts(VersionText().c_str());
        return 0;
    }
    Inputs inputs;
    if (!ReadInputs(options, inputs, error)) return Fail(kExitUsage, error);
    // Opened only after the inputs have passed, so a mistyped password or scenario path does not
    // empty the log of an earlier run.
    std::FILE* logFile = OpenLog(options, error);
    if (logFile == nullptr) return Fail(kExitFailure, error);
    // Declared in main, so the log file is closed on each return from here on, also when the
    // sockets library does not start.
    LogSink log(logFile);

    if (!NetStartup()) return Fail(kExitFailure, "the sockets library did not start");
    const NetSocket socket = Listen(options, inputs.BindAddress);
    int status = kExitFailure;
    if (socket == kNoSocket) {
        // The result of Fail is not returned here, since NetCleanup must still run; status already
        // holds the failure code.
        Fail(kExitFailure, "cannot listen on " + options.Bind + ":" + std::to_string(options.Port) +
                               " (is another program using that port?)");
    } else {
        status = Serve(options, inputs, socket, log);
    }
    NetClose(socket);
    NetCleanup();
    return status;
}
