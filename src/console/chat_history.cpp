#include "console/chat_history.h"

#include "wire/bytes.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

// Where an "MTC" Tarvik sent holds its connection and its text.
constexpr size_t kSentConnOffset = 4;
constexpr size_t kSentConnTextOffset = 8;

// A text field of `packet`, up to its first 0 byte, as a bounded text.
void Field(const Event& event, size_t offset, size_t width, char* out, size_t size) {
    ConstByteSpan packet(event.Data, event.Length);
    if (!Fits(packet.size(), offset, width)) {
        out[0] = '\0';
        return;
    }
    CopyTextField(out, size, packet.data() + offset, width);
}

// The chat line as row 5 shows it: "MSO" its text, "MSS" the two names and
// the text.
bool ChatText(const Event& event, char* out, size_t size) {
    ConstByteSpan packet(event.Data, event.Length);
    if (HasTag(packet, "MSO")) {
        Field(event, kChatTextOffset, kChatTextWidth, out, size);
        return true;
    }
    if (!HasTag(packet, "MSS")) return false;
    char nameA[kNameWidth + 1];
    char nameB[kNameWidth + 1];
    char text[kNamedTextWidth + 1];
    Field(event, kNameAOffset, kNameWidth, nameA, sizeof nameA);
    Field(event, kNameBOffset, kNameWidth, nameB, sizeof nameB);
    Field(event, kNamedTextOffset, kNamedTextWidth, text, sizeof text);
    FormatText(out, size, "%s / %s : %s", nameA, nameB, text);
    return true;
}

// What a rule sent.
bool RuleText(const Event& event, char* out, size_t size) {
    ConstByteSpan packet(event.Data, event.Length);
    char text[kOutgoingTextWidth + 1];
    if (HasTag(packet, "MST") && packet.size() == kChatSendSize) {
        Field(event, kTagSize, kOutgoingTextWidth, text, sizeof text);
        CopyText(out, size, text);
        return true;
    }
    if (HasTag(packet, "MTC") && packet.size() == kConnMessageSize) {
        Field(event, kSentConnTextOffset, kOutgoingTextWidth, text, sizeof text);
        FormatText(out, size, "to %u: %s", static_cast<unsigned>(GetU8(packet, kSentConnOffset)), text);
        return true;
    }
    if (HasTag(packet, "VTC")) {
        CopyText(out, size, "vote cancelled");
        return true;
    }
    return false;
}

}  // namespace

bool NoteHistoryEvent(ChatHistory& history, const Event& event, bool byOperator) {
    char text[kStatusTextWidth];
    bool shown = false;
    const bool own = event.Kind == EventKind::Sent && !byOperator;
    if (event.Kind == EventKind::Chat) shown = ChatText(event, text, sizeof text);
    if (own) shown = RuleText(event, text, sizeof text);
    if (!shown) return false;
    if (history.Count == kHistoryLines) {
        history.First = (history.First + 1) % kHistoryLines;
        --history.Count;
    }
    HistoryLine& line = history.Lines[(history.First + history.Count) % kHistoryLines];
    ++history.Count;
    line.Tick = event.Tick;
    line.Own = own;
    CopyText(line.Text, text);
    return true;
}

const HistoryLine* HistoryLineFromNewest(const ChatHistory& history, int back) {
    if (back < 0 || back >= history.Count) return nullptr;
    return &history.Lines[(history.First + history.Count - 1 - back) % kHistoryLines];
}

void EnableChatHistoryEvents() {
    EnableEventConsumer(EventConsumer::ChatHistory);
}

void TakeChatHistoryEvents(ChatHistory& history, bool byOperator) {
    Event event;
    while (TakeEvent(EventConsumer::ChatHistory, &event)) NoteHistoryEvent(history, event, byOperator);
}
