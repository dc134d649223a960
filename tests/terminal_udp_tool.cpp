// A small UDP helper for the end-to-end runs of the terminal program; it
// sends and listens on loopback only:
//   terminal_udp_tool ports N
//       prints N distinct UDP ports that are free right now on every local
//       address, as Tarvik binds its own;
//   terminal_udp_tool send PORT TAG SIZE OFFSET TEXT
//       sends one SIZE-byte packet from 127.0.0.1: TAG and a 0 byte, TEXT's
//       bytes at OFFSET, zeros elsewhere;
//   terminal_udp_tool listen PORT SECONDS
//       prints every datagram arriving at 127.0.0.1:PORT for SECONDS, one a
//       line: its tag, its length and its bytes in hex.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace {

int Usage() {
    std::fputs("usage: terminal_udp_tool ports N | send PORT TAG SIZE OFFSET TEXT | listen PORT SECONDS\n", stderr);
    return 2;
}

bool ParseNumber(const char* text, long low, long high, long* value) {
    char* end = nullptr;
    long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < low || parsed > high) return false;
    *value = parsed;
    return true;
}

int Ports(long count) {
    std::vector<NetSocket> held;
    for (long i = 0; i < count; ++i) {
        NetSocket socket = NetOpenUdp();
        if (socket == kNoSocket || !NetBindAny(socket, 0)) return 1;
        held.push_back(socket);
        std::printf("%u\n", static_cast<unsigned>(NetLocalPort(socket)));
    }
    for (NetSocket socket : held) NetClose(socket);
    return 0;
}

int Send(long port, const char* tag, long size, long offset, const char* text) {
    if (std::strlen(tag) != 3) return Usage();
    std::vector<uint8_t> packet(static_cast<size_t>(size), 0);
    for (size_t i = 0; i < 3 && i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(tag[i]);
    for (size_t i = 0; text[i] != '\0' && static_cast<size_t>(offset) + i < packet.size(); ++i)
        packet[static_cast<size_t>(offset) + i] = static_cast<uint8_t>(text[i]);
    NetSocket socket = NetOpenUdp();
    if (socket == kNoSocket || !NetBind(socket, NetLoopbackAddress(), 0)) return 1;
    int sent = NetSendTo(socket, packet.data(), static_cast<int>(packet.size()), NetLoopbackAddress(),
                         static_cast<uint16_t>(port));
    NetClose(socket);
    return sent == static_cast<int>(packet.size()) ? 0 : 1;
}

int Listen(long port, long seconds) {
    NetSocket socket = NetOpenUdp();
    if (socket == kNoSocket || !NetBind(socket, NetLoopbackAddress(), static_cast<uint16_t>(port)) ||
        !NetWatchReadable(socket)) {
        std::fprintf(stderr, "terminal_udp_tool: cannot listen on port %ld\n", port);
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    uint8_t buffer[1024];
    while (std::chrono::steady_clock::now() < end) {
        NetDatagram datagram;
        if (NetReceive(socket, buffer, sizeof buffer, &datagram) != NetReceived::Datagram) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        const int length = datagram.Length;
        if (length < 4) continue;
        std::string line(reinterpret_cast<const char*>(buffer), 3);
        line += " " + std::to_string(length);
        char hex[4];
        for (int i = 0; i < length; ++i) {
            std::snprintf(hex, sizeof hex, " %02x", buffer[i]);
            line += hex;
        }
        std::printf("%s\n", line.c_str());
    }
    NetClose(socket);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !NetStartup()) return Usage();
    const std::string command = argv[1];
    long a = 0, b = 0, c = 0;
    if (command == "ports" && argc == 3 && ParseNumber(argv[2], 1, 16, &a)) return Ports(a);
    if (command == "send" && argc == 7 && ParseNumber(argv[2], 1, 65535, &a) &&
        ParseNumber(argv[4], 4, 512, &b) && ParseNumber(argv[5], 0, 511, &c))
        return Send(a, argv[3], b, c, argv[6]);
    if (command == "listen" && argc == 4 && ParseNumber(argv[2], 1, 65535, &a) &&
        ParseNumber(argv[3], 1, 600, &b))
        return Listen(a, b);
    return Usage();
}
