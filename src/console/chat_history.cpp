/*
 * Keeps a fixed ring of recent chat and rule lines, filled from recorded events and read back
 * newest first. TakeChatHistoryEvents drains its consumer's events into NoteHistoryEvent, which
 * stores those that FormatChatLine or RuleText can put into words.
 */
#include "console/chat_history.h"

#include "wire/bytes.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

// What a rule sent.
bool RuleText(const Event& event, char* out, size_t size) {
    ConstByteSpan packet(event.Data, event.Length);
    // The exact size is checked before ReadChatSend runs; an "MST" of another length yields no
    // line.
    if (HasTag(packet, "MST") && packet.size() == kChatSendSize) {
        FormatText(out, size, "%s", ReadChatSend(packet).Text);
        return true;
    }
    if (HasTag(packet, "MTC") && packet.size() == kConnMessageSize) {
        const ConnMessage message = ReadConnMessage(packet);
        FormatText(out, size, "to %u: %s", static_cast<unsigned>(message.ConnId), message.Text);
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
    if (event.Kind == EventKind::Chat) shown = FormatChatLine({event.Data, event.Length}, text, sizeof text);
    if (own) shown = RuleText(event, text, sizeof text);
    if (!shown) return false;
    // A full ring gives up its oldest slot first: with First 63 and Count 64, First becomes 0 and
    // Count 63, so the new line lands in slot 63, the one just freed.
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
    // With First 10 and Count 64, back 0 gives 73 % 64, slot 9.
    return &history.Lines[(history.First + history.Count - 1 - back) % kHistoryLines];
}

void EnableChatHistoryEvents() {
    EnableEventConsumer(EventConsumer::ChatHistory);
}

void TakeChatHistoryEvents(ChatHistory& history, bool byOperator) {
    if (!EventWaiting(EventConsumer::ChatHistory)) return;
    Event event;
    while (TakeEvent(EventConsumer::ChatHistory, &event)) NoteHistoryEvent(history, event, byOperator);
}
