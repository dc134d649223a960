// The readiness query and the receive on loopback where more than one
// socket is in play: a backend may learn readiness by receiving ahead, and
// what it holds must reach the right socket, whole and only once.
#include <gtest/gtest.h>

#include <vector>

#include "link/net.h"

namespace {

class SocketReadinessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(NetStartup());
        A = Open();
        B = Open();
        Sender = Open();
    }
    void TearDown() override {
        NetClose(A);
        NetClose(B);
        NetClose(Sender);
        NetCleanup();
    }

    static NetSocket Open() {
        NetSocket socket = NetOpenUdp();
        EXPECT_NE(socket, kNoSocket);
        EXPECT_TRUE(NetBind(socket, NetLoopbackAddress(), 0));
        EXPECT_TRUE(NetWatchReadable(socket));
        return socket;
    }

    void Send(NetSocket to, std::vector<uint8_t> bytes) {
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

    NetSocket A = kNoSocket;
    NetSocket B = kNoSocket;
    NetSocket Sender = kNoSocket;
};

}  // namespace

TEST_F(SocketReadinessTest, QueriesOnTwoSocketsEachReceiveTheirOwnDatagramsInOrder) {
    Send(A, {1});
    Send(B, {2});
    Send(A, {3});
    ASSERT_EQ(NetQueryReadable(A), NetReadiness::Readable);
    ASSERT_EQ(NetQueryReadable(B), NetReadiness::Readable);
    EXPECT_EQ(Receive(B, 16), std::vector<uint8_t>({2}));
    uint32_t source = 0;
    uint16_t port = 0;
    uint8_t buffer[16];
    ASSERT_EQ(NetReceiveFrom(A, buffer, sizeof buffer, &source, &port), 1);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(source, NetLoopbackAddress());
    EXPECT_EQ(port, NetLocalPort(Sender));
    EXPECT_EQ(NetQueryReadable(B), NetReadiness::Nothing);
    ASSERT_EQ(NetQueryReadable(A), NetReadiness::Readable);
    EXPECT_EQ(Receive(A, 16), std::vector<uint8_t>({3}));
    EXPECT_EQ(NetQueryReadable(A), NetReadiness::Nothing);
    EXPECT_EQ(Receive(A, 16), std::vector<uint8_t>({0xEE}));
}

TEST_F(SocketReadinessTest, DatagramSeenByTheQueryIsCutOnlyToTheReceiversBuffer) {
    std::vector<uint8_t> big(2000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    Send(A, big);
    Send(A, big);
    ASSERT_EQ(NetQueryReadable(A), NetReadiness::Readable);
    EXPECT_EQ(Receive(A, 512), std::vector<uint8_t>(big.begin(), big.begin() + 512));
    ASSERT_EQ(NetQueryReadable(A), NetReadiness::Readable);
    EXPECT_EQ(Receive(A, 4096), big);
}

// A socket closed while its datagram was seen but not taken: a new socket,
// which may well get the same descriptor, starts empty.
TEST_F(SocketReadinessTest, ClosedSocketLeavesNothingForTheNextOne) {
    Send(A, {9});
    ASSERT_EQ(NetQueryReadable(A), NetReadiness::Readable);
    NetClose(A);
    A = Open();
    EXPECT_EQ(NetQueryReadable(A), NetReadiness::Nothing);
    EXPECT_EQ(Receive(A, 16), std::vector<uint8_t>({0xEE}));
    Send(A, {4});
    ASSERT_EQ(NetQueryReadable(A), NetReadiness::Readable);
    EXPECT_EQ(Receive(A, 16), std::vector<uint8_t>({4}));
}
