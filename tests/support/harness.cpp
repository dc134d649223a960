/*
 * Scripts a run of the real WinMain and gathers what it sends. SetUp opens the sockets, holds a
 * listen port and writes the link settings. A test then queues keys, datagrams and checks at
 * offsets from Start, and Run plays them through the headless pump while DrainEachCycle moves the
 * peer's incoming datagrams into Sent. The port passes between harness and program through two key
 * hooks: ReleaseBeforeKey frees it just before a key is handled, and SettleAfterKey takes it back
 * if the link did not open. Queue everything before Run, since Run returns only once WinMain does.
 */
#include "support/harness.h"

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "app/main_loop.h"
#include "console/keys.h"
#include "platform/clock.h"
#include "rules/operator_rules.h"
#include "support/clock_virtual.h"
#include "wire/address.h"
#include "wire/packets.h"
#include "wire/text.h"

std::string SentDatagram::Tag() const {
    // A tag is three characters and a 0 byte, so "MST" then 0 gives "MST"; a shorter datagram or
    // another fourth byte gives an empty tag.
    if (Data.size() < 4 || Data[3] != 0) return "";
    return std::string(Data.begin(), Data.begin() + 3);
}

std::string SentDatagram::Text(size_t offset) const {
    std::string text;
    // Stops at the end of the data too, so a field without its 0 byte, or an offset past the end,
    // is not read beyond the datagram.
    for (size_t i = offset; i < Data.size() && Data[i] != 0; ++i) text.push_back(static_cast<char>(Data[i]));
    return text;
}

Bytes MakePacket(const char* tag, size_t size) {
    Bytes packet(size, 0);
    PutTag(packet, tag);
    return packet;
}

void PutField(Bytes& packet, size_t offset, const std::string& text) {
    // Bytes that would fall past the packet are dropped: "abcd" at offset 6 of an 8-byte packet
    // writes only "ab".
    for (size_t i = 0; i < text.size() && offset + i < packet.size(); ++i)
        packet[offset + i] = static_cast<uint8_t>(text[i]);
}

StateReport MakeReport(uint8_t players, uint8_t conns, const char* track, uint16_t flags, uint8_t finished,
                       uint8_t raceState, uint8_t qual, uint8_t laps) {
    StateReport report;
    report.StateFlags = flags;
    report.NumPlayers = players;
    report.NumConns = conns;
    report.NumFinished = finished;
    report.RaceState = raceState;
    report.Qual = qual;
    report.Laps = laps;
    CopyText(report.Track, track);
    return report;
}

Bytes MakeState(uint8_t players, uint8_t conns, const char* track, uint16_t flags, uint8_t finished,
                uint8_t raceState, uint8_t qual, uint8_t laps) {
    Bytes packet(kStateSize);
    BuildStateReport(packet, MakeReport(players, conns, track, flags, finished, raceState, qual, laps));
    return packet;
}

Bytes MakeChat(const char* text) {
    Bytes packet(kChatSize);
    BuildChat(packet, text);
    return packet;
}

Bytes MakeVote(uint8_t conn) {
    Bytes packet(kVoteSize);
    BuildVote(packet, conn);
    return packet;
}

Bytes MakeNamedChat(const std::string& nameA, const std::string& nameB, const std::string& text) {
    Bytes packet(kNamedChatSize);
    BuildNamedChat(packet, nameA.c_str(), nameB.c_str(), text.c_str());
    return packet;
}

Bytes MakeMultiStart(uint8_t isHost, const std::string& name) {
    Bytes packet(kMultiStartSize);
    BuildMultiStart(packet, isHost, name.c_str());
    return packet;
}

namespace {

NetSocket OpenPeer(const char* address) {
    uint32_t where = 0;
    ParseDottedQuad(address, &where);
    NetSocket socket = NetOpenUdp();
    EXPECT_NE(socket, kNoSocket);
    // Port 0 lets the system choose; NetLocalPort gives the chosen one where it is needed.
    EXPECT_TRUE(NetBind(socket, where, 0));
    NetWatchReadable(socket);
    return socket;
}

}  // namespace

int ReceiveOne(NetSocket socket, uint8_t* buffer, int capacity, uint32_t* source) {
    NetDatagram datagram;
    // Every result other than a datagram becomes -1, so an empty datagram, length 0, still differs
    // from none at all.
    if (NetReceive(socket, buffer, capacity, &datagram) != NetReceived::Datagram) return -1;
    if (source != nullptr) *source = datagram.Source;
    return datagram.Length;
}

