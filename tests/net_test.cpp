// The sockets backend on its own, over loopback: the behaviour the link
// relies on must be the same whichever backend is built.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/net.h"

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

    static std::vector<uint8_t> Receive(NetSocket from, int capacity) {
        std::vector<uint8_t> buffer(static_cast<size_t>(capacity));
        int length = NetReceiveFrom(from, buffer.data(), capacity, nullptr, nullptr);
        if (length < 0) return {0xEE};  // marks a failed receive
        buffer.resize(static_cast<size_t>(length));
        return buffer;
    }

    // Polls as the link does: query, then take one datagram, until the
    // query reports nothing. Loopback delivery is immediate.
    std::vector<std::vector<uint8_t>> Drain(int capacity) {
        std::vector<std::vector<uint8_t>> got;
        std::vector<uint8_t> buffer(static_cast<size_t>(capacity));
        for (int guard = 0; guard < 64 && NetQueryReadable(Receiver) == NetReadiness::Readable; ++guard) {
            int length = NetReceiveFrom(Receiver, buffer.data(), capacity, nullptr, nullptr);
            if (length >= 0) got.emplace_back(buffer.begin(), buffer.begin() + length);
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
    EXPECT_EQ(NetQueryReadable(Receiver), NetReadiness::Nothing);
    // Nothing waiting: the receive fails at once instead of waiting.
    uint8_t buffer[4];
    EXPECT_LT(NetReceiveFrom(Receiver, buffer, sizeof buffer, nullptr, nullptr), 0);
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
    ASSERT_EQ(NetQueryReadable(Receiver), NetReadiness::Readable);
    uint8_t buffer[4];
    uint32_t source = 0;
    uint16_t port = 0;
    EXPECT_EQ(NetReceiveFrom(Receiver, buffer, sizeof buffer, &source, &port), 1);
    EXPECT_EQ(source, NetLoopbackAddress());
    EXPECT_EQ(port, NetLocalPort(Sender));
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

TEST(NetAddress, OnlyDottedQuadsParse) {
    struct Case {
        const char* Text;
        bool Valid;
        uint8_t Bytes[4];
    };
    const Case cases[] = {
        {"127.0.0.1", true, {127, 0, 0, 1}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"10.20.30.40", true, {10, 20, 30, 40}},
        {"256.0.0.1", false, {}},
        {"1.2.3", false, {}},
        {"1.2.3.4.5", false, {}},
        {"1.2.3.4 ", false, {}},
        {" 1.2.3.4", false, {}},
        {"1..3.4", false, {}},
        {"01.2.3.4", false, {}},
        {"1.2.3.-4", false, {}},
        {"1234.1.1.1", false, {}},
        {"localhost", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        uint32_t address = 0xDEADBEEF;
        EXPECT_EQ(NetParseAddress(c.Text, &address), c.Valid) << '"' << c.Text << '"';
        if (!c.Valid) continue;
        uint8_t bytes[4];
        std::memcpy(bytes, &address, sizeof bytes);  // network order: first part first
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), std::vector<uint8_t>(c.Bytes, c.Bytes + 4)) << c.Text;
    }
    uint32_t unused = 0;
    EXPECT_FALSE(NetParseAddress(nullptr, &unused));
}

}  // namespace

// A backend may learn readiness by receiving ahead: what it holds must
// reach the right socket, whole and only once.
TEST_F(NetTest, QueriesOnTwoSocketsEachReceiveTheirOwnDatagramsInOrder) {
    SendTo(Receiver, {1});
    SendTo(Other, {2});
    SendTo(Receiver, {3});
    ASSERT_EQ(NetQueryReadable(Receiver), NetReadiness::Readable);
    ASSERT_EQ(NetQueryReadable(Other), NetReadiness::Readable);
    EXPECT_EQ(Receive(Other, 16), std::vector<uint8_t>({2}));
    uint32_t source = 0;
    uint16_t port = 0;
    uint8_t buffer[16];
    ASSERT_EQ(NetReceiveFrom(Receiver, buffer, sizeof buffer, &source, &port), 1);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(source, NetLoopbackAddress());
    EXPECT_EQ(port, NetLocalPort(Sender));
    EXPECT_EQ(NetQueryReadable(Other), NetReadiness::Nothing);
    ASSERT_EQ(NetQueryReadable(Receiver), NetReadiness::Readable);
    EXPECT_EQ(Receive(Receiver, 16), std::vector<uint8_t>({3}));
    EXPECT_EQ(NetQueryReadable(Receiver), NetReadiness::Nothing);
    EXPECT_EQ(Receive(Receiver, 16), std::vector<uint8_t>({0xEE}));
}

TEST_F(NetTest, DatagramSeenByTheQueryIsCutOnlyToTheReceiversBuffer) {
    std::vector<uint8_t> big(2000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    SendTo(Receiver, big);
    SendTo(Receiver, big);
    ASSERT_EQ(NetQueryReadable(Receiver), NetReadiness::Readable);
    EXPECT_EQ(Receive(Receiver, 512), std::vector<uint8_t>(big.begin(), big.begin() + 512));
    ASSERT_EQ(NetQueryReadable(Receiver), NetReadiness::Readable);
    EXPECT_EQ(Receive(Receiver, 4096), big);
}

// A socket closed while its datagram was seen but not taken: a new socket,
// which may well get the same descriptor, starts empty.
TEST_F(NetTest, ClosedSocketLeavesNothingForTheNextOne) {
    SendTo(Receiver, {9});
    ASSERT_EQ(NetQueryReadable(Receiver), NetReadiness::Readable);
    NetClose(Receiver);
    Receiver = Open();
    ASSERT_TRUE(NetWatchReadable(Receiver));
    EXPECT_EQ(NetQueryReadable(Receiver), NetReadiness::Nothing);
    EXPECT_EQ(Receive(Receiver, 16), std::vector<uint8_t>({0xEE}));
    SendTo(Receiver, {4});
    ASSERT_EQ(NetQueryReadable(Receiver), NetReadiness::Readable);
    EXPECT_EQ(Receive(Receiver, 16), std::vector<uint8_t>({4}));
}
