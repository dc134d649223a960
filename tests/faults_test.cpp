// Faults from outside, through the real loop over loopback: a listen port
// held by another program, a host address that is no address, strangers
// and their floods, a flood from the simulator, and a simulator that goes
// away. (A flood that never ends is in link_faults_test.cpp, where the
// sockets never run dry.)
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "support/harness.h"
#include "support/under_wine.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

class FaultsTest : public LoopTest {
protected:
    // orvane_cfg.txt with the simulator said to be at `host`.
    void WriteHostAddress(const std::string& host) {
        WriteFile("orvane_cfg.txt", "L\n" + std::to_string(ListenPort) + "\nS\n" +
                                        std::to_string(NetLocalPort(Peer)) + "\nH\n" + host + "\nP\npw\n");
    }
};

// Open descriptors of this process, where the system shows them.
int OpenDescriptors() {
    const std::filesystem::path fds = "/proc/self/fd";
    std::error_code error;
    int count = 0;
    for (auto it = std::filesystem::directory_iterator(fds, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error))
        ++count;
    return error ? -1 : count;
}

// Every packet the simulator may send, well-formed, with content that
// would change the state or make Tarvik answer if it were taken.
std::vector<Bytes> EveryKindOfPacket() {
    Bytes mss = MakePacket("MSS", kNamedChatSize);
    PutField(mss, kNameAOffset, "A");
    PutField(mss, kNameBOffset, "B");
    PutField(mss, kNamedTextOffset, "T");
    Bytes mps = MakePacket("MPS", kMultiStartSize);
    mps[kIsHostOffset] = 1;
    PutField(mps, kMultiNameOffset, "host");
    return {MakePacket("RST", kRaceStartSize), MakeState(4, 3, "ZZ9"), MakeVote(3),
            MakeChat("taken"),                 mss,                    MakePacket("RES", kResultSize),
            MakePacket("RTP", kRtpSize),       mps,                    MakePacket("MPE", 4)};
}

}  // namespace

TEST_F(FaultsTest, RepeatedBindFailuresLeakNoSocket) {
    if (OpenDescriptors() < 0) GTEST_SKIP() << "no list of open descriptors here";
    NetSocket squatter = TakeListenPort();
    int before = -1;
    Check(150, [&] { before = OpenDescriptors(); });
    constexpr int kAttempts = 200;
    Keys(200, std::string(kAttempts, 'H'));  // one failing H per cycle
    Check(20250, [&] {
        // A leak costs one descriptor per failed H. Under Wine the list is
        // the emulator's, whose own descriptors come and go by a few: room
        // for those there, which still catches a leak on every H, and none
        // anywhere else, where one descriptor left behind fails.
        const int room = RunningUnderWine() ? kAttempts / 4 : 0;
        EXPECT_LE(OpenDescriptors() - before, room);
        EXPECT_STREQ(App.StatusLine, "SetupUDPSocket : bind failed");
        EXPECT_EQ(App.LinkSocket, kNoSocket);
        NetClose(squatter);
    });
    Keys(20300, "H");
    Run(21000);
    EXPECT_EQ(App.LinkStatus, LinkStatus::Ready);
}

class BadHostTest : public FaultsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadHostTest, SendsHaveNoEffectAndEveryDatagramIsDropped) {
    // The settings refuse such an address at start-up; the link does not
    // rely on that.
    const char* host = GetParam();
    Check(50, [host] { CopyText(App.LinkSettings.HostAddress, host); });
    WriteRules("Welcome", "Too early", 60, "Not here", {"KX1"});
    Keys(100, "HSITx\r");
    Keys(800, "Cq");
    for (const Bytes& packet : EveryKindOfPacket()) {
        PeerSend(1000, packet);
        StrangerSend(1000, packet);
    }
    Run(36000);  // keep-alives and control ticks too
    EXPECT_EQ(App.LinkStatus, LinkStatus::Ready);
    EXPECT_TRUE(Sent.empty());
    EXPECT_STREQ(App.ChatLine, "");
    EXPECT_STREQ(App.StatusLine, "");  // the q of C q ended its prompt; nothing came in after
    EXPECT_EQ(App.GameStateImage[0], 0);
    EXPECT_EQ(App.RaceStartTick, 0u);
    EXPECT_EQ(App.ResultCount, 0);
    EXPECT_GE(App.RefreshCount, 17);  // the loop kept its pace
}

INSTANTIATE_TEST_SUITE_P(NotAnAddress, BadHostTest,
                         ::testing::Values("", "localhost", "256.0.0.1", "127.0.0.1 ", " 127.0.0.1", "127.1",
                                           "127.0.0.1.1", "::1", "0x7f.0.0.1"));

// Only datagrams from HostAddress count, whatever they hold and whichever
// port they come from. Both ways round: a stranger at 127.0.0.2 beside the
// simulator at 127.0.0.1, and, so that the rule is tested where every
// loopback datagram leaves from 127.0.0.1 (under Wine), a simulator said
// to be at 127.0.0.2 with the peer at 127.0.0.1 as the stranger.
struct StrangerCase {
    const char* Name;
    const char* HostAddress;
    bool PeerIsHost;  // else the peer is the stranger and the simulator is silent
};

