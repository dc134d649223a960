// The sockets backend on its own, over loopback: the behaviour the link
// relies on must be the same whichever backend is built.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net.h"
#include "wire/address.h"

namespace {

class NetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(NetStartup());
        Receiver = Open();
        Other = Open();
        Sender = Open();
        ASSERT_TRUE(NetWatchReadable(Receiver));
        ASSERT_TRUE(NetWatchReadable(Other));
    }
    void TearDown() override {
        NetClose(Receiver);
        NetClose(Other);
        NetClose(Sender);
        NetCleanup();
    }

    static NetSocket Open() {
        NetSocket socket = NetOpenUdp();
        EXPECT_NE(socket, kNoSocket);
        EXPECT_TRUE(NetBind(socket, NetLoopbackAddress(), 0));
        return socket;
    }

    void Send(const std::vector<uint8_t>& bytes) { SendTo(Receiver, bytes); }
    void SendTo(NetSocket to, const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(NetSendTo(Sender, bytes.data(), static_cast<int>(bytes.size()), NetLoopbackAddress(),
                            NetLocalPort(to)),
                  static_cast<int>(bytes.size()));
    }

    // One datagram, {0xEE} when the receive brought none.
    static std::vector<uint8_t> Receive(NetSocket from, int capacity) {
        std::vector<uint8_t> buffer(static_cast<size_t>(capacity));
        NetDatagram datagram;
        if (NetReceive(from, buffer.data(), capacity, &datagram) != NetReceived::Datagram) return {0xEE};
        buffer.resize(static_cast<size_t>(datagram.Length));
        return buffer;
    }

    // Receives as the link does, until the socket says nothing is waiting.
    // Loopback delivery is immediate.
    std::vector<std::vector<uint8_t>> Drain(int capacity) {
        std::vector<std::vector<uint8_t>> got;
        std::vector<uint8_t> buffer(static_cast<size_t>(capacity));
        NetDatagram datagram;
        for (int guard = 0; guard < 64; ++guard) {
            if (NetReceive(Receiver, buffer.data(), capacity, &datagram) != NetReceived::Datagram) break;
            got.emplace_back(buffer.begin(), buffer.begin() + datagram.Length);
        }
        return got;
    }

    NetSocket Receiver = kNoSocket;
    NetSocket Other = kNoSocket;  // a second receiver, for queries on two sockets
    NetSocket Sender = kNoSocket;
};

TEST_F(NetTest, EveryWaitingDatagramIsReportedAndTakenInOrder) {
    Send({1});
    Send({2, 2});
    Send({3, 3, 3});
    auto got = Drain(16);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], std::vector<uint8_t>({1}));
    EXPECT_EQ(got[1], std::vector<uint8_t>({2, 2}));
    EXPECT_EQ(got[2], std::vector<uint8_t>({3, 3, 3}));
    // Nothing waiting: the receive says so at once instead of waiting.
    uint8_t buffer[4];
    NetDatagram datagram;
    EXPECT_EQ(NetReceive(Receiver, buffer, sizeof buffer, &datagram), NetReceived::Nothing);
}

TEST_F(NetTest, LongerDatagramIsCutToTheBufferAndTheNextStillArrives) {
    std::vector<uint8_t> longer(600);
    for (size_t i = 0; i < longer.size(); ++i) longer[i] = static_cast<uint8_t>(i);
    Send(longer);
    Send({7});
    auto got = Drain(512);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::vector<uint8_t>(longer.begin(), longer.begin() + 512));
    EXPECT_EQ(got[1], std::vector<uint8_t>({7}));
}

TEST_F(NetTest, SourceAddressAndPortAreReported) {
    Send({9});
    uint8_t buffer[4];
    NetDatagram datagram;
    ASSERT_EQ(NetReceive(Receiver, buffer, sizeof buffer, &datagram), NetReceived::Datagram);
    EXPECT_EQ(datagram.Length, 1);
    EXPECT_EQ(datagram.Source, NetLoopbackAddress());
    EXPECT_EQ(datagram.SourcePort, NetLocalPort(Sender));
}

TEST_F(NetTest, AClosedOrMissingSocketFailsInsteadOfWaiting) {
    uint8_t buffer[4];
    NetDatagram datagram;
    EXPECT_EQ(NetReceive(kNoSocket, buffer, sizeof buffer, &datagram), NetReceived::Failed);
    EXPECT_LT(NetSendTo(kNoSocket, buffer, 1, NetLoopbackAddress(), 1), 0);
}

// A send to a port nobody listens on may bring back an error report; it
// must cost neither the datagrams behind it nor a spin.
TEST_F(NetTest, SendToAClosedPortLosesNothingBehindIt) {
    NetSocket gone = Open();
    uint16_t closedPort = NetLocalPort(gone);
    NetClose(gone);
    const uint8_t lost[1] = {0};
    NetSendTo(Receiver, lost, 1, NetLoopbackAddress(), closedPort);
    Send({4});
    Send({5});
    auto got = Drain(16);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::vector<uint8_t>({4}));
    EXPECT_EQ(got[1], std::vector<uint8_t>({5}));
}

// Each watched socket holds resources of its own; closing must free them,
// or a program that opens and closes sockets runs out.
TEST_F(NetTest, WatchingSurvivesManyOpenAndCloseCycles) {
    for (int i = 0; i < 300; ++i) {
        NetSocket socket = Open();
        ASSERT_TRUE(NetWatchReadable(socket)) << "cycle " << i;
        NetClose(socket);
    }
    Send({6});
    EXPECT_EQ(Drain(16).size(), 1u);
}

