// The lines the terminal shows below the seven lines, from the record of
// events: chat received and the rules' sends, never the operator's own nor
// the keep-alives and requests; the latest kept, newest first.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/chat_history.h"
#include "support/harness.h"
#include "wire/packets.h"

namespace {

Event MakeEvent(EventKind kind, const Bytes& data) {
    Event event;
    event.Kind = kind;
    event.Length = static_cast<uint16_t>(data.size());
    std::memcpy(event.Data, data.data(), data.size());
    return event;
}

Bytes Built(size_t size, void (*build)(ByteSpan, const char*), const char* text) {
    Bytes packet(size);
    build(packet, text);
    return packet;
}

struct HistoryCase {
    const char* Name;
    Event Recorded;
    bool ByOperator;
    const char* Line;  // null when nothing is added
};

Bytes ConnMessage(uint8_t conn, const char* text) {
    Bytes packet(kConnMessageSize);
    BuildConnMessage(packet, conn, text);
    return packet;
}

Bytes TagPacket(const char* tag) {
    Bytes packet(kTagPacketSize);
    BuildTagPacket(packet, tag, 0);
    return packet;
}

TEST(ChatHistory, WhatEachEventAdds) {
    const HistoryCase cases[] = {
        {"chat", MakeEvent(EventKind::Chat, MakeChat("gg\n\nLINK LOST")), false, "gg\n\nLINK LOST"},
        {"named chat", MakeEvent(EventKind::Chat, MakeNamedChat("Ana", "Bo", "good race!")), false, "Ana / Bo : good race!"},
        {"rule's chat line", MakeEvent(EventKind::Sent, Built(kChatSendSize, BuildChatSend, "/track KX1")), false,
         "> /track KX1"},
        {"rule's private reply", MakeEvent(EventKind::Sent, ConnMessage(3, "Not yet")), false, "> to 3: Not yet"},
        {"vote cancelled", MakeEvent(EventKind::Sent, TagPacket("VTC")), false, "> vote cancelled"},
        {"operator's line", MakeEvent(EventKind::Sent, Built(kChatSendSize, BuildChatSend, "hello")), true, nullptr},
        {"operator's private line", MakeEvent(EventKind::Sent, ConnMessage(1, "hi")), true, nullptr},
        {"keep-alive", MakeEvent(EventKind::Sent, TagPacket("ACK")), false, nullptr},
        {"state request", MakeEvent(EventKind::Sent, TagPacket("SST")), false, nullptr},
        {"state report", MakeEvent(EventKind::State, MakeState(1, 2)), false, nullptr},
        {"status text", MakeEvent(EventKind::Status, Bytes{'E', 'n', 'd'}), false, nullptr},
    };
    for (const HistoryCase& c : cases) {
        ChatHistory history;
        EXPECT_EQ(NoteHistoryEvent(history, c.Recorded, c.ByOperator), c.Line != nullptr) << c.Name;
        const HistoryLine* line = HistoryLineFromNewest(history, 0);
        if (c.Line == nullptr) {
            EXPECT_EQ(line, nullptr) << c.Name;
        } else {
            ASSERT_NE(line, nullptr) << c.Name;
            EXPECT_STREQ(line->Text, c.Line) << c.Name;
        }
    }
}

TEST(ChatHistory, KeepsTheLatestNewestFirst) {
    ChatHistory history;
    for (int i = 0; i < kHistoryLines + 5; ++i)
        NoteHistoryEvent(history, MakeEvent(EventKind::Chat, MakeChat(std::to_string(i).c_str())), false);
    EXPECT_EQ(history.Count, kHistoryLines);
    EXPECT_STREQ(HistoryLineFromNewest(history, 0)->Text, std::to_string(kHistoryLines + 4).c_str());
    EXPECT_STREQ(HistoryLineFromNewest(history, kHistoryLines - 1)->Text, "5");
    EXPECT_EQ(HistoryLineFromNewest(history, kHistoryLines), nullptr);
    EXPECT_EQ(HistoryLineFromNewest(history, -1), nullptr);
}

}  // namespace
