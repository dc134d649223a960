// The lines the terminal shows below the seven lines, from the record of
// events: chat received and the rules' sends, never the operator's own nor
// the keep-alives and requests; the latest kept, newest first.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/chat_history.h"
#include "console/terminal_text.h"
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
    bool Own;          // the line is what a rule sent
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
        {"chat", MakeEvent(EventKind::Chat, MakeChat("gg\n\nLINK LOST")), false, "gg\n\nLINK LOST", false},
        {"named chat", MakeEvent(EventKind::Chat, MakeNamedChat("Ana", "Bo", "good race!")), false, "Ana / Bo : good race!",
         false},
        {"rule's chat line", MakeEvent(EventKind::Sent, Built(kChatSendSize, BuildChatSend, "/track KX1")), false,
         "/track KX1", true},
        {"rule's private reply", MakeEvent(EventKind::Sent, ConnMessage(3, "Not yet")), false, "to 3: Not yet", true},
        {"vote cancelled", MakeEvent(EventKind::Sent, TagPacket("VTC")), false, "vote cancelled", true},
        {"operator's line", MakeEvent(EventKind::Sent, Built(kChatSendSize, BuildChatSend, "hello")), true, nullptr, false},
        {"operator's private line", MakeEvent(EventKind::Sent, ConnMessage(1, "hi")), true, nullptr, false},
        {"keep-alive", MakeEvent(EventKind::Sent, TagPacket("ACK")), false, nullptr, false},
        {"state request", MakeEvent(EventKind::Sent, TagPacket("SST")), false, nullptr, false},
        {"state report", MakeEvent(EventKind::State, MakeState(1, 2)), false, nullptr, false},
        {"status text", MakeEvent(EventKind::Status, Bytes{'E', 'n', 'd'}), false, nullptr, false},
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
            EXPECT_EQ(line->Own, c.Own) << c.Name;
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

namespace {

// A row of the pane as the terminal draws it: each cell's character, with
// every attribute it is drawn with.
std::string RowPicture(const HistoryLine& line) {
    TermCell cells[kTermHistoryRowCells];
    const int count = TermHistoryRow(line, true, cells, kTermHistoryRowCells);
    std::string picture;
    for (int i = 0; i < count; ++i) {
        picture += cells[i].CodePoint < 0x80 ? static_cast<char>(cells[i].CodePoint) : '?';
        if (cells[i].Inert) picture += "[inert]";
        if (cells[i].Own) picture += "[own]";
    }
    return picture;
}

std::string RowOf(const Event& event, bool byOperator) {
    ChatHistory history;
    NoteHistoryEvent(history, event, byOperator);
    const HistoryLine* line = HistoryLineFromNewest(history, 0);
    return line == nullptr ? "(none)" : RowPicture(*line);
}

// Received chat written to look like what the rules sent never looks the
// same in the pane: Tarvik's own lines carry a mark no received text can
// make.
TEST(ChatHistoryPane, ReceivedTextCannotPassForTarviksOwn) {
    const struct {
        Event Own;
        const char* Forged;
    } cases[] = {
        {MakeEvent(EventKind::Sent, TagPacket("VTC")), "> vote cancelled"},
        {MakeEvent(EventKind::Sent, Built(kChatSendSize, BuildChatSend, "/track KX1")), "> /track KX1"},
        {MakeEvent(EventKind::Sent, Built(kChatSendSize, BuildChatSend, "Welcome, racer")), "> Welcome, racer"},
        {MakeEvent(EventKind::Sent, ConnMessage(3, "Not yet")), "> to 3: Not yet"},
    };
    for (const auto& c : cases) {
        const std::string own = RowOf(c.Own, false);
        EXPECT_EQ(own.rfind(">[own] [own]", 0), 0u) << own;
        for (const std::string& forged : {std::string(c.Forged), " " + std::string(c.Forged), c.Forged + std::string(" ")}) {
            EXPECT_NE(RowOf(MakeEvent(EventKind::Chat, MakeChat(forged.c_str())), false), own) << forged;
            EXPECT_NE(RowOf(MakeEvent(EventKind::Chat, MakeNamedChat(">", "", forged.c_str())), false), own) << forged;
        }
    }
}

// Whatever bytes a received line holds, in either kind of terminal, its
// first two columns stay blank and none of its cells is drawn as Tarvik's.
TEST(ChatHistoryPane, NoReceivedByteReachesTheMark) {
    for (bool unicode : {true, false}) {
        for (int byte = 1; byte < 256; ++byte) {
            const char text[] = {static_cast<char>(byte), '>', '\0'};
            ChatHistory history;
            NoteHistoryEvent(history, MakeEvent(EventKind::Chat, MakeChat(text)), false);
            TermCell cells[kTermHistoryRowCells];
            const int count = TermHistoryRow(*HistoryLineFromNewest(history, 0), unicode, cells, kTermHistoryRowCells);
            ASSERT_GE(count, 4) << byte;
            EXPECT_EQ(cells[0].CodePoint, U' ') << byte;
            EXPECT_EQ(cells[1].CodePoint, U' ') << byte;
            for (int i = 0; i < count; ++i) EXPECT_FALSE(cells[i].Own) << byte << " at " << i;
        }
    }
}

}  // namespace
