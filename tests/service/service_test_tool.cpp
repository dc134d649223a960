// Helpers for the end-to-end runs of tarvik-service, on this machine only:
//   service_test_tool ports N
//       prints N distinct UDP ports free right now on every local address,
//       as Tarvik binds its own;
//   service_test_tool notify-sink PATH SECONDS
//       stands in for systemd's notification socket: binds a Unix datagram
//       socket at PATH and prints every notification arriving within
//       SECONDS, one a line, its newlines written as "|".
//   service_test_tool hup-storm PID FILE TEXT N MAX
//       sends SIGHUP to PID as fast as it can until FILE has N lines
//       holding TEXT (exit 0), or MAX signals went without that (exit 1):
//       a storm far denser than a shell loop makes, bounded by its count.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/net.h"

namespace {

int Usage() {
    std::fputs("usage: service_test_tool ports N | notify-sink PATH SECONDS | hup-storm PID FILE TEXT N MAX\n",
               stderr);
    return 2;
}

int Ports(long count) {
    std::vector<NetSocket> held;
    for (long i = 0; i < count; ++i) {
        NetSocket socket = NetOpenUdp();
        if (socket == kNoSocket || !NetBindAny(socket, 0)) return 1;
        held.push_back(socket);
    }
    for (NetSocket socket : held) {
        std::printf("%u\n", static_cast<unsigned>(NetLocalPort(socket)));
        NetClose(socket);
    }
    return 0;
}

int NotifySink(const char* path, long seconds) {
    const int sink = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (sink < 0 || std::strlen(path) >= sizeof address.sun_path) return 1;
    std::strcpy(address.sun_path, path);
    unlink(path);
    if (bind(sink, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("service_test_tool: bind");
        return 1;
    }
    timeval wait{0, 100000};
    setsockopt(sink, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        char message[4096];
        const ssize_t length = recv(sink, message, sizeof message - 1, 0);
        if (length <= 0) continue;
        for (ssize_t i = 0; i < length; ++i)
            if (message[i] == '\n') message[i] = '|';
        message[length] = '\0';
        std::printf("%s\n", message);
    }
    unlink(path);
    return 0;
}

long LinesHolding(const char* path, const char* text) {
    std::ifstream file(path);
    std::string line;
    long count = 0;
    while (std::getline(file, line)) count += line.find(text) != std::string::npos;
    return count;
}

int HupStorm(pid_t pid, const char* path, const char* text, long wanted, long most) {
    // The file is looked at seldom, so that the storm has no pauses a
    // sleep could finish in.
    constexpr long kSignalsBetweenLooks = 20000;
    for (long sent = 0; sent < most;) {
        for (long i = 0; i < kSignalsBetweenLooks && sent < most; ++i, ++sent)
            if (kill(pid, SIGHUP) != 0) {
                std::perror("service_test_tool: kill");
                return 1;
            }
        const long seen = LinesHolding(path, text);
        if (seen >= wanted) {
            std::printf("%ld lines after %ld signals\n", seen, sent);
            return 0;
        }
    }
    std::printf("%ld lines after %ld signals\n", LinesHolding(path, text), most);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "ports") == 0) return Ports(std::atol(argv[2]));
    if (argc == 4 && std::strcmp(argv[1], "notify-sink") == 0) return NotifySink(argv[2], std::atol(argv[3]));
    if (argc == 7 && std::strcmp(argv[1], "hup-storm") == 0)
        return HupStorm(static_cast<pid_t>(std::atol(argv[2])), argv[3], argv[4], std::atol(argv[5]), std::atol(argv[6]));
    return Usage();
}