// Where the system can filter a socket by source address, only the chosen
// source's datagrams reach it, from whatever port; the rest are gone
// without a receive. Both ways round, so the comparison is known to look
// at the address.
TEST_F(NetTest, AFilteredSocketReceivesOnlyFromItsSource) {
    uint32_t second = 0;
    ParseDottedQuad("127.0.0.2", &second);
    NetSocket elsewhere = NetOpenUdp();
    ASSERT_TRUE(NetBind(elsewhere, second, 0));
    const struct {
        uint32_t Source;
        NetSocket Passes;
        NetSocket Dropped;
    } cases[] = {{NetLoopbackAddress(), Sender, elsewhere}, {second, elsewhere, Sender}};
    for (const auto& c : cases) {
        NetSocket receiver = Open();
        ASSERT_TRUE(NetWatchReadable(receiver));
        if (!NetAcceptOnlyFrom(receiver, c.Source)) {
            NetClose(receiver);
            NetClose(elsewhere);
            GTEST_SKIP() << "no socket filter by source address on this system";
        }
        const uint8_t dropped[1] = {1};
        const uint8_t passes[1] = {2};
        NetSendTo(c.Dropped, dropped, 1, NetLoopbackAddress(), NetLocalPort(receiver));
        NetSendTo(c.Passes, passes, 1, NetLoopbackAddress(), NetLocalPort(receiver));
        NetSendTo(c.Dropped, dropped, 1, NetLoopbackAddress(), NetLocalPort(receiver));
        EXPECT_EQ(Receive(receiver, 16), std::vector<uint8_t>({2}));
        EXPECT_EQ(Receive(receiver, 16), std::vector<uint8_t>({0xEE}));
        NetClose(receiver);
    }
    NetClose(elsewhere);
}

TEST_F(NetTest, TheReceiveBufferGrowsOnRequest) {
    const int before = NetReceiveBufferSize(Receiver);
    ASSERT_GT(before, 0);
    ASSERT_TRUE(NetSetReceiveBuffer(Receiver, 4 * before));
    EXPECT_GT(NetReceiveBufferSize(Receiver), before);
    EXPECT_FALSE(NetSetReceiveBuffer(kNoSocket, before));
    EXPECT_EQ(NetReceiveBufferSize(kNoSocket), 0);
}

// A backend that keeps a table of the sockets it watches (on Windows, an
// event each) runs out of room at some point: watching must then fail, the
// sockets already watched must go on working, and closing one must make
// room again.
TEST_F(NetTest, AFullTableOfWatchedSocketsRefusesUntilOneIsClosed) {
    constexpr int kMost = 200;
    std::vector<NetSocket> watched;
    NetSocket refused = kNoSocket;
    for (int i = 0; i < kMost && refused == kNoSocket; ++i) {
        NetSocket socket = Open();
        if (NetWatchReadable(socket))
            watched.push_back(socket);
        else
            refused = socket;
    }
    if (refused == kNoSocket) {
        for (NetSocket socket : watched) NetClose(socket);
        GTEST_SKIP() << "this backend watches any number of sockets (" << kMost << " tried)";
    }
    EXPECT_FALSE(NetWatchReadable(refused)) << "still full";
    SendTo(watched.back(), {5});
    EXPECT_EQ(Receive(watched.back(), 16), std::vector<uint8_t>({5}));

    NetClose(watched.front());
    watched.erase(watched.begin());
    EXPECT_TRUE(NetWatchReadable(refused));
    SendTo(refused, {6});
    EXPECT_EQ(Receive(refused, 16), std::vector<uint8_t>({6}));
    for (NetSocket socket : watched) NetClose(socket);
    NetClose(refused);
}

}  // namespace

// Two sockets of one process each get their own datagrams, in order.
TEST_F(NetTest, TwoSocketsEachReceiveTheirOwnDatagramsInOrder) {
    SendTo(Receiver, {1});
    SendTo(Other, {2});
    SendTo(Receiver, {3});
    EXPECT_EQ(Receive(Other, 16), std::vector<uint8_t>({2}));
    EXPECT_EQ(Receive(Receiver, 16), std::vector<uint8_t>({1}));
    EXPECT_EQ(Receive(Other, 16), std::vector<uint8_t>({0xEE}));
    EXPECT_EQ(Receive(Receiver, 16), std::vector<uint8_t>({3}));
    EXPECT_EQ(Receive(Receiver, 16), std::vector<uint8_t>({0xEE}));
}

// A socket closed with a datagram waiting: a new socket, which may well
// get the same descriptor, starts empty.
TEST_F(NetTest, ClosedSocketLeavesNothingForTheNextOne) {
    SendTo(Receiver, {9});
    NetClose(Receiver);
    Receiver = Open();
    ASSERT_TRUE(NetWatchReadable(Receiver));
    EXPECT_EQ(Receive(Receiver, 16), std::vector<uint8_t>({0xEE}));
    SendTo(Receiver, {4});
    EXPECT_EQ(Receive(Receiver, 16), std::vector<uint8_t>({4}));
}

// A send the system refuses says why, in the system's own words on one
// line: a datagram larger than UDP can carry is refused everywhere.
TEST_F(NetTest, ARefusedSendSaysWhy) {
    const std::vector<uint8_t> huge(70000, 'x');
    ASSERT_LT(NetSendTo(Sender, huge.data(), static_cast<int>(huge.size()), NetLoopbackAddress(),
                        NetLocalPort(Receiver)),
              0);
    const int code = NetLastError();
    EXPECT_NE(code, 0);
    char reason[256];
    NetErrorText(code, reason, sizeof reason);
    const std::string text = reason;
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    // Cut to the room given, and ended.
    char small[8];
    NetErrorText(code, small, sizeof small);
    EXPECT_EQ(std::string(small), text.substr(0, 7));
}