class StrangerTest : public FaultsTest, public ::testing::WithParamInterface<StrangerCase> {};

TEST_P(StrangerTest, StrangersCannotSteerTheRules) {
    const StrangerCase& c = GetParam();
    if (c.PeerIsHost && !StrangerHasOwnAddress()) GTEST_SKIP() << "loopback datagrams all leave from 127.0.0.1 here";
    WriteHostAddress(c.HostAddress);
    WriteRules("Welcome", "Too early", 60, "Not here", {"KX1"});
    Keys(100, "H");
    const Bytes hostState = MakeState(4, 1, "KX1");
    if (c.PeerIsHost) {
        PeerSend(300, hostState);
        PeerSend(300, MakePacket("RST", kRaceStartSize));
    }
    // A stranger's result would close the vote guard, its report would be
    // refused and its vote cancelled; none of it may count.
    for (const Bytes& packet : EveryKindOfPacket()) {
        if (c.PeerIsHost)
            StrangerSend(1000, packet);
        else
            PeerSend(1000, packet);
    }
    if (c.PeerIsHost) PeerSend(1000, MakeVote(3));
    Run(2000);
    EXPECT_EQ(Bytes(App.GameStateImage, App.GameStateImage + kStateSize),
              c.PeerIsHost ? hostState : Bytes(kStateSize, 0));
    EXPECT_FALSE(App.WrongTrack);
    EXPECT_EQ(App.ResultCount, 0);
    EXPECT_STREQ(App.ChatLine, "");
    EXPECT_STREQ(App.StatusLine, "Press S to connect to Velor");
    if (!c.PeerIsHost) {
        EXPECT_EQ(App.RaceStartTick, 0u);
        EXPECT_TRUE(Sent.empty());
        return;
    }
    // Only the simulator's own vote is answered.
    ASSERT_EQ(Sent.size(), 2u);
    EXPECT_EQ(Sent[0].Tag(), "MTC");
    EXPECT_EQ(Sent[0].Data[4], 3);
    EXPECT_EQ(Sent[1].Tag(), "VTC");
}

INSTANTIATE_TEST_SUITE_P(BothWaysRound, StrangerTest,
                         ::testing::Values(StrangerCase{"AtAnotherLoopbackAddress", "127.0.0.1", true},
                                           StrangerCase{"AtTheLoopbackAddressWhenTheHostIsElsewhere", "127.0.0.2",
                                                        false}),
                         [](const ::testing::TestParamInfo<StrangerCase>& param) {
                             return std::string(param.param.Name);
                         });

// A stranger's flood must not take the room the simulator's reports need.
// Where the system filters sockets by source address, the stranger's
// datagrams never reach the queue: more of them than the whole buffer
// holds, sent between two cycles, leave every report behind them room.
TEST_F(FaultsTest, StrangersTakeNoRoomFromTheSimulator) {
    if (!StrangerHasOwnAddress()) GTEST_SKIP() << "loopback datagrams all leave from 127.0.0.1 here";
    NetSocket probe = NetOpenUdp();
    const bool filtered = NetAcceptOnlyFrom(probe, NetLoopbackAddress());
    NetClose(probe);
    if (!filtered)
        GTEST_SKIP() << "no socket filter by source address on this system: strangers' datagrams take room "
                        "until they are read and dropped";
    constexpr int kReports = 200;
    Keys(100, "H");
    int strangers = 0;
    Check(1000, [&] {
        const int room = NetReceiveBufferSize(App.LinkSocket);
        ASSERT_GT(room, 0);
        // Each datagram takes at least its own bytes of the buffer.
        const Bytes flood = MakeChat("intruder");
        strangers = room / static_cast<int>(flood.size()) + 1;
        for (int i = 0; i < strangers; ++i) SendNow(Stranger, flood);
        for (int i = 0; i < kReports; ++i) SendNow(Peer, MakePacket("RES", kResultSize));
    });
    Run(1500);
    EXPECT_EQ(App.ResultCount, kReports) << "reports taken behind " << strangers << " datagrams from a stranger";
    EXPECT_STREQ(App.ChatLine, "");
}

