// The record of what happened, as the front-ends that keep one take it:
// through the real loop, every chat line of a burst, every packet sent,
// only the reports that change the picture, and the status texts with
// their id, severity and origin; and the ring, where each consumer takes
// through a cursor of its own.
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
    StatusId Id = StatusId::None;
    Severity Level = Severity::Info;
};

std::vector<Taken> TakeAll(EventConsumer consumer = EventConsumer::Journal) {
    std::vector<Taken> all;
    Event event;
    while (TakeEvent(consumer, &event))
        all.push_back({event.Kind, event.Received,
                       std::string(reinterpret_cast<const char*>(event.Data), event.Length), event.Id,
                       event.Severity});
    return all;
}

std::vector<Taken> OfKind(const std::vector<Taken>& all, EventKind kind) {
    std::vector<Taken> found;
    for (const Taken& taken : all)
        if (taken.Kind == kind) found.push_back(taken);
    return found;
}

class EventsTest : public LoopTest {
protected:
    void SetUp() override {
        LoopTest::SetUp();
        EnableEventConsumer(EventConsumer::Journal);
    }
};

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
    EXPECT_EQ(multi.Id, StatusId::MultiHost);
    EXPECT_EQ(multi.Level, Severity::Info);
    EXPECT_EQ(complaint.Data, "INVALID STA");
    EXPECT_FALSE(complaint.Received);
    EXPECT_EQ(complaint.Id, StatusId::InvalidSta);
    EXPECT_EQ(complaint.Level, Severity::Warning);
}

// Events that say nothing of the status line have no id.
TEST_F(EventsTest, OtherEventsHaveNoStatusId) {
    Connect(0);
    PeerSend(300, MakeChat("hi"));
    std::vector<Taken> all;
    Check(400, [&] { all = TakeAll(); });
    Run(500);
    for (const Taken& taken : all) {
        if (taken.Kind == EventKind::Status) continue;
        EXPECT_EQ(taken.Id, StatusId::None);
        EXPECT_EQ(taken.Level, Severity::Info);
    }
    EXPECT_EQ(OfKind(all, EventKind::LinkOpened).size(), 1u);
    EXPECT_EQ(OfKind(all, EventKind::Chat).size(), 1u);
}

// Each consumer has its cursor: one that falls behind loses its oldest
// and counts them, without taking anything from the others; one not
// enabled neither takes nor loses, and one enabled late sees only what
// came after.
TEST(EventRing, EachConsumerTakesAndLosesOnItsOwn) {
    for (int i = 0; i < kEventConsumerCount; ++i) DisableEventConsumer(static_cast<EventConsumer>(i));
    ResetEvents();
    EnableEventConsumer(EventConsumer::Journal);      // takes nothing until the end
    EnableEventConsumer(EventConsumer::ChatHistory);  // keeps up
    std::vector<Taken> kept;
    const int total = kEventRingSize + 5;
    for (int i = 0; i < total; ++i) {
        if (i == 10) EnableEventConsumer(EventConsumer::Notifications);
        RecordStatusEvent(StatusId::MultiEnd, std::to_string(i).c_str());
        if (i % 100 == 99) {
            std::vector<Taken> some = TakeAll(EventConsumer::ChatHistory);
            kept.insert(kept.end(), some.begin(), some.end());
        }
    }
    std::vector<Taken> rest = TakeAll(EventConsumer::ChatHistory);
    kept.insert(kept.end(), rest.begin(), rest.end());
    ASSERT_EQ(kept.size(), static_cast<size_t>(total));
    EXPECT_EQ(kept.front().Data, "0");
    EXPECT_EQ(kept.back().Data, std::to_string(total - 1));
    EXPECT_EQ(TakeLostEventCount(EventConsumer::ChatHistory), 0u);

    EXPECT_EQ(TakeLostEventCount(EventConsumer::Journal), 5u);
    EXPECT_EQ(TakeLostEventCount(EventConsumer::Journal), 0u) << "the count is taken once";
    std::vector<Taken> journal = TakeAll(EventConsumer::Journal);
    ASSERT_EQ(journal.size(), static_cast<size_t>(kEventRingSize));
    EXPECT_EQ(journal.front().Data, "5");
    EXPECT_EQ(journal.back().Data, std::to_string(total - 1));

    std::vector<Taken> late = TakeAll(EventConsumer::Notifications);
    ASSERT_EQ(late.size(), static_cast<size_t>(total - 10));
    EXPECT_EQ(late.front().Data, "10");
    EXPECT_EQ(TakeLostEventCount(EventConsumer::Notifications), 0u);

    EXPECT_TRUE(TakeAll(EventConsumer::Rules).empty());
    EXPECT_EQ(TakeLostEventCount(EventConsumer::Rules), 0u);
    Event none;
    EXPECT_FALSE(TakeEvent(EventConsumer::Journal, &none));
    DisableEventConsumer(EventConsumer::ChatHistory);
    DisableEventConsumer(EventConsumer::Notifications);
}

// What the service's watchdog, its reloads and the rules record carries
// its identity whole, and a slot reused keeps nothing of its last event.
TEST(EventRing, RuleHealthAndReloadEventsCarryTheirIdentity) {
    ResetEvents();
    EnableEventConsumer(EventConsumer::Metrics);
    RecordRuleEvent(RuleKind::FilterAction, "language", RuleOutcome::Refused, "/kick /ban Ana");
    RecordHealthEvent(LinkHealth::Unanswered, 120);
    RecordReloadEvent("Rules.toml", true, 3);
    RecordEvent(EventKind::Sent, reinterpret_cast<const uint8_t*>("ACK"), 3);
    Event event;
    ASSERT_TRUE(TakeEvent(EventConsumer::Metrics, &event));
    EXPECT_EQ(event.Kind, EventKind::RuleActed);
    EXPECT_EQ(event.Rule, RuleKind::FilterAction);
    EXPECT_EQ(event.Outcome, RuleOutcome::Refused);
    EXPECT_STREQ(event.RuleName, "language");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(event.Data), event.Length), "/kick /ban Ana");
    EXPECT_EQ(event.Severity, Severity::Warning);
    ASSERT_TRUE(TakeEvent(EventConsumer::Metrics, &event));
    EXPECT_EQ(event.Kind, EventKind::LinkHealth);
    EXPECT_EQ(event.Health, LinkHealth::Unanswered);
    EXPECT_EQ(event.Code, 120);
    EXPECT_EQ(event.Severity, Severity::Error);
    ASSERT_TRUE(TakeEvent(EventConsumer::Metrics, &event));
    EXPECT_EQ(event.Kind, EventKind::Reload);
    EXPECT_TRUE(event.Refused);
    EXPECT_EQ(event.Code, 3);
    ASSERT_TRUE(TakeEvent(EventConsumer::Metrics, &event));
    EXPECT_EQ(event.Rule, RuleKind::None);
    EXPECT_STREQ(event.RuleName, "");
    EXPECT_EQ(event.Health, LinkHealth::None);
    EXPECT_FALSE(event.Refused);
    DisableEventConsumer(EventConsumer::Metrics);
}

}  // namespace
