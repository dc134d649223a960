// Runs the real main loop in virtual time against a peer socket on
// loopback that stands in for the simulator.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "platform/net.h"
#include "support/temp_folder.h"
#include "support/ui_headless.h"
#include "wire/packets.h"

using Bytes = std::vector<uint8_t>;

// A datagram Tarvik sent, with the virtual tick of the cycle that sent it.
struct SentDatagram {
    uint32_t Tick = 0;
    Bytes Data;
    std::string Tag() const;
    // The text field at `offset`, up to its 0 byte.
    std::string Text(size_t offset) const;
};

// Packets as the simulator would send them, made by the wire's builders;
// MakePacket is any tag at any size, zero-filled, for the datagrams no
// simulator sends.
Bytes MakePacket(const char* tag, size_t size);
StateReport MakeReport(uint8_t players, uint8_t conns, const char* track = "", uint16_t flags = 0,
                       uint8_t finished = 0, uint8_t raceState = 0, uint8_t qual = 0, uint8_t laps = 0);
Bytes MakeState(uint8_t players, uint8_t conns, const char* track = "", uint16_t flags = 0,
                uint8_t finished = 0, uint8_t raceState = 0, uint8_t qual = 0, uint8_t laps = 0);
Bytes MakeChat(const char* text);
Bytes MakeVote(uint8_t conn);
Bytes MakeNamedChat(const std::string& nameA, const std::string& nameB, const std::string& text);
Bytes MakeMultiStart(uint8_t isHost, const std::string& name);

// A UDP port free on every address a moment ago, as Tarvik binds its own.
// Another program may take it before it is bound; LoopTest holds its
// listen port instead.
uint16_t FreePort();
// One waiting datagram into `buffer`: its length (cut to `capacity`), or
// -1 when none is waiting.
int ReceiveOne(NetSocket socket, uint8_t* buffer, int capacity, uint32_t* source = nullptr);
// Writes the bytes of `text` at `offset` as they are, neither cut to a
// field nor ended: for packets a real simulator would not send.
void PutField(Bytes& packet, size_t offset, const std::string& text);

class LoopTest : public ::testing::Test {
protected:
    static constexpr uint32_t kStart = 5'000'000;
    static constexpr const char* kPassword = "s3cret";

    void SetUp() override;
    void TearDown() override;

    // Virtual tick `ms` after the start.
    uint32_t At(uint32_t ms) const { return Start + ms; }

    void WriteFile(const char* name, const std::string& content);
    // orvane_cfg.txt pointing at the peer, with Tarvik's own free port.
    void WriteLinkSettings();
    // Setup.txt from its values.
    void WriteRules(const std::string& welcome, const std::string& voteReply, int voteWindow,
                    const std::string& reject, const std::vector<std::string>& tracks);

    void Key(uint32_t ms, uint8_t key) { HeadlessScheduleChar(At(ms), key); }
    // One key per cycle from `ms` on.
    void Keys(uint32_t ms, const std::string& keys);
    // H then S: the link is open and the simulator has been greeted.
    void Connect(uint32_t ms) { Keys(ms, "HS"); }
    // The peer sends `data` to Tarvik's listen port at `ms`.
    void PeerSend(uint32_t ms, const Bytes& data);
    // The same from another local address, as a stranger would.
    void StrangerSend(uint32_t ms, const Bytes& data);
    // Whether the stranger's datagrams really leave from its own address.
    // Under Wine every loopback datagram leaves from 127.0.0.1, whatever
    // address its socket was bound to.
    bool StrangerHasOwnAddress();
    // Runs `check` from the pump at `ms`, between cycles.
    void Check(uint32_t ms, std::function<void()> check);
    // Runs `step` from the pump at `ms`, then from every later pump (once
    // per cycle) for as long as it returns true.
    void Repeat(uint32_t ms, std::function<bool()> step);
    // Sends `data` from `from` to Tarvik's listen port at once (from a
    // Check or Repeat step).
    void SendNow(NetSocket from, const Bytes& data);

    // Runs WinMain until File, Exit at `ms`; returns its exit code.
    int Run(uint32_t ms);
    // Runs WinMain until the test ends it, recording nothing: a test that
    // runs long reads the peer socket itself.
    int RunUnrecorded();
    // A fresh program run in the same fixture (for tables of loop cases):
    // closes the link, resets the state, the script and what was sent, and
    // moves the clock on. The settings files stay.
    void Restart();

    // Tarvik's listen port is held by a socket of the harness from SetUp
    // until the key that opens the link, so no other program can take it
    // in between. A test that wants the port taken takes it over: the
    // socket, bound to it on every address, is the caller's to close.
    NetSocket TakeListenPort();

    std::vector<SentDatagram> SentWithTag(const char* tag) const;
    // The ticks of `sent`, counted from the start.
    std::vector<uint32_t> Relative(const std::vector<SentDatagram>& sent) const;
    std::vector<std::string> ChatTextsSent() const;  // "MST" texts in order
    const UiStatusPicture& LastPicture() const;

    uint32_t Start = kStart;
    uint16_t ListenPort = 0;
    NetSocket Peer = kNoSocket;
    NetSocket Stranger = kNoSocket;
    std::vector<SentDatagram> Sent;

private:
    struct Pending {
        LoopTest* Owner = nullptr;
        NetSocket From = kNoSocket;
        Bytes Data;
        std::function<void()> Action;
    };
    static void RunPending(void* context);
    // Holds `port` (0: any free one) with a socket bound to it on every
    // address, and makes it ListenPort; false, holding nothing, when the
    // port is taken.
    bool HoldListenPort(uint16_t port);
    // Holds ListenPort again, or a new port when another program took it
    // meanwhile.
    void HoldListenPortAgain();
    void SetListenPort(uint16_t port);
    static void ReleaseBeforeKey(uint8_t key, void* context);
    static void SettleAfterKey(uint8_t key, void* context);
    void DrainPeer();
    static void DrainEachCycle(void* context);

    std::deque<Pending> PendingActions;
    NetSocket ListenPortHolder = kNoSocket;
    bool ListenPortReleased = false;
    std::unique_ptr<TempFolder> Folder;
    bool Draining = false;
};
