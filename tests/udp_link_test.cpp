#include "link/udp_link.h"
#include "support/harness.h"
#include "wire/text.h"

namespace {

class UdpLinkTest : public LoopTest {};

// The two packets the S key sends.
void ExpectHelloThenInfo(const std::vector<SentDatagram>& sent, uint16_t port, const char* password) {
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Tag(), "HLO");
    ASSERT_EQ(sent[0].Data.size(), 24u);
    EXPECT_EQ(sent[0].Data[4] | (sent[0].Data[5] << 8), port);
    EXPECT_EQ(sent[0].Data[6], 5);
    EXPECT_EQ(sent[0].Text(8), password);
    EXPECT_EQ(sent[1].Data, Bytes({'S', 'S', 'T', 0, 0, 0, 0, 0}));
}

}  // namespace

TEST_F(UdpLinkTest, HOpensTheLinkAndSGreetsTheSimulator) {
    Keys(200, "hs");
    Run(1000);
    EXPECT_EQ(App.LinkStatus, LinkStatus::Ready);
    EXPECT_NE(App.LinkSocket, kNoSocket);
    ExpectHelloThenInfo(Sent, ListenPort, kPassword);
}

TEST_F(UdpLinkTest, PortInUseFailsUntilItIsFreed) {
    NetSocket squatter = NetOpenUdp();
    ASSERT_TRUE(NetBindAny(squatter, ListenPort));
    Keys(200, "H");
    Check(500, [&] {
        EXPECT_STREQ(App.StatusLine, "SetupUDPSocket : bind failed");
        EXPECT_EQ(App.LinkStatus, LinkStatus::NotStarted);
        EXPECT_EQ(App.LinkSocket, kNoSocket);
        NetClose(squatter);
    });
    Keys(600, "H");
    Run(1000);
    EXPECT_EQ(App.LinkStatus, LinkStatus::Ready);
    EXPECT_STREQ(App.StatusLine, "Press S to connect to Velor");
}

TEST_F(UdpLinkTest, ThreeDatagramsInOneCycleAreHandledInOrder) {
    Keys(100, "H");
    // Sent in the same pump: all three wait for the next cycle's poll.
    PeerSend(1000, MakeChat("first"));
    PeerSend(1000, MakeState(2, 3, "KX1"));
    PeerSend(1000, MakeChat("third"));
    std::string chatAfterCycle;
    int connsAfterCycle = -1;
    Check(1100, [&] {
        chatAfterCycle = App.ChatLine;
        connsAfterCycle = App.GameStateImage[13];
    });
    Run(1500);
    EXPECT_EQ(chatAfterCycle, "third");
    EXPECT_EQ(connsAfterCycle, 3);
}

TEST_F(UdpLinkTest, DatagramsFromAnotherAddressChangeNothing) {
    if (!StrangerHasOwnAddress()) GTEST_SKIP() << "loopback datagrams all leave from 127.0.0.1 here";
    Keys(100, "H");
    StrangerSend(500, MakeChat("intruder"));
    StrangerSend(500, MakeState(9, 9, "XX"));
    StrangerSend(500, MakePacket("MPE", 4));
    Run(1500);
    EXPECT_STREQ(App.ChatLine, "");
    EXPECT_EQ(App.GameStateImage[0], 0);
    EXPECT_STREQ(App.StatusLine, "Press S to connect to Velor");
}

// The same rule with the roles turned round, so that it is tested where
// every loopback datagram leaves from 127.0.0.1: the simulator is said to be
// at 127.0.0.2, and the peer at 127.0.0.1 is the stranger.
TEST_F(UdpLinkTest, DatagramsFromLoopbackWhenTheHostIsElsewhereChangeNothing) {
    WriteFile("orvane_cfg.txt", "L\n" + std::to_string(ListenPort) + "\nS\n" + std::to_string(NetLocalPort(Peer)) +
                                    "\nH\n127.0.0.2\nP\npw\n");
    Keys(100, "H");
    PeerSend(500, MakeChat("intruder"));
    PeerSend(500, MakeState(9, 9, "XX"));
    PeerSend(500, MakePacket("MPE", 4));
    Run(1500);
    EXPECT_EQ(App.LinkStatus, LinkStatus::Ready);
    EXPECT_STREQ(App.ChatLine, "");
    EXPECT_EQ(App.GameStateImage[0], 0);
    EXPECT_STREQ(App.StatusLine, "Press S to connect to Velor");
}

TEST_F(UdpLinkTest, HostAddressThatIsNoAddress) {
    // The settings refuse such an address; the link does not rely on it.
    Check(50, [] { CopyText(App.LinkSettings.HostAddress, "localhost"); });
    Keys(100, "HS");
    PeerSend(800, MakeChat("dropped"));
    Run(34000);  // keep-alives too
    EXPECT_EQ(App.LinkStatus, LinkStatus::Ready);
    EXPECT_TRUE(Sent.empty());
    EXPECT_STREQ(App.ChatLine, "");
}

TEST_F(UdpLinkTest, SendsBeforeTheLinkIsOpenHaveNoEffect) {
    EXPECT_LT(SendTagPacket("ACK", 0), 0);
    EXPECT_EQ(App.LinkSocket, kNoSocket);
    EXPECT_STREQ(App.StatusLine, "");
}

TEST_F(UdpLinkTest, OversizedDatagramIsCutTo512Bytes) {
    Keys(100, "H");
    PeerSend(500, MakePacket("MPE", 600));
    PeerSend(700, MakePacket("STA", 600));
    std::string afterMpe;
    Check(600, [&] { afterMpe = App.StatusLine; });
    Run(1000);
    EXPECT_EQ(afterMpe, "End Multi");
    EXPECT_STREQ(App.StatusLine, "INVALID STA");
}
