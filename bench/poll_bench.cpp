// The link's cost per datagram against the physical limit. Bursts of "STA"
// reports go over loopback from HostAddress to the open link, paced so the
// receive buffer never overflows: each burst is drained before the next is
// sent. In the same run the same bursts go to a second socket of the same
// kind, drained by a bare non-blocking receive loop (recvfrom until it
// would block), the physical limit. Rounds alternate which of the two goes
// first; each is timed in the thread's CPU time, so other work on the
// machine does not count.
//
//   tarvik_poll_bench [--rounds N] [--burst N] [--budget RATIO] [--journal FILE] [--rules]
//
// With --rules the bursts are drivers' chat lines ("MSS") instead, with
// the operator's rules loaded as a busy server has them (200 filter words,
// 20 chat commands) and run after each PollLink, as the cycle runs them:
// every line is looked up word by word and matches nothing. Its budget is
// 2 unless given.
//
// With --journal FILE the link is that of tarvik-service, opened by its
// first cycle, and each PollLink is followed by the service's cycle, which
// journals every report (each changes the state) and writes the lines to
// FILE as its standard output, as tarvik-service writes to a file.
//
// Exit status: 0 within the budget, 1 over it, 2 when it could not measure.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/dispatch.h"
#include "core/app_state.h"
#include "frontends/service/service.h"
#include "frontends/service/service_io.h"
#include "link/udp_link.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "rules/operator_rules.h"
#include "wire/address.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

struct Options {
    int Rounds = 3000;
    int Burst = 64;
    double Budget = 1.5;
    bool BudgetGiven = false;
    const char* Journal = nullptr;
    bool Rules = false;
};

OperatorRules Rules;

// 200 words (whole, and the start or the end of a word) in one filter, and
// 20 chat commands.
void LoadBusyRules() {
    WordFilterRule& filter = Rules.Filters[Rules.FilterCount++];
    CopyText(filter.Name, "language");
    CopyText(filter.Warning, "{name}, mind your language ({strikes}/{max})");
    CopyText(filter.Action, "/kick {name}");
    static const char* const forms[] = {"%s", "%s*", "*%s"};
    for (int i = 0; i < 200; ++i) {
        char stem[16];
        // Stems of 3 to 10 letters, none an English word of the lines.
        const int length = 3 + i % 8;
        for (int c = 0; c < length; ++c) stem[c] = static_cast<char>('a' + (i * 7 + c * 13) % 26);
        stem[length] = '\0';
        stem[0] = 'q';
        FormatText(filter.Words[filter.WordCount++], kFilterWordWidth, forms[i % 3], stem);
    }
    for (int i = 0; i < 20; ++i) {
        ChatCommandRule& command = Rules.ChatCommands[Rules.ChatCommandCount++];
        FormatText(command.Trigger, sizeof command.Trigger, "!command%d", i);
        CopyText(command.Reply, "Clean racing, no ramming. Track: {track}");
        command.CooldownSeconds = 30;
    }
    ArmOperatorRules(&Rules);
}

void BuildChatLine(uint8_t* packet, int i) {
    char text[kNamedTextWidth];
    FormatText(text, sizeof text, "a clean pass at the hairpin number %d, well driven all", i);
    BuildNamedChat({packet, kNamedChatSize}, "Marta", "Team Velor", text);
}

uint64_t Nanoseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

uint64_t CpuNow() {
    return Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
}

uint64_t WallNow() {
    return Nanoseconds(CLOCK_MONOTONIC);
}

NetSocket OpenBound(const char* address, uint16_t port) {
    uint32_t where = 0;
    ParseDottedQuad(address, &where);
    NetSocket socket = NetOpenUdp();
    if (socket == kNoSocket) return kNoSocket;
    if (!NetBind(socket, where, port)) {
        NetClose(socket);
        return kNoSocket;
    }
    return socket;
}

uint16_t FreePort() {
    NetSocket probe = OpenBound("127.0.0.1", 0);
    uint16_t port = NetLocalPort(probe);
    NetClose(probe);
    return port;
}

// Datagrams the kernel dropped on this socket for want of buffer space.
uint32_t Drops(NetSocket socket) {
#ifdef SO_MEMINFO
    uint32_t info[16] = {};
    socklen_t size = sizeof info;
    if (getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_MEMINFO, info, &size) == 0 && size > 8 * 4)
        return info[8];  // SK_MEMINFO_DROPS
#endif
    (void)socket;
    return 0;
}

