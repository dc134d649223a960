// velorsim's cycle in virtual time: the scenario keeps its timing under a
// flood from strangers, and the flood is counted, not logged line by line.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/net.h"
#include "support/clock_virtual.h"
#include "velorsim/replay.h"
#include "wire/packets.h"

namespace {

constexpr const char* kPassword = "letmein";
constexpr uint16_t kPeerPort = 5000;
constexpr uint16_t kStrangerPort = 6000;
// What taking in a datagram costs in virtual time: a millisecond for every
// 40 (25 us each), far more than it takes on any machine.
constexpr int kDatagramsPerMs = 40;
// The scenario: a chat line every quarter of a second for two seconds.
constexpr int kEvents = 9;
constexpr uint32_t kEventSpacingMs = 250;
// An event is late by at most one cycle: the sleep, a cycle's worth of
// datagrams, and the millisecond that rounding may add.
constexpr uint32_t kCycleMs = kCycleSleepMs + kReceivesPerCycle / kDatagramsPerMs + 1;

struct LogLine {
    uint32_t Tick;
    std::string Text;
};

ByteVector Hello(const char* password) {
    ByteVector packet(kHelloSize);
    BuildHello(packet, 4000, password);
    return packet;
}

const ByteVector kInformation{'S', 'S', 'T', 0, 0, 0, 0, 0};

// Where the datagrams of a run come from: the peer's "HLO" first, then
// whatever flood the case makes before each cycle.
struct Traffic {
    virtual ~Traffic() = default;
    virtual void Open() {}
    virtual void BeforeCycle() {}
    virtual bool Next(Arrival& arrival) = 0;
};

// Nobody but the peer.
struct Quiet : Traffic {
    bool HelloTaken = false;
    ByteVector Packet = Hello(kPassword);
    bool Next(Arrival& arrival) override {
        if (HelloTaken) return false;
        HelloTaken = true;
        arrival = {Packet.data(), Packet.size(), NetLoopbackAddress(), kPeerPort};
        return true;
    }
};

// A stranger who always has more to send: as many datagrams as anyone
// would take (100000 a cycle, as a cap so that a fault shows as lateness
// rather than a hang).
struct Endless : Quiet {
    int LeftThisCycle = 0;
    void BeforeCycle() override { LeftThisCycle = 100000; }
    bool Next(Arrival& arrival) override {
        if (Quiet::Next(arrival)) return true;
        if (LeftThisCycle == 0) return false;
        --LeftThisCycle;
        arrival = {kInformation.data(), kInformation.size(), NetLoopbackAddress(), kStrangerPort};
        return true;
    }
};

// Real sockets on loopback: the peer's socket greets velorsim's, then a
// stranger's socket sends a burst before every cycle, more than a cycle
// takes in.
struct StrangerSocket : Traffic {
    NetSocket Velorsim = kNoSocket;
    NetSocket Peer = kNoSocket;
    NetSocket Stranger = kNoSocket;
    std::vector<uint8_t> Buffer = std::vector<uint8_t>(65536);
    ReceiveNext Receive;

    ~StrangerSocket() override {
        NetClose(Velorsim);
        NetClose(Peer);
        NetClose(Stranger);
    }
    void Open() override {
        NetStartup();
        Velorsim = Bound();
        Peer = Bound();
        Stranger = Bound();
        ASSERT_TRUE(NetWatchReadable(Velorsim));
        Receive = SocketReceiver(Velorsim, Buffer);
        const ByteVector hello = Hello(kPassword);
        NetSendTo(Peer, hello.data(), static_cast<int>(hello.size()), NetLoopbackAddress(), NetLocalPort(Velorsim));
    }
    void BeforeCycle() override {
        for (int i = 0; i < kReceivesPerCycle + 100; ++i)
            NetSendTo(Stranger, kInformation.data(), static_cast<int>(kInformation.size()), NetLoopbackAddress(),
                      NetLocalPort(Velorsim));
    }
    bool Next(Arrival& arrival) override { return Receive(arrival); }

