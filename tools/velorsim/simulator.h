// The stand-in simulator's behaviour, apart from sockets and time: what it
// does with each datagram Tarvik sends, what each scenario event sends
// back, and the log line for every packet either way.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "velorsim/scenario.h"
#include "velorsim/wire_text.h"
#include "wire/bytes.h"
#include "wire/packets.h"

// The simulator's state as its "STA" reports carry it.
struct SimState {
    uint16_t Flags = kFlagMulti;  // a multiplayer server, no game running
    uint8_t Players = 0;
    uint8_t Conns = 1;  // the server itself
    uint8_t Finished = 0;
    uint8_t RaceState = 0;  // 0 no race, 1 race, 2 qualifying
    uint8_t Qual = 0;
    uint8_t Laps = 0;
    std::string Track = "KX1";  // 1 to 8 bytes
};

// Whoever logged in with the right password: packets from that address
// and port are obeyed, and everything goes to that address and ReplyPort.
struct SimPeer {
    uint32_t Address = 0;  // IPv4, network byte order
    uint16_t SourcePort = 0;
    uint16_t ReplyPort = 0;
};

// Datagrams from anyone but the peer. The first few of each second are
// logged one by one, the rest only counted, so that a flood can neither
// fill the disk nor slow velorsim down with writing.
constexpr uint32_t kForeignLinesPerSecond = 10;
struct ForeignTraffic {
    bool Open = false;  // a second of counting has begun
    uint32_t Start = 0;
    uint32_t Logged = 0;
    uint32_t Unlogged = 0;
};

class Simulator {
public:
    // `send` gets every datagram for the logged-in peer; `log` gets every
    // line ("recv ...", "send ...", "note ..."), without its time.
    Simulator(std::string password, std::function<void(const ByteVector&)> send,
              std::function<void(const std::string&)> log);

    void Receive(const uint8_t* data, size_t size, uint32_t address, uint16_t port);
    void Fire(const ScenarioEvent& event);
    // The time now, in milliseconds: a second after foreign traffic began,
    // a note says how much of it was not logged.
    void Tick(uint32_t now);
    // That note at once, if there is anything to say (velorsim stopping).
    void ReportForeign();

    bool Connected() const { return HasPeer; }
    const SimPeer& Peer() const { return Admin; }
    const SimState& State() const { return Now; }

private:
    struct Incoming {
        ConstByteSpan Packet;
        uint32_t Address;
        uint16_t Port;
        bool Quiet;  // log nothing unless it changes who is logged in
    };
    struct Handler {
        const char* Tag;
        bool FromAnyone;
        void (Simulator::*Handle)(const Incoming& in);
    };
    static const Handler kHandlers[];
    struct Command {
        const char* Name;  // lower case; typed in any case
        void (Simulator::*Run)(const std::string& argument);
    };
    static const Command kCommands[];

    bool FromPeer(uint32_t address, uint16_t port) const;
    bool MayLogForeign();
    static const Handler* HandlerOf(const PacketKind& kind);

    void Hello(const Incoming& in);
    void Information(const Incoming&) { SendState(); }
    void ChatPromptPacket(const Incoming& in);
    void CancelVote(const Incoming&);

    void ChatPrompt(const std::string& text);
    void EndCommand(const std::string&);
    void TrackCommand(const std::string& argument);
    void RestartCommand(const std::string&) { StartRace(); }
    void LapsCommand(const std::string& argument);
    void KickCommand(const std::string& argument);

    void ApplyChange(const StateChange& change);
    void StartRace();
    void EndGame();

    void Send(const ByteVector& datagram);
    void SendState();
    void SendChat(const std::string& text);
    void SendNamedChat(const ScenarioEvent& event);
    void SendVote(uint8_t conn);
    void SendResult();
    void SendMultiStart(const ScenarioEvent& event);
    void SendMultiEnd(size_t size);
    void SendRaw(const ByteVector& bytes);

    std::string Password;
    std::function<void(const ByteVector&)> SendOut;
    std::function<void(const std::string&)> Log;
    SimState Now;
    SimPeer Admin;
    bool HasPeer = false;
    bool VotePending = false;
    uint8_t VoteConn = 0;
    uint32_t Clock = 0;
    ForeignTraffic Foreign;
    // The drivers on the server, as far as velorsim knows them: whoever
    // has spoken ("MSS" first names), each with a connection of their own.
    std::vector<std::string> Drivers;
};
