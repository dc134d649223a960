// The physical floor of any program that wakes every 100 ms: it only
// sleeps, through the same clock service as Tarvik's loop. Its CPU time is
// what the timer wake-ups alone cost on this machine. With --receive it
// also asks a UDP socket for a datagram every cycle without waiting, as
// every program that polls its link once a cycle must.
//
//   cycle_floor [SECONDS] [--receive]     (SECONDS 0 or none: until killed)
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/net.h"

int main(int argc, char** argv) {
    long seconds = 0;
    NetSocket socket = kNoSocket;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--receive") == 0) {
            NetStartup();
            socket = NetOpenUdp();
            if (socket == kNoSocket || !NetBindAny(socket, 0) || !NetWatchReadable(socket)) return 1;
        } else {
            seconds = std::atol(argv[i]);
        }
    }
    uint8_t buffer[512];
    for (long cycle = 0; seconds <= 0 || cycle < seconds * 10; ++cycle) {
        SleepMilliseconds(100);
        NetDatagram datagram;
        if (socket != kNoSocket) NetReceive(socket, buffer, sizeof buffer, &datagram);
    }
    return 0;
}
