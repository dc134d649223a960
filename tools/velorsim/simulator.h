// The stand-in simulator's behaviour, apart from sockets and time: what it
// does with each datagram Tarvik sends, what each scenario event sends
// back, and the log line for every packet either way.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "velorsim/scenario.h"
#include "velorsim/wire_text.h"

// The simulator's state as its "STA" reports carry it.
struct SimState {
    uint16_t Flags = 1u << 9;  // a multiplayer server, no game running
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

class Simulator {
public:
    // `send` gets every datagram for the logged-in peer; `log` gets every
    // line ("recv ...", "send ...", "note ..."), without its time.
    Simulator(std::string password, std::function<void(const ByteVector&)> send,
              std::function<void(const std::string&)> log);

    void Receive(const uint8_t* data, size_t size, uint32_t address, uint16_t port);
    void Fire(const ScenarioEvent& event);

    bool Connected() const { return HasPeer; }
    const SimPeer& Peer() const { return Admin; }
    const SimState& State() const { return Now; }

private:
    bool FromPeer(uint32_t address, uint16_t port) const;
    void Hello(const uint8_t* data, uint32_t address, uint16_t port, std::string& line);
    void ChatPrompt(const std::string& text);
    void ApplyChange(const StateChange& change);
    void StartRace();
    void EndGame();

    void Send(const ByteVector& datagram, const std::string& description);
    void SendState();
    void SendChat(const std::string& text);

    std::string Password;
    std::function<void(const ByteVector&)> SendOut;
    std::function<void(const std::string&)> Log;
    SimState Now;
    SimPeer Admin;
    bool HasPeer = false;
    bool VotePending = false;
    uint8_t VoteConn = 0;
};

// An IPv4 address in network byte order as dotted text.
std::string AddressText(uint32_t address);
