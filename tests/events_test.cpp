// The record of what happened, as the front-ends that keep one take it:
// through the real loop, every chat line of a burst, every packet sent,
// only the reports that change the picture, and the status texts with
// their origin.
#include <string>
#include <vector>

#include "core/events.h"
#include "support/harness.h"
#include "wire/packets.h"

namespace {

struct Taken {
    EventKind Kind;
    bool Received;
    std::string Data;
};

std::vector<Taken> TakeAll() {
    std::vector<Taken> all;
    Event event;
    while (TakeEvent(&event))
        all.push_back({event.Kind, event.Received,
                       std::string(reinterpret_cast<const char*>(event.Data), event.Length)});
    return all;
}

std::vector<Taken> OfKind(const std::vector<Taken>& all, EventKind kind) {
    std::vector<Taken> found;
    for (const Taken& taken : all)
        if (taken.Kind == kind) found.push_back(taken);
    return found;
}

class EventsTest : public LoopTest {};

TEST_F(EventsTest, EveryChatLineOfOneCycleAndEverySendIsRecorded) {
    Connect(0);
    std::vector<Taken> all;
    Check(250, [&] { TakeAll(); });  // the start and the link opening
    for (const char* line : {"one", "two", "three", "four"}) PeerSend(300, MakeChat(line));
    Check(450, [&] { all = TakeAll(); });
    Run(500);

    std::vector<Taken> chats = OfKind(all, EventKind::Chat);
    ASSERT_EQ(chats.size(), 4u) << "a burst in one cycle keeps every line, not only the last";
    EXPECT_EQ(chats[0].Data.substr(0, 3), "MSO");
    EXPECT_EQ(chats[3].Data.substr(4, 4), "four");
    EXPECT_TRUE(chats[0].Data.size() == kChatSize);
}

TEST_F(EventsTest, SentPacketsAreRecordedWholeInOrder) {
    Connect(0);
    std::vector<Taken> sent;
    Check(300, [&] { sent = OfKind(TakeAll(), EventKind::Sent); });
    Run(400);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Data.size(), kHelloSize);
    EXPECT_EQ(sent[0].Data.substr(0, 3), "HLO");
    EXPECT_EQ(sent[1].Data.substr(0, 3), "SST");
}

TEST_F(EventsTest, OnlyReportsThatChangeThePictureAreStateEvents) {
    Connect(0);
    std::vector<Taken> states;
    PeerSend(300, MakeState(2, 3, "KX1", kFlagGame));
    PeerSend(400, MakeState(2, 3, "KX1", kFlagGame));                      // the same again
    PeerSend(500, MakeState(2, 3, "KX1", kFlagGame | (1u << 3)));          // a flag never shown
    PeerSend(600, MakeState(2, 3, "KX1", kFlagGame, 0, 3));                // race 3 reads as none, like 0
    PeerSend(700, MakeState(2, 4, "KX1", kFlagGame));                      // one more connection
    Check(800, [&] { states = OfKind(TakeAll(), EventKind::State); });
    Run(900);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(static_cast<uint8_t>(states[1].Data[kNumConnsOffset]), 4);
}

TEST_F(EventsTest, StatusTextsSayWhetherTheyCameFromTheWire) {
    Connect(0);
    std::vector<Taken> statuses;
    Bytes news = MakePacket("MPS", kMultiStartSize);
    news[kIsHostOffset] = 1;
    PutField(news, kMultiNameOffset, "Night");
    PeerSend(300, news);
    PeerSend(400, MakePacket("STA", 27));
    Check(500, [&] { statuses = OfKind(TakeAll(), EventKind::Status); });
    Run(600);
    ASSERT_GE(statuses.size(), 2u);
    const Taken& multi = statuses[statuses.size() - 2];
    const Taken& complaint = statuses.back();
    EXPECT_EQ(multi.Data, "HOST : Night");
    EXPECT_TRUE(multi.Received);
    EXPECT_EQ(complaint.Data, "INVALID STA");
    EXPECT_FALSE(complaint.Received);
}

TEST(EventRing, AFullRingKeepsTheNewestAndCountsTheLost) {
    ResetEvents();
    for (int i = 0; i < kEventRingSize + 5; ++i) RecordTextEvent(EventKind::Status, std::to_string(i).c_str());
    EXPECT_EQ(TakeLostEventCount(), 5u);
    EXPECT_EQ(TakeLostEventCount(), 0u) << "the count is taken once";
    std::vector<Taken> all = TakeAll();
    ASSERT_EQ(all.size(), static_cast<size_t>(kEventRingSize));
    EXPECT_EQ(all.front().Data, "5");
    EXPECT_EQ(all.back().Data, std::to_string(kEventRingSize + 4));
    Event none;
    EXPECT_FALSE(TakeEvent(&none));
}

}  // namespace
