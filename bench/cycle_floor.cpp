// The physical floor of any program that wakes every 100 ms: it only
// sleeps, through the same clock service as Tarvik's loop. Its CPU time is
// what the timer wake-ups alone cost on this machine.
//
// With --receive it also asks a UDP socket for a datagram every cycle
// without waiting, as every program that polls its link once a cycle must.
// With --keep-alive PORT it does, besides, what the protocol asks of every
// connected program while nothing happens: from its 30th second an "ACK"
// every 2 s to 127.0.0.1:PORT, each written down as one line on standard
// output, as tarvik-service journals it.
// With --resident MB it first makes MB mebibytes of memory resident and
// never touches them again: what a larger process pays for each wake-up
// on a machine whose paging makes that grow with its resident size
// (bench/resident_cost.sh).
//
//   cycle_floor [SECONDS] [--receive] [--keep-alive PORT] [--resident MB]
//                                              (SECONDS 0 or none: until killed)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/net.h"
#include "wire/packets.h"

namespace {

constexpr long kCyclesBeforeKeepAlive = 300;
constexpr long kCyclesPerKeepAlive = 20;

bool OpenSocket(NetSocket* socket) {
    if (*socket != kNoSocket) return true;
    NetStartup();
    *socket = NetOpenUdp();
    return *socket != kNoSocket && NetBindAny(*socket, 0) && NetWatchReadable(*socket);
}

}  // namespace

int main(int argc, char** argv) {
    long seconds = 0;
    NetSocket socket = kNoSocket;
    long keepAlivePort = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--receive") == 0) {
            if (!OpenSocket(&socket)) return 1;
        } else if (std::strcmp(argv[i], "--resident") == 0 && i + 1 < argc) {
            const long megabytes = std::atol(argv[++i]);
            if (megabytes < 0 || megabytes > 4096) return 1;
            const size_t size = static_cast<size_t>(megabytes) << 20;
            if (size > 0) {
                char* resident = static_cast<char*>(std::malloc(size));
                if (resident == nullptr) return 1;
                std::memset(resident, 1, size);
            }
        } else if (std::strcmp(argv[i], "--keep-alive") == 0 && i + 1 < argc) {
            keepAlivePort = std::atol(argv[++i]);
            if (keepAlivePort <= 0 || keepAlivePort > 65535 || !OpenSocket(&socket)) return 1;
        } else {
            seconds = std::atol(argv[i]);
        }
    }
    uint8_t buffer[512];
    uint8_t keepAlive[kTagPacketSize];
    BuildTagPacket(keepAlive, "ACK", 0);
    for (long cycle = 1; seconds <= 0 || cycle <= seconds * 10; ++cycle) {
        SleepMilliseconds(100);
        NetDatagram datagram;
        if (socket != kNoSocket) NetReceive(socket, buffer, sizeof buffer, &datagram);
        if (keepAlivePort > 0 && cycle >= kCyclesBeforeKeepAlive && cycle % kCyclesPerKeepAlive == 0) {
            NetSendTo(socket, keepAlive, sizeof keepAlive, NetLoopbackAddress(), static_cast<uint16_t>(keepAlivePort));
            std::printf("cycle %ld sent ACK\n", cycle);
            std::fflush(stdout);
        }
    }
    return 0;
}