uint16_t FreePort() {
    // Probed on every address, as Tarvik binds it: a port taken only on
    // 127.0.0.2 would otherwise look free here and fail Tarvik's bind.
    NetSocket probe = NetOpenUdp();
    NetBindAny(probe, 0);
    uint16_t port = NetLocalPort(probe);
    NetClose(probe);
    return port;
}

void LoopTest::SetUp() {
    ResetAppState();
    HeadlessReset();
    ResetOperatorRules();
    Start = kStart;
    VirtualClockSet(Start);
    // VirtualClockSet carries on the wall time an earlier test left, so the wall clock needs a
    // reset of its own.
    VirtualWallClockSet(kVirtualWallStart);
    NetStartup();
    // Must exist before HoldListenPort(0), because SetListenPort looks for the settings file in
    // it.
    Folder = std::make_unique<TempFolder>();
    Peer = OpenPeer("127.0.0.1");
    Stranger = OpenPeer("127.0.0.2");
    EXPECT_TRUE(HoldListenPort(0));
    // Comes after Peer is bound and ListenPort is chosen, as both port numbers go into the file.
    WriteLinkSettings();
    HeadlessSetKeyHooks(ReleaseBeforeKey, SettleAfterKey, this);
}

void LoopTest::TearDown() {
    NetClose(App.LinkSocket);
    App.LinkSocket = kNoSocket;
    NetClose(ListenPortHolder);
    ListenPortHolder = kNoSocket;
    NetClose(Peer);
    NetClose(Stranger);
    Folder.reset();
}

void LoopTest::WriteFile(const char* name, const std::string& content) {
    Folder->Write(name, content);
}

void LoopTest::WriteLinkSettings() {
    // The listen port has to stay on the second line, the one SetListenPort rewrites.
    WriteFile("orvane_cfg.txt", "Listen port\n" + std::to_string(ListenPort) + "\nSend port\n" +
                                    std::to_string(NetLocalPort(Peer)) + "\nHost address\n127.0.0.1\nAdmin password\n" +
                                    kPassword + "\n");
}

void LoopTest::WriteRules(const std::string& welcome, const std::string& voteReply, int voteWindow,
                          const std::string& reject, const std::vector<std::string>& tracks) {
    std::string text = "Welcome message\n" + welcome + "\nEarly vote reply\n" + voteReply +
                       "\nEarly vote window (seconds)\n" + std::to_string(voteWindow) + "\n" + reject +
                       "\nNumber of allowed tracks\n" + std::to_string(tracks.size()) + "\nAllowed tracks\n";
    for (const std::string& track : tracks) text += track + "\n";
    WriteFile("Setup.txt", text);
}

bool LoopTest::HoldListenPort(uint16_t port) {
    NetSocket holder = NetOpenUdp();
    // The new socket is bound before the old holder is closed, so a failure leaves the old holder
    // and ListenPort as they were.
    if (!NetBindAny(holder, port)) {
        NetClose(holder);
        return false;
    }
    NetClose(ListenPortHolder);
    ListenPortHolder = holder;
    if (port == 0) SetListenPort(NetLocalPort(holder));
    return true;
}

void LoopTest::HoldListenPortAgain() {
    if (ListenPortHolder != kNoSocket) return;
    if (HoldListenPort(ListenPort)) return;
    EXPECT_TRUE(HoldListenPort(0));
}

void LoopTest::SetListenPort(uint16_t port) {
    // Settings already read take the new port too, and so do those read
    // at the next start; whatever else the test wrote stays.
    if (ListenPort != 0 && App.LinkSettings.ListenPort == ListenPort) App.LinkSettings.ListenPort = port;
    ListenPort = port;
    const std::filesystem::path settings = Folder->Path() / "orvane_cfg.txt";
    std::ifstream in(settings, std::ios::binary);
    // On the first call from SetUp there is no file yet, and WriteLinkSettings puts the port in
    // afterwards.
    if (!in) return;
    std::ostringstream read;
    read << in.rdbuf();
    in.close();
    std::string text = read.str();
    const size_t first = text.find('\n');
    if (first == std::string::npos) return;
    // Finds the end of the second line at either \r or \n, so the file keeps its line endings. In
    // "Listen port\n4000\n", first is 11 and second is 16, and the 4 characters from 12 on are
    // replaced.
    size_t second = text.find_first_of("\r\n", first + 1);
    if (second == std::string::npos) second = text.size();
    text.replace(first + 1, second - first - 1, std::to_string(port));
    WriteFile("orvane_cfg.txt", text);
}