void BuildReport(uint8_t* packet, const char* track, uint8_t players) {
    StateReport report;
    report.StateFlags = kFlagGame | kFlagMulti;
    report.NumPlayers = players;
    report.NumConns = static_cast<uint8_t>(players + 1);
    report.RaceState = 1;
    report.Laps = 5;
    CopyText(report.Track, track);
    BuildStateReport({packet, kStateSize}, report);
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--rounds") == 0 && hasValue) {
            options->Rounds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--burst") == 0 && hasValue) {
            options->Burst = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--budget") == 0 && hasValue) {
            options->Budget = std::atof(argv[++i]);
            options->BudgetGiven = true;
        } else if (std::strcmp(argv[i], "--rules") == 0) {
            options->Rules = true;
        } else if (std::strcmp(argv[i], "--journal") == 0 && hasValue) {
            options->Journal = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: tarvik_poll_bench [--rounds N] [--burst N] [--budget RATIO] [--journal FILE] "
                         "[--rules]\n");
            return false;
        }
    }
    if (options->Rules && !options->BudgetGiven) options->Budget = 2.0;
    return options->Rounds > 0 && options->Burst > 0 && options->Burst <= 256 && options->Budget > 0;
}

// The service's journal goes to standard output, which becomes `path`;
// the figures go where standard output went. Null when it cannot.
std::FILE* JournalTo(const char* path) {
    const int file = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int figures = dup(STDOUT_FILENO);
    if (file < 0 || figures < 0 || dup2(file, STDOUT_FILENO) < 0) return nullptr;
    close(file);
    ServiceIoStart();
    ServiceConfig config;
    config.WatchdogSeconds = 0;
    ServiceConfigure(config);
    return fdopen(figures, "w");
}

