// velorsim's cycle: take in what has arrived, a bounded number of
// datagrams, then send what the scenario has due. The datagrams come from
// a function and time from the clock service, so the tests run it in
// virtual time with whatever traffic they like.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/handles.h"
#include "velorsim/scenario.h"
#include "velorsim/simulator.h"

struct Arrival {
    const uint8_t* Data = nullptr;
    size_t Size = 0;
    uint32_t Address = 0;
    uint16_t Port = 0;
};
// Fills `arrival` with the next waiting datagram; false when none waits.
using ReceiveNext = std::function<bool(Arrival& arrival)>;

// Datagrams taken in per cycle at most: the rest of a flood waits in the
// socket's queue, where the system drops what does not fit, instead of
// holding the scenario up.
constexpr int kReceivesPerCycle = 256;
// The pause between cycles.
constexpr uint32_t kCycleSleepMs = 5;

struct ReplaySettings {
    bool HasScenario = false;
    bool ExitAtEnd = false;
    uint32_t LingerMs = 1000;
};

class Replay {
public:
    // The scenario's clock starts at the first accepted "HLO".
    Replay(Simulator& sim, std::vector<ScenarioEvent> events, ReplaySettings settings,
           std::function<void(const std::string&)> log);

    // One cycle. False once the run is over: the scenario ended and
    // lingered, with ExitAtEnd.
    bool Cycle(const ReceiveNext& receive);

private:
    void TakeIn(const ReceiveNext& receive);
    void FireDue(uint32_t now);

    Simulator& Sim;
    std::vector<ScenarioEvent> Events;
    ReplaySettings Settings;
    std::function<void(const std::string&)> Log;
    bool Started = false;
    uint32_t StartTick = 0;
    size_t NextEvent = 0;
    bool Over = false;
    uint32_t OverTick = 0;
};

// Cycles, sleeping kCycleSleepMs between them, until `stop` returns true
// (false is returned) or the run is over (true).
bool RunCycles(Replay& replay, const ReceiveNext& receive, const std::function<bool()>& stop);

// Datagrams from a socket, into `buffer` (cut to its size).
ReceiveNext SocketReceiver(NetSocket socket, std::vector<uint8_t>& buffer);
