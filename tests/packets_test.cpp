#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "wire/packets.h"

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

template <size_t N>
std::vector<uint8_t> Of(const std::array<uint8_t, N>& a) {
    return {a.begin(), a.end()};
}

}  // namespace

TEST(Packets, HelloForPortOneAndEmptyPassword) {
    std::array<uint8_t, kHelloSize> packet;
    packet.fill(0xCC);
    BuildHello(packet, 1, "");
    EXPECT_EQ(Of(packet), Bytes({'H', 'L', 'O', 0, 1, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Packets, HelloCarriesPortLittleEndianAndPassword) {
    std::array<uint8_t, kHelloSize> packet;
    BuildHello(packet, 0x7531, "fifteen-chars!!");
    EXPECT_EQ(packet[4], 0x31);
    EXPECT_EQ(packet[5], 0x75);
    EXPECT_EQ(std::string(packet.begin() + 8, packet.begin() + 23), "fifteen-chars!!");
    EXPECT_EQ(packet[23], 0);
}

TEST(Packets, TagPackets) {
    std::array<uint8_t, kTagPacketSize> packet;
    BuildTagPacket(packet, "ACK", 0);
    EXPECT_EQ(Of(packet), Bytes({'A', 'C', 'K', 0, 0, 0, 0, 0}));
    BuildTagPacket(packet, "VTC", 0x01020304);
    EXPECT_EQ(Of(packet), Bytes({'V', 'T', 'C', 0, 4, 3, 2, 1}));
}

TEST(Packets, KeystrokeWithShiftAndCtrl) {
    std::array<uint8_t, kSendCharSize> packet;
    packet.fill(0xCC);
    BuildSendChar(packet, 97, kModifierShift | kModifierCtrl);
    EXPECT_EQ(Of(packet), Bytes({'S', 'C', 'H', 0, 97, 3, 0, 0}));
}

TEST(Packets, ChatTextOf63CharactersLeavesTheLastByteZero) {
    std::array<uint8_t, kChatSendSize> packet;
    packet.fill(0xCC);
    std::string text(70, 'q');
    BuildChatSend(packet, text.c_str());
    EXPECT_EQ(std::string(packet.begin(), packet.begin() + 4), std::string("MST\0", 4));
    EXPECT_EQ(std::string(packet.begin() + 4, packet.begin() + 67), std::string(63, 'q'));
    EXPECT_EQ(packet[67], 0);
}

TEST(Packets, ConnectionMessage) {
    std::array<uint8_t, kConnMessageSize> packet;
    packet.fill(0xCC);
    BuildConnMessage(packet, 3, "hi");
    EXPECT_EQ(std::vector<uint8_t>(packet.begin(), packet.begin() + 11),
              Bytes({'M', 'T', 'C', 0, 3, 0, 0, 0, 'h', 'i', 0}));
    for (size_t i = 11; i < kConnMessageSize; ++i) EXPECT_EQ(packet[i], 0) << i;
}

TEST(Packets, StateReportFields) {
    std::array<uint8_t, kStateSize> state{};
    auto raw = Bytes({'S', 'T', 'A', 0, 9, 9, 9, 9, 0x01, 0x03, 9, 9, 4, 5, 2, 3, 7, 12, 9, 9,
                      'K', 'X', '1', 'R', 0, 'Z', 'Z', 'Z'});
    std::copy(raw.begin(), raw.end(), state.begin());
    StateReport report = ReadStateReport(state);
    EXPECT_EQ(report.StateFlags, 0x0301);
    EXPECT_EQ(report.NumPlayers, 4);
    EXPECT_EQ(report.NumConns, 5);
    EXPECT_EQ(report.NumFinished, 2);
    EXPECT_EQ(report.RaceState, 3);
    EXPECT_EQ(report.Qual, 7);
    EXPECT_EQ(report.Laps, 12);
    EXPECT_STREQ(report.Track, "KX1R");

    for (size_t i = 20; i < 28; ++i) state[i] = 'A';  // a track field with no 0 byte
    EXPECT_STREQ(ReadStateReport(state).Track, "AAAAAAAA");
}

TEST(Packets, TagNeedsTheZeroByte) {
    const uint8_t good[4] = {'S', 'T', 'A', 0};
    const uint8_t bad[4] = {'S', 'T', 'A', 'X'};
    const uint8_t lower[4] = {'s', 't', 'a', 0};
    EXPECT_TRUE(HasTag(good, "STA"));
    EXPECT_FALSE(HasTag(bad, "STA"));
    EXPECT_FALSE(HasTag(lower, "STA"));
    EXPECT_FALSE(HasTag(std::span<const uint8_t>(good, 3), "STA"));
}