TEST_F(FaultsTest, FloodOfDatagramsIsHandledInOrderWhileKeysStillAct) {
    constexpr int kTotal = 100000;
    constexpr int kPerCycle = 100;  // the socket buffer holds well over this
    constexpr uint32_t kFloodStart = 1000;
    Keys(100, "H");
    int sent = 0;
    int results = 0;
    std::string lastChat;
    bool intact = true;
    Repeat(kFloodStart, [&] {
        // The batch sent in the previous pump was handled in this cycle.
        if (sent > 0 && (lastChat != App.ChatLine || results != App.ResultCount || App.StatusLine[0] == 'I')) {
            ADD_FAILURE() << "after " << sent << " datagrams: chat \"" << App.ChatLine << "\", " << App.ResultCount
                          << " results, status \"" << App.StatusLine << "\"";
            intact = false;
            return false;
        }
        if (sent == kTotal) return false;
        // Chat lines numbered in sending order, results in between.
        for (int i = 0; i < kPerCycle; ++i, ++sent) {
            if (sent % 2 == 0) {
                lastChat = "line " + std::to_string(sent);
                SendNow(Peer, MakeChat(lastChat.c_str()));
            } else {
                SendNow(Peer, MakePacket("RES", kResultSize));
                ++results;
            }
        }
        return true;
    });

    // Typed during the flood: each key shows in the picture of the next
    // cycle, and Enter sends the line at once.
    const uint32_t typing = 45000;
    Keys(typing, "Thi\r");
    const char* expected[] = {"", "h", "hi", "T : msg, C : char, S : start, I : info"};
    for (int k = 0; k < 4; ++k) {
        Check(typing + k * 100 + 50, [&, k] {
            const HeadlessPicture* picture = HeadlessLastPicture();
            ASSERT_NE(picture, nullptr);
            EXPECT_EQ(picture->Tick, At(typing + k * 100 + 100)) << k;
            EXPECT_STREQ(picture->Picture.Lines[6].Text, expected[k]) << k;
        });
    }
    const uint32_t end = kFloodStart + (kTotal / kPerCycle) * 100 + 1000;
    Run(end);
    EXPECT_TRUE(intact);
    EXPECT_EQ(sent, kTotal);
    EXPECT_EQ(App.ResultCount, kTotal / 2);
    EXPECT_EQ(std::string(App.ChatLine), "line " + std::to_string(kTotal - 2));

    std::vector<SentDatagram> lines = SentWithTag("MST");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Text(4), "hi");
    EXPECT_EQ(lines[0].Tick, At(typing + 400));  // sent in the Enter's pump, drained at the next
    // Keep-alives kept their beat through the flood.
    std::vector<uint32_t> acks = Relative(SentWithTag("ACK"));
    ASSERT_FALSE(acks.empty());
    for (size_t i = 0; i < acks.size(); ++i) EXPECT_EQ(acks[i], 30100 + 2000 * i) << i;
    EXPECT_EQ(acks.back(), 30100 + 2000 * ((end - 30100) / 2000));
}

TEST_F(FaultsTest, SimulatorGoesAwayAndComesBack) {
    WriteRules("Welcome", "", 0, "", {});
    Connect(100);
    PeerSend(1000, MakeState(2, 1, "KX1"));
    const uint16_t peerPort = NetLocalPort(Peer);
    Check(5000, [&] {
        NetClose(Peer);  // the simulator's port is closed: sends to it bounce
        Peer = kNoSocket;
    });
    Keys(10000, "I");
    Keys(12000, "Tgone\r");
    Check(59950, [&] {
        EXPECT_EQ(App.LinkStatus, LinkStatus::Ready);
        EXPECT_STREQ(App.StatusLine, "");
        Peer = NetOpenUdp();
        ASSERT_TRUE(NetBind(Peer, NetLoopbackAddress(), peerPort));
        NetWatchReadable(Peer);
    });
    NetSocket restarted = kNoSocket;
    Check(60500, [&] {
        SendNow(Peer, MakeChat("back again"));
        // A simulator that restarted may report from another port.
        restarted = NetOpenUdp();
        ASSERT_TRUE(NetBind(restarted, NetLoopbackAddress(), 0));
        SendNow(restarted, MakeState(3, 2, "KX1"));
    });
    Keys(61000, "I");
    int refreshesWhileAway = 0;
    Check(5050, [&] { refreshesWhileAway = App.RefreshCount; });
    Check(59900, [&] { refreshesWhileAway = App.RefreshCount - refreshesWhileAway; });
    Run(70000);
    NetClose(restarted);

    EXPECT_GE(refreshesWhileAway, 27);  // at least one every 2 s: the loop ran on
    EXPECT_EQ(App.LinkStatus, LinkStatus::Ready);
    EXPECT_STREQ(App.ChatLine, "back again");
    EXPECT_EQ(App.GameStateImage[kNumConnsOffset], 2);
    // What reached the simulator: its greeting before it went, nothing
    // while it was away, and after it came back the keep-alives, the info
    // request and the welcome for the new connection.
    std::vector<std::string> tags;
    for (const SentDatagram& d : Sent)
        if (d.Tick - Start < 5000 || d.Tag() != "ACK") tags.push_back(d.Tag());
    EXPECT_EQ(tags, (std::vector<std::string>{"HLO", "SST", "SST", "MST"}));
    EXPECT_EQ(ChatTextsSent(), (std::vector<std::string>{"Welcome"}));
    std::vector<uint32_t> acks = Relative(SentWithTag("ACK"));
    ASSERT_FALSE(acks.empty());
    EXPECT_EQ(acks.front(), 60100u);
    for (size_t i = 1; i < acks.size(); ++i) EXPECT_EQ(acks[i] - acks[i - 1], 2000u);
}