// The link opened by the service's first cycle (and announced: what the
// sender receives of that is drained).
bool StartService(NetSocket sender) {
    int code = 0;
    if (!ServiceCycle(&code) || App.LinkStatus != LinkStatus::Ready) return false;
    uint8_t drained[kReceiveBufferSize];
    NetDatagram datagram;
    while (NetReceive(sender, drained, static_cast<int>(sizeof drained), &datagram) == NetReceived::Datagram) {
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) return 2;
    std::FILE* out = stdout;
    if (options.Journal != nullptr && (out = JournalTo(options.Journal)) == nullptr) {
        std::fprintf(stderr, "tarvik_poll_bench: cannot journal to %s\n", options.Journal);
        return 2;
    }

    // The link as the operator opens it, with a realistic list of allowed
    // tracks; the reports name the last row, so every row is compared.
    ResetAppState();
    CopyText(App.LinkSettings.HostAddress, "127.0.0.1");
    App.LinkSettings.ListenPort = FreePort();
    NetSocket sender = OpenBound("127.0.0.1", 0);
    App.LinkSettings.SendPort = NetLocalPort(sender);
    const char* families[] = {"KX", "RV", "MO", "TZ", "LA", "SO", "FE", "AS"};
    App.RaceRules.TrackCount = 24;
    for (int row = 0; row < 24; ++row)
        FormatText(App.RaceRules.AllowedTracks[row], kTrackCodeWidth, "%s%d", families[row % 8], row / 8 + 1);
    CopyText(App.RaceRules.TrackRejectText, "This track is not allowed here: changing track.");
    const bool opened = options.Journal != nullptr ? StartService(sender) : Init();
    if (sender == kNoSocket || !opened) {
        std::fprintf(stderr, "tarvik_poll_bench: cannot open the link: %s\n", App.StatusLine);
        return 2;
    }

    // The bare loop's socket: the same kind, set up the same way.
    uint16_t barePort = FreePort();
    NetSocket bare = NetOpenUdp();
    if (bare == kNoSocket || !NetBindAny(bare, barePort) || !NetWatchReadable(bare)) {
        std::fprintf(stderr, "tarvik_poll_bench: cannot open the bare socket\n");
        return 2;
    }

    const size_t size = options.Rules ? kNamedChatSize : kStateSize;
    std::vector<uint8_t> reports(static_cast<size_t>(options.Burst) * size);
    for (int i = 0; i < options.Burst; ++i) {
        if (options.Rules) {
            BuildChatLine(&reports[static_cast<size_t>(i) * size], i);
        } else {
            BuildReport(&reports[static_cast<size_t>(i) * size], App.RaceRules.AllowedTracks[23],
                        static_cast<uint8_t>(i));
        }
    }
    if (options.Rules) LoadBusyRules();
    auto sendBurst = [&](uint16_t port) {
        for (int i = 0; i < options.Burst; ++i)
            NetSendTo(sender, &reports[static_cast<size_t>(i) * size], static_cast<int>(size), NetLoopbackAddress(),
                      port);
    };

    const int warmup = std::min(100, options.Rounds / 10);
    std::vector<double> pollCpu, bareCpu, pollWall, bareWall;
    uint64_t pollCpuTotal = 0, bareCpuTotal = 0;
    long bareShort = 0;
    uint8_t buffer[kReceiveBufferSize];
    for (int round = 0; round < warmup + options.Rounds; ++round) {
        for (int half = 0; half < 2; ++half) {
            bool linkTurn = (half == 0) == (round % 2 == 0);
            if (linkTurn) {
                sendBurst(App.LinkSettings.ListenPort);
                uint64_t wall = WallNow();
                uint64_t cpu = CpuNow();
                PollLink();
                if (options.Rules) RunOperatorRules(GetTick());
                int code = 0;
                if (options.Journal != nullptr) ServiceCycle(&code);
                cpu = CpuNow() - cpu;
                wall = WallNow() - wall;
                if (round < warmup) continue;
                pollCpuTotal += cpu;
                pollCpu.push_back(static_cast<double>(cpu) / options.Burst);
                pollWall.push_back(static_cast<double>(wall) / options.Burst);
            } else {
                sendBurst(barePort);
                int received = 0;
                uint64_t wall = WallNow();
                uint64_t cpu = CpuNow();
                sockaddr_in from{};
                socklen_t size = sizeof from;
                while (recvfrom(static_cast<int>(bare), buffer, sizeof buffer, MSG_DONTWAIT,
                                reinterpret_cast<sockaddr*>(&from), &size) >= 0) {
                    ++received;
                    size = sizeof from;
                }
                cpu = CpuNow() - cpu;
                wall = WallNow() - wall;
                if (received != options.Burst) ++bareShort;
                if (round < warmup) continue;
                bareCpuTotal += cpu;
                bareCpu.push_back(static_cast<double>(cpu) / options.Burst);
                bareWall.push_back(static_cast<double>(wall) / options.Burst);
            }
        }
    }

    // The reject path: a disallowed report taken by PollLink, to the "MST"
    // waiting at the simulator's socket.
    std::vector<double> rejectWall;
    uint8_t disallowed[kStateSize];
    BuildReport(disallowed, "ZZ9", 1);
    for (int i = 0; i < 200; ++i) {
        App.WrongTrack = false;
        NetSendTo(sender, disallowed, static_cast<int>(kStateSize), NetLoopbackAddress(), App.LinkSettings.ListenPort);
        uint64_t wall = WallNow();
        PollLink();
        NetDatagram reply;
        bool answered = NetReceive(sender, buffer, static_cast<int>(sizeof buffer), &reply) == NetReceived::Datagram;
        wall = WallNow() - wall;
        if (!answered || reply.Length != static_cast<int>(kChatSendSize) || std::memcmp(buffer, "MST", 4) != 0) {
            std::fprintf(stderr, "tarvik_poll_bench: no reject answered the disallowed report\n");
            return 2;
        }
        rejectWall.push_back(static_cast<double>(wall) / 1000.0);
    }

    uint32_t linkDrops = Drops(App.LinkSocket);
    uint32_t bareDrops = Drops(bare);
    double ratio = Median(pollCpu) / Median(bareCpu);
    std::fprintf(out, "bursts of %d %s over loopback, %d rounds after %d of warm-up\n", options.Burst,
                 options.Rules ? "\"MSS\", 200 filter words and 20 chat commands loaded," : "\"STA\"", options.Rounds,
                 warmup);
    std::fprintf(out, "%-34s %10s %10s %10s\n", "ns per datagram", "cpu med", "cpu mean", "wall med");
    std::fprintf(out, "%-34s %10.0f %10.0f %10.0f\n",
                 options.Journal != nullptr ? "PollLink and the service's journal"
                 : options.Rules            ? "PollLink and the operator's rules"
                                            : "PollLink (receive, check)",
                 Median(pollCpu), Mean(pollCpu),
                Median(pollWall));
    std::fprintf(out, "%-34s %10.0f %10.0f %10.0f\n", "bare non-blocking receive loop", Median(bareCpu), Mean(bareCpu),
                Median(bareWall));
    std::fprintf(out, "ratio PollLink / bare loop (median CPU): %.2f (total CPU: %.2f), budget %.2f\n", ratio,
                static_cast<double>(pollCpuTotal) / static_cast<double>(bareCpuTotal), options.Budget);
    std::fprintf(out, "disallowed report to reject \"MST\" sent: %.1f us (median wall, inside one PollLink)\n",
                Median(rejectWall));
    std::fprintf(out, "kernel drops: link %u, bare %u; short bare bursts %ld\n", linkDrops, bareDrops, bareShort);
    if (linkDrops != 0 || bareDrops != 0 || bareShort != 0) {
        std::fprintf(stderr, "tarvik_poll_bench: datagrams were dropped: lower --burst\n");
        return 2;
    }
    return ratio <= options.Budget ? 0 : 1;
}