NetSocket LoopTest::TakeListenPort() {
    NetSocket holder = ListenPortHolder;
    ListenPortHolder = kNoSocket;
    EXPECT_NE(holder, kNoSocket) << "the listen port is no longer the harness's to give";
    return holder;
}

void LoopTest::ReleaseBeforeKey(uint8_t, void* context) {
    LoopTest& self = *static_cast<LoopTest*>(context);
    // Nothing is held once the link has opened or a test has called TakeListenPort. The flag then
    // stays false, so SettleAfterKey does nothing either.
    if (self.ListenPortHolder == kNoSocket) return;
    NetClose(self.ListenPortHolder);
    self.ListenPortHolder = kNoSocket;
    self.ListenPortReleased = true;
}

void LoopTest::SettleAfterKey(uint8_t key, void* context) {
    LoopTest& self = *static_cast<LoopTest*>(context);
    if (!self.ListenPortReleased) return;
    self.ListenPortReleased = false;
    // Ends without holding the port once the link is open, because the program then has it. Five
    // attempts bound the retries if other programs keep taking ports.
    for (int attempt = 0; attempt < 5 && App.LinkSocket == kNoSocket; ++attempt) {
        // A key that opened nothing: the port is held again until the next.
        if (self.HoldListenPort(self.ListenPort)) return;
        // Another program took it in the moment it was free. If that is
        // what failed Tarvik's bind, the key is handled again, in the same
        // cycle, on a new port.
        const bool bindFailed = App.StatusId == StatusId::BindFailed;
        // Also moves the port in settings already read, through SetListenPort, so the repeated key
        // binds the new one.
        EXPECT_TRUE(self.HoldListenPort(0));
        if (!bindFailed) return;
        ReleaseBeforeKey(key, context);
        // This loop does the settling for the repeated key itself, so the flag must not stay set
        // for a later call.
        self.ListenPortReleased = false;
        OnCharKey(key);
    }
}

void LoopTest::Keys(uint32_t ms, const std::string& keys) {
    // Keys(1000, "HS") presses H at 1000 and S at 1100, matching the 100 ms cycle.
    for (size_t i = 0; i < keys.size(); ++i)
        Key(ms + static_cast<uint32_t>(i) * 100, static_cast<uint8_t>(keys[i]));
}

void LoopTest::RunPending(void* context) {
    Pending& pending = *static_cast<Pending*>(context);
    // An entry with an action is a Check or Repeat; one without is a datagram to send.
    if (pending.Action) {
        pending.Action();
        return;
    }
    pending.Owner->SendNow(pending.From, pending.Data);
}

void LoopTest::SendNow(NetSocket from, const Bytes& data) {
    // ListenPort is read at the moment of sending, so datagrams queued earlier follow a port that
    // SettleAfterKey changed.
    NetSendTo(from, data.data(), static_cast<int>(data.size()), NetLoopbackAddress(), ListenPort);
}

void LoopTest::PeerSend(uint32_t ms, const Bytes& data) {
    // The scheduled call keeps a pointer to this entry. A deque leaves its elements in place when
    // more are pushed at the back; a vector could move them.
    PendingActions.push_back({this, Peer, data, {}});
    HeadlessScheduleCall(At(ms), RunPending, &PendingActions.back());
}

void LoopTest::StrangerSend(uint32_t ms, const Bytes& data) {
    PendingActions.push_back({this, Stranger, data, {}});
    HeadlessScheduleCall(At(ms), RunPending, &PendingActions.back());
}

