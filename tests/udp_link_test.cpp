/*
 * Drives the link to the simulator through the operator's keys: H opens and binds the UDP socket,
 * S sends the greeting, and a failed bind leaves the link closed until H is pressed again. Also
 * checks that waiting datagrams are handled in the order sent and that sending without a socket
 * fails quietly.
 */
#include "link/udp_link.h"
#include "support/harness.h"

namespace {

class UdpLinkTest : public LoopTest {};

// The two packets the S key sends.
void ExpectHelloThenInfo(const std::vector<SentDatagram>& sent, uint16_t port, const char* password) {
    // An ASSERT here ends just this helper, not the calling test; it guards the indexing below.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Tag(), "HLO");
    ASSERT_EQ(sent[0].Data.size(), 24u);
    // The port is sent low byte first.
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
    // Holds the port so that the bind of the H key fails; closed in the check at 500, before the
    // second H at 600.
    NetSocket squatter = TakeListenPort();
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

TEST_F(UdpLinkTest, SendsBeforeTheLinkIsOpenHaveNoEffect) {
    EXPECT_LT(SendTagPacket("ACK", 0), 0);
    EXPECT_EQ(App.LinkSocket, kNoSocket);
    EXPECT_STREQ(App.StatusLine, "");
}
