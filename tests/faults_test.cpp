// Faults from outside, through the real loop over loopback: a listen port
// held by another program, a host address that is no address, strangers,
// datagrams of the wrong size, a flood, and a simulator that goes away.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "support/harness.h"
#include "wire/text.h"
#include "wire/packets.h"

namespace {

class FaultsTest : public LoopTest {
protected:
    std::vector<uint32_t> Relative(const std::vector<SentDatagram>& sent) const {
        std::vector<uint32_t> times;
        for (const SentDatagram& d : sent) times.push_back(d.Tick - Start);
        return times;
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
    NetSocket squatter = NetOpenUdp();
    ASSERT_TRUE(NetBindAny(squatter, ListenPort));
    int before = -1;
    Check(150, [&] { before = OpenDescriptors(); });
    Keys(200, std::string(200, 'H'));  // one failing H per cycle
    Check(20250, [&] {
        EXPECT_EQ(OpenDescriptors(), before);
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

TEST_F(FaultsTest, StrangersCannotSteerTheRules) {
    if (!StrangerHasOwnAddress()) GTEST_SKIP() << "loopback datagrams all leave from 127.0.0.1 here";
    WriteRules("Welcome", "Too early", 60, "Not here", {"KX1"});
    Keys(100, "H");
    PeerSend(300, MakeState(4, 1, "KX1"));
    PeerSend(300, MakePacket("RST", kRaceStartSize));
    // A stranger's result would close the vote guard, its report would be
    // refused and its vote cancelled; none of it may count.
    for (const Bytes& packet : EveryKindOfPacket()) StrangerSend(1000, packet);
    PeerSend(1000, MakeVote(3));
    Run(2000);
    EXPECT_EQ(App.GameStateImage[kNumConnsOffset], 1);
    EXPECT_FALSE(App.WrongTrack);
    EXPECT_EQ(App.ResultCount, 0);
    EXPECT_STREQ(App.ChatLine, "");
    EXPECT_STREQ(App.StatusLine, "Press S to connect to Velor");
    // Only the simulator's own vote is answered.
    ASSERT_EQ(Sent.size(), 2u);
    EXPECT_EQ(Sent[0].Tag(), "MTC");
    EXPECT_EQ(Sent[0].Data[4], 3);
    EXPECT_EQ(Sent[1].Tag(), "VTC");
}

TEST_F(FaultsTest, DatagramsOfTheWrongSizeChangeOnlyTheStatusLine) {
    struct Case {
        Bytes Data;
        std::string Status;  // what the status line must say afterwards
    };
    std::vector<Case> cases;
    const struct {
        const char* Tag;
        size_t Size;
    } kinds[] = {{"STA", kStateSize},     {"MSO", kChatSize},     {"MSS", kNamedChatSize},
                 {"VTN", kVoteSize},      {"RST", kRaceStartSize}, {"RES", kResultSize},
                 {"RTP", kRtpSize},       {"MPS", kMultiStartSize}};
    for (const auto& kind : kinds) {
        for (size_t size : {size_t{4}, kind.Size - 1, kind.Size + 1, size_t{511}, size_t{512}, size_t{600}}) {
            Bytes data = MakePacket(kind.Tag, size);
            // Content that would act if the datagram were taken.
            for (size_t i = 4; i < size; ++i) data[i] = static_cast<uint8_t>('A' + i % 26);
            cases.push_back({data, std::string("INVALID ") + kind.Tag});
        }
    }
    for (size_t size : {size_t{4}, size_t{5}, size_t{512}, size_t{600}})
        cases.push_back({MakePacket("MPE", size), "End Multi"});
    for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{3}})
        cases.push_back({Bytes(size, 'S'), "INVALID PACKET"});
    cases.push_back({Bytes{'S', 'T', 'A', 'X'}, "INVALID PACKET"});
    for (size_t size : {size_t{4}, size_t{28}, size_t{600}})
        cases.push_back({MakePacket("XYZ", size), "unchanged"});  // unknown tags are ignored silently

    WriteRules("Welcome", "Too early", 600, "Not here", {"KX1"});
    Keys(100, "H");
    PeerSend(300, MakeState(4, 3, "KX1"));
    PeerSend(300, MakePacket("RST", kRaceStartSize));
    PeerSend(300, MakeChat("before"));
    const Bytes state = MakeState(4, 3, "KX1");
    // The cases begin once the welcome for the new connections has gone.
    constexpr uint32_t kFirst = 10000;
    uint32_t raceStart = 0;
    size_t sentBefore = 0;
    Check(kFirst - 50, [&] {
        raceStart = App.RaceStartTick;
        sentBefore = Sent.size();
        EXPECT_EQ(ChatTextsSent(), std::vector<std::string>{"Welcome"});
    });
    for (size_t i = 0; i < cases.size(); ++i) {
        const uint32_t at = kFirst + static_cast<uint32_t>(i) * 200;
        Check(at, [&] { std::strcpy(App.StatusLine, "unchanged"); });
        PeerSend(at, cases[i].Data);
        // Handled in the next cycle.
        Check(at + 150, [&, i] {
            const Case& c = cases[i];
            const std::string what = "case " + std::to_string(i) + ", " + std::to_string(c.Data.size()) + " bytes";
            EXPECT_EQ(App.StatusLine, c.Status) << what;
            EXPECT_EQ(Bytes(App.GameStateImage, App.GameStateImage + kStateSize), state) << what;
            EXPECT_STREQ(App.ChatLine, "before") << what;
            EXPECT_EQ(App.RaceStartTick, raceStart) << what;
            EXPECT_EQ(App.ResultCount, 0) << what;
            EXPECT_FALSE(App.WrongTrack) << what;
            EXPECT_EQ(Sent.size(), sentBefore) << what;
        });
    }
    Run(kFirst + static_cast<uint32_t>(cases.size()) * 200 + 500);
    EXPECT_EQ(Sent.size(), sentBefore);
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

// Senders that never pause: whether or not they outpace Tarvik's reading
// (two unsanitized senders do on a two-core machine), the loop must still
// go round, cycle after cycle, and reach its exit while the flood goes on.
TEST_F(FaultsTest, EndlessFloodCannotHoldTheLoop) {
    constexpr int kSenders = 2;
    const Bytes chat = MakeChat("flood");
    std::atomic<bool> stop{false};
    std::atomic<int> sendersDone{0};
    std::atomic<long> sent{0};
    std::vector<std::thread> senders;
    Keys(100, "H");
    Check(300, [&] {
        for (int i = 0; i < kSenders; ++i) {
            senders.emplace_back([&] {
                NetSocket flooder = NetOpenUdp();
                NetBind(flooder, NetLoopbackAddress(), 0);
                // Bounded, so a loop that does hang still lets the test end.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!stop && std::chrono::steady_clock::now() < until) {
                    NetSendTo(flooder, chat.data(), static_cast<int>(chat.size()), NetLoopbackAddress(), ListenPort);
                    ++sent;
                }
                NetClose(flooder);
                ++sendersDone;
            });
        }
        // The loop goes on only once the flood is in full swing.
        while (sent < 5000 && sendersDone == 0) std::this_thread::yield();
    });
    Run(4500);
    const bool floodWasOn = sendersDone == 0;
    stop = true;
    for (std::thread& sender : senders) sender.join();
    EXPECT_TRUE(floodWasOn) << "the loop only got out once the flood stopped";
    EXPECT_STREQ(App.ChatLine, "flood");
    // The refresh after the H key, then the periodic ones at 2.3 and 4.3 s.
    EXPECT_EQ(App.RefreshCount, 3);
    EXPECT_EQ(HeadlessLastPicture()->Tick - Start, 4300u);
}