bool LoopTest::StrangerHasOwnAddress() {
    const uint8_t probe[4] = {'P', 'R', 'B', 0};
    NetSendTo(Stranger, probe, sizeof probe, NetLoopbackAddress(), NetLocalPort(Peer));
    uint32_t stranger = 0;
    ParseDottedQuad("127.0.0.2", &stranger);
    // Loopback delivery is immediate, but give it a few tries.
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint8_t buffer[16];
        uint32_t source = 0;
        // The first datagram read decides the answer, so nothing else may be waiting at Peer. The
        // probe is used up here and never reaches Sent.
        if (ReceiveOne(Peer, buffer, sizeof buffer, &source) >= 0) return source == stranger;
        // Real time, not virtual: 100 tries of 10 ms wait about a second at most.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void LoopTest::Check(uint32_t ms, std::function<void()> check) {
    PendingActions.push_back({this, kNoSocket, {}, std::move(check)});
    HeadlessScheduleCall(At(ms), RunPending, &PendingActions.back());
}

void LoopTest::Repeat(uint32_t ms, std::function<bool()> step) {
    // Pushed without an action first, because the action needs the entry's final address to
    // schedule itself again.
    PendingActions.push_back({this, kNoSocket, {}, {}});
    Pending* pending = &PendingActions.back();
    // Rescheduled for the next pump: the next cycle is 100 ms on.
    pending->Action = [pending, step = std::move(step)] {
        if (step()) HeadlessScheduleCall(GetTick() + 1, RunPending, pending);
    };
    HeadlessScheduleCall(At(ms), RunPending, pending);
}

void LoopTest::DrainPeer() {
    uint8_t buffer[1024];
    for (;;) {
        int length = ReceiveOne(Peer, buffer, sizeof buffer);
        if (length < 0) break;
        SentDatagram sent;
        // Drained at the end of each cycle: what arrived was sent by this
        // cycle's steps.
        sent.Tick = GetTick();
        sent.Data.assign(buffer, buffer + length);
        Sent.push_back(std::move(sent));
    }
}

void LoopTest::DrainEachCycle(void* context) {
    LoopTest* self = static_cast<LoopTest*>(context);
    self->DrainPeer();
    if (self->Draining) HeadlessScheduleCall(GetTick() + 1, DrainEachCycle, self);
}

int LoopTest::Run(uint32_t ms) {
    HeadlessScheduleCommand(At(ms), kCommandExit);
    Draining = true;
    // Due at once, so recording starts with the first pump.
    HeadlessScheduleCall(GetTick(), DrainEachCycle, this);
    int code = WinMain(nullptr, 1);
    Draining = false;
    // Picks up what was sent after the last pump, such as anything sent on the way out.
    DrainPeer();
    return code;
}

int LoopTest::RunUnrecorded() {
    return WinMain(nullptr, 1);
}

void LoopTest::Restart() {
    // Closed before ResetAppState clears the state that holds the socket, and before
    // HoldListenPortAgain tries to bind the same port.
    NetClose(App.LinkSocket);
    ResetAppState();
    RestartOperatorRules();
    HeadlessReset();
    HeadlessSetKeyHooks(ReleaseBeforeKey, SettleAfterKey, this);
    HoldListenPortAgain();
    // Datagrams left over from the previous run are read and then dropped with Sent, so they
    // cannot count as the new run's.
    DrainPeer();
    Sent.clear();
    // Offsets count from the new Start: after a run ending at tick 5,002,000 it is 5,102,000. The
    // wall clock is not put back as in SetUp; it goes on from where it stood.
    Start = GetTick() + 100000;
    VirtualClockSet(Start);
}

std::vector<SentDatagram> LoopTest::SentWithTag(const char* tag) const {
    std::vector<SentDatagram> found;
    for (const SentDatagram& sent : Sent)
        if (sent.Tag() == tag) found.push_back(sent);
    return found;
}

std::vector<uint32_t> LoopTest::Relative(const std::vector<SentDatagram>& sent) const {
    std::vector<uint32_t> times;
    // A datagram at tick 5,000,300 with Start at 5,000,000 gives 300. After Restart, only ticks
    // from the new run make sense here.
    for (const SentDatagram& d : sent) times.push_back(d.Tick - Start);
    return times;
}

std::vector<std::string> LoopTest::ChatTextsSent() const {
    std::vector<std::string> texts;
    // The text begins at offset 4, right after the tag and its 0 byte.
    for (const SentDatagram& sent : SentWithTag("MST")) texts.push_back(sent.Text(4));
    return texts;
}

const UiStatusPicture& LoopTest::LastPicture() const {
    // Static so that the returned reference stays valid when no picture has been drawn yet.
    static UiStatusPicture none;
    const HeadlessPicture* last = HeadlessLastPicture();
    return last != nullptr ? last->Picture : none;
}
