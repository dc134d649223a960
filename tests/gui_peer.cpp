// A small simulator stand-in for the desktop window's tests: it binds a
// free loopback port, logs every packet it receives decoded, one line
// each, and answers enough for the window to show a live state.
//
//   tarvik_gui_peer --ports FILE --password TEXT --log FILE [--seconds N]
//
// FILE receives "<peer port> <free port>" once the socket is bound: the
// second is a port that was free a moment ago, for Tarvik to listen on.
// The peer ends by itself after N seconds (default 120).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "link/bytes.h"
#include "link/net.h"

namespace {

constexpr size_t kStateSize = 28;
constexpr size_t kChatSize = 132;

struct Options {
    std::string PortsFile;
    std::string Password;
    std::string LogFile;
    int Seconds = 120;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--ports") {
            options.PortsFile = value;
        } else if (name == "--password") {
            options.Password = value;
        } else if (name == "--log") {
            options.LogFile = value;
        } else if (name == "--seconds") {
            options.Seconds = std::atoi(value);
        } else {
            return false;
        }
    }
    return (argc % 2) == 1 && !options.PortsFile.empty() && !options.LogFile.empty();
}

// A text field up to its 0 byte, never past the packet.
std::string RawText(ConstByteSpan packet, size_t offset, size_t width) {
    std::string text;
    for (size_t i = offset; i < offset + width && i < packet.size() && packet[i] != 0; ++i)
        text += static_cast<char>(packet[i]);
    return text;
}

// The same with every byte outside printable ASCII (and the quote and
// backslash) written as \xNN.
std::string Quoted(ConstByteSpan packet, size_t offset, size_t width) {
    std::string out = "\"";
    for (char c : RawText(packet, offset, width)) {
        const uint8_t byte = static_cast<uint8_t>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
            out += static_cast<char>(byte);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        }
    }
    return out + "\"";
}

std::string Tag(ConstByteSpan packet) {
    std::string tag;
    for (size_t i = 0; i < 3 && i < packet.size(); ++i) tag += static_cast<char>(packet[i]);
    return tag;
}

std::string Decode(ConstByteSpan packet, const std::string& password) {
    const std::string tag = Tag(packet);
    std::string line = tag;
    if (tag == "HLO") {
        line += " port=" + std::to_string(GetU16(packet, 4)) + " options=" + std::to_string(GetU8(packet, 6)) +
                " password=" + (RawText(packet, 8, 16) == password ? "ok" : "wrong");
    } else if (tag == "SCH") {
        line += " code=" + std::to_string(GetU8(packet, 4)) + " modifiers=" + std::to_string(GetU8(packet, 5));
    } else if (tag == "MST") {
        line += " text=" + Quoted(packet, 4, 64);
    } else if (tag == "MTC") {
        line += " conn=" + std::to_string(GetU8(packet, 4)) + " text=" + Quoted(packet, 8, 64);
    }
    return line + " size=" + std::to_string(packet.size());
}

// A race on track "BL1" with three players, two connections and the
// game and multiplayer flags.
void SendState(NetSocket socket, uint32_t address, uint16_t port) {
    uint8_t state[kStateSize] = {'S', 'T', 'A', 0};
    PutU16(state, 8, (1u << 0) | (1u << 9));
    PutU8(state, 12, 3);
    PutU8(state, 13, 2);
    PutU8(state, 14, 1);
    PutU8(state, 15, 1);
    PutU8(state, 17, 5);
    PutText(state, 20, 8, "BL1");
    NetSendTo(socket, state, sizeof state, address, port);
}

void SendChat(NetSocket socket, uint32_t address, uint16_t port, const std::string& text) {
    uint8_t chat[kChatSize] = {'M', 'S', 'O', 0};
    PutText(chat, 4, 128, text.c_str());
    NetSendTo(socket, chat, sizeof chat, address, port);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s --ports FILE --password TEXT --log FILE [--seconds N]\n", argv[0]);
        return 2;
    }
    NetStartup();
    NetSocket socket = NetOpenUdp();
    NetSocket spare = NetOpenUdp();
    if (!NetBind(socket, NetLoopbackAddress(), 0) || !NetWatchReadable(socket) ||
        !NetBindAny(spare, 0)) {
        std::fprintf(stderr, "tarvik_gui_peer: cannot bind a loopback port\n");
        return 1;
    }
    const uint16_t freePort = NetLocalPort(spare);
    NetClose(spare);

    FILE* log = std::fopen(options.LogFile.c_str(), "w");
    if (log == nullptr) return 1;
    // Written whole and renamed, so a reader never sees half of it.
    const std::string partial = options.PortsFile + ".part";
    FILE* ports = std::fopen(partial.c_str(), "w");
    if (ports == nullptr) return 1;
    std::fprintf(ports, "%u %u\n", NetLocalPort(socket), freePort);
    std::fclose(ports);
    std::rename(partial.c_str(), options.PortsFile.c_str());

    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(options.Seconds);
    bool greeted = false;
    uint32_t clientAddress = 0;
    uint16_t clientPort = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (NetQueryReadable(socket) != NetReadiness::Readable) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        uint8_t buffer[512];
        uint32_t from = 0;
        const int length = NetReceiveFrom(socket, buffer, sizeof buffer, &from, nullptr);
        if (length < 0) continue;
        const ConstByteSpan packet(buffer, static_cast<size_t>(length));
        const std::string line = Decode(packet, options.Password);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(log, "%.3f recv %s\n", seconds, line.c_str());
        std::fflush(log);

        const std::string tag = Tag(packet);
        if (tag == "HLO" && line.find("password=ok") != std::string::npos) {
            greeted = true;
            clientAddress = from;
            clientPort = GetU16(packet, 4);
        } else if (greeted && from == clientAddress && tag == "SST") {
            SendState(socket, clientAddress, clientPort);
        } else if (greeted && from == clientAddress && tag == "MST") {
            SendChat(socket, clientAddress, clientPort, "Operator : " + RawText(packet, 4, 64));
        }
    }
    std::fclose(log);
    NetClose(socket);
    return 0;
}