    static NetSocket Bound() {
        NetSocket socket = NetOpenUdp();
        EXPECT_TRUE(NetBind(socket, NetLoopbackAddress(), 0));
        return socket;
    }
};

struct ReplayRun {
    std::vector<LogLine> Lines;
    int Taken = 0;  // datagrams velorsim took in, the peer's included
    bool Ended = false;
};

// Replays the scenario against `traffic` until its end, in virtual time.
ReplayRun ReplayUnder(Traffic& traffic) {
    VirtualClockSet(7'000'000);
    ReplayRun run;
    auto log = [&run](const std::string& line) { run.Lines.push_back({GetTick(), line}); };
    Simulator sim(kPassword, [](const ByteVector&) {}, log);
    std::vector<ScenarioEvent> events(kEvents);
    for (int i = 0; i < kEvents; ++i) {
        events[i].AtMs = static_cast<uint32_t>(i) * kEventSpacingMs;
        events[i].Kind = ScenarioEventKind::Chat;
        events[i].Text = "event " + std::to_string(i);
    }
    Replay replay(sim, events, {true, true, 0}, log);
    traffic.Open();
    // Every datagram costs virtual time, as it costs real time.
    ReceiveNext receive = [&](Arrival& arrival) {
        if (!traffic.Next(arrival)) return false;
        if (++run.Taken % kDatagramsPerMs == 0) VirtualClockAdvance(1);
        return true;
    };
    int cycles = 0;
    run.Ended = RunCycles(replay, receive, [&] {
        traffic.BeforeCycle();
        return ++cycles > 5000;  // far past the end, if it never comes
    });
    sim.ReportForeign();
    return run;
}

uint32_t TickOf(const ReplayRun& run, const std::string& text) {
    for (const LogLine& line : run.Lines)
        if (line.Text == text) return line.Tick;
    ADD_FAILURE() << "never logged: " << text;
    return 0;
}

}  // namespace

TEST(VelorsimReplay, AStrangersFloodDelaysNoEventByMoreThanACycle) {
    struct Case {
        const char* Name;
        std::function<std::unique_ptr<Traffic>()> Make;
    };
    const std::vector<Case> cases = {
        {"no flood", [] { return std::make_unique<Quiet>(); }},
        {"a stranger's socket", [] { return std::make_unique<StrangerSocket>(); }},
        {"an endless stranger", [] { return std::make_unique<Endless>(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::unique_ptr<Traffic> traffic = c.Make();
        const ReplayRun run = ReplayUnder(*traffic);
        EXPECT_TRUE(run.Ended);
        const uint32_t start = TickOf(run, "note HLO accepted: reporting to 127.0.0.1:4000");
        for (int i = 0; i < kEvents; ++i) {
            const uint32_t due = start + static_cast<uint32_t>(i) * kEventSpacingMs;
            const uint32_t sent = TickOf(run, "send MSO text=\"event " + std::to_string(i) + "\"");
            EXPECT_GE(sent, due) << "event " << i << " came early";
            EXPECT_LE(sent - due, kCycleMs) << "event " << i << " came " << sent - due << " ms late";
        }
    }
}

TEST(VelorsimReplay, AFloodIsCountedOnceASecondAndEveryDatagramIsAccountedFor) {
    for (bool realSockets : {false, true}) {
        SCOPED_TRACE(realSockets ? "a stranger's socket" : "an endless stranger");
        std::unique_ptr<Traffic> traffic;
        if (realSockets) {
            traffic = std::make_unique<StrangerSocket>();
        } else {
            traffic = std::make_unique<Endless>();
        }
        const ReplayRun run = ReplayUnder(*traffic);
        const uint32_t elapsed = run.Lines.back().Tick - run.Lines.front().Tick;
        const uint32_t seconds = elapsed / 1000 + 1;

        int logged = 0;
        long counted = 0;
        std::vector<uint32_t> notes;
        for (const LogLine& line : run.Lines) {
            logged += line.Text == "recv SST (ignored: not logged in)";
            long count = 0;
            if (std::sscanf(line.Text.c_str(), "note ignored %ld more datagrams from others in the last second",
                            &count) == 1) {
                notes.push_back(line.Tick);
                counted += count;
            }
        }
        EXPECT_GT(counted, 10 * logged);  // the flood was on
        EXPECT_EQ(logged + counted, run.Taken - 1) << "every stranger's datagram is logged or counted";
        EXPECT_LE(static_cast<uint32_t>(logged), kForeignLinesPerSecond * seconds);
        ASSERT_FALSE(notes.empty());
        EXPECT_LE(notes.size(), seconds);
        for (size_t i = 1; i + 1 < notes.size(); ++i) EXPECT_GE(notes[i] - notes[i - 1], 1000u) << "note " << i;
    }
}
