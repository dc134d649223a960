/*
 * Runs the simulator in repeated cycles: tick it, hand it waiting datagrams, then fire the events
 * that are due. The intake starts the scenario clock once the simulator reports a connection, and
 * FireDue measures event times from there. Passing the last event starts the linger time that can
 * end the run.
 */
#include "velorsim/replay.h"

#include "platform/clock.h"
#include "platform/net.h"

Replay::Replay(Simulator& sim, std::vector<ScenarioEvent> events, ReplaySettings settings,
               std::function<void(const std::string&)> log)
    : Sim(sim), Events(std::move(events)), Settings(settings), Log(std::move(log)) {}

bool Replay::Cycle(const ReceiveNext& receive) {
    Sim.Tick(GetTick());
    TakeIn(receive);
    // Read again after the intake, which may just have set StartTick: an earlier tick would make
    // the unsigned now - StartTick wrap to a huge value and fire events at once.
    const uint32_t now = GetTick();
    if (Started) FireDue(now);
    return !(Settings.ExitAtEnd && Over && now - OverTick >= Settings.LingerMs);
}

void Replay::TakeIn(const ReceiveNext& receive) {
    Arrival arrival;
    for (int taken = 0; taken < kReceivesPerCycle && receive(arrival); ++taken) {
        Sim.Receive(arrival.Data, arrival.Size, arrival.Address, arrival.Port);
        if (!Started && Sim.Connected()) {
            Started = true;
            StartTick = GetTick();
        }
    }
}

void Replay::FireDue(uint32_t now) {
    while (NextEvent < Events.size() && now - StartTick >= Events[NextEvent].AtMs) Sim.Fire(Events[NextEvent++]);
    if (Over || NextEvent < Events.size()) return;
    Over = true;
    OverTick = now;
    if (Settings.HasScenario) Log("note scenario finished");
}

bool RunCycles(Replay& replay, const ReceiveNext& receive, const std::function<bool()>& stop) {
    while (!stop()) {
        if (!replay.Cycle(receive)) return true;
        SleepMilliseconds(kCycleSleepMs);
    }
    return false;
}

ReceiveNext SocketReceiver(NetSocket socket, std::vector<uint8_t>& buffer) {
    return [socket, &buffer](Arrival& arrival) {
        NetDatagram datagram;
        if (NetReceive(socket, buffer.data(), static_cast<int>(buffer.size()), &datagram) != NetReceived::Datagram)
            return false;
        // Data points into the shared buffer, so the next receive overwrites it.
        arrival = {buffer.data(), static_cast<size_t>(datagram.Length), datagram.Source, datagram.SourcePort};
        return true;
    };
}
