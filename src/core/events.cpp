/*
 * Keeps the latest 256 events in one ring and hands every enabled consumer its own copies in the
 * order recorded. Each recording function claims a slot through NextSlot, which stamps and resets
 * it, then fills in what its kind of event carries. Consumers come later through TakeEvent, and
 * the two sides meet only in the ring and its running sequence number. An event that was
 * overwritten before it was taken shows up as a loss when its consumer next takes an event or asks
 * for its loss count.
 */
#include "core/events.h"

#include <cstring>
#include <iterator>

#include "platform/clock.h"
#include "wire/text.h"

namespace {

struct Cursor {
    bool Enabled = false;
    uint32_t Next = 0;  // sequence number of the next event to take
    uint32_t Lost = 0;
};

// Events are numbered as recorded; event N lives in slot N modulo the ring
// until event N + kEventRingSize takes its place. Recording never looks at
// the consumers: each one learns what it lost when it next takes.
struct EventRing {
    Event Slots[kEventRingSize];
    uint32_t Recorded = 0;  // sequence number of the next event recorded
    Cursor Cursors[kEventConsumerCount];
};

EventRing Ring;

// Indexed by the enum's value, so the words must stand in the order of RuleKind; the assert below
// checks their number, not their order.
constexpr const char* kRuleKindNames[] = {"none",      "welcome",      "track-corrected", "vote-cancelled", "schedule",
                                          "countdown", "chat-command", "filter-warning",  "filter-action"};
constexpr const char* kRuleOutcomeNames[] = {"sent", "dry-run", "refused", "held", "started", "cancelled"};
// FilterAction is 8, so nine words are needed. A kind added after it must take its place in this
// assert too.
static_assert(sizeof kRuleKindNames / sizeof kRuleKindNames[0] == static_cast<size_t>(RuleKind::FilterAction) + 1,
              "a word for each kind of rule");
static_assert(sizeof kRuleOutcomeNames / sizeof kRuleOutcomeNames[0] == static_cast<size_t>(RuleOutcome::Cancelled) + 1,
              "a word for each outcome");

TARVIK_IDLE_PATH Cursor& CursorOf(EventConsumer consumer) {
    return Ring.Cursors[static_cast<int>(consumer)];
}

// Moves a cursor that the ring has overtaken to the oldest event still
// held, counting what it passed over.
TARVIK_IDLE_PATH void CatchUp(Cursor& cursor) {
    // Unsigned subtraction stays right when the sequence number wraps: Recorded 5 and Next
    // 4294967290 give 11 events behind.
    const uint32_t behind = Ring.Recorded - cursor.Next;
    if (behind <= static_cast<uint32_t>(kEventRingSize)) return;
    // With Recorded at 300 and Next at 10 the cursor is 290 behind: 34 events are lost and it
    // moves to 44, the oldest still held.
    const uint32_t passed = behind - kEventRingSize;
    // The count stops at its maximum, since wrapping round would turn a huge loss into a small
    // one.
    cursor.Lost = passed > UINT32_MAX - cursor.Lost ? UINT32_MAX : cursor.Lost + passed;
    cursor.Next = Ring.Recorded - kEventRingSize;
}

// Resets every field but the bytes of Data, which keep the former event's content: only the first
// Length bytes mean anything. The number is taken before the caller has filled the slot, which
// holds only because there is a single thread.
Event& NextSlot(EventKind kind, StatusId id, Severity severity) {
    Event& slot = Ring.Slots[Ring.Recorded % kEventRingSize];
    ++Ring.Recorded;
    slot.Tick = GetTick();
    slot.Kind = kind;
    slot.Id = id;
    slot.Severity = severity;
    slot.Received = false;
    slot.Echo = false;
    slot.Code = 0;
    slot.Length = 0;
    slot.Rule = RuleKind::None;
    slot.Outcome = RuleOutcome::Sent;
    slot.RuleName[0] = '\0';
    slot.Health = LinkHealth::None;
    slot.Refused = false;
    return slot;
}

void PutData(Event& slot, const uint8_t* data, size_t length) {
    const size_t kept = length < kEventDataWidth ? length : kEventDataWidth;
    // With nothing to copy, memcpy is not called, so `data` may be null when the length is 0.
    if (kept > 0) std::memcpy(slot.Data, data, kept);
    slot.Length = static_cast<uint16_t>(kept);
}

void PutText(Event& slot, const char* text) {
    // The search for the 0 byte ends at the data width, so a longer text is cut there and its 0
    // byte is never stored.
    PutData(slot, reinterpret_cast<const uint8_t*>(text), strnlen(text, kEventDataWidth));
}

}  // namespace

const char* RuleKindName(RuleKind kind) {
    const size_t index = static_cast<size_t>(kind);
    return index < std::size(kRuleKindNames) ? kRuleKindNames[index] : kRuleKindNames[0];
}

const char* RuleOutcomeName(RuleOutcome outcome) {
    const size_t index = static_cast<size_t>(outcome);
    return index < std::size(kRuleOutcomeNames) ? kRuleOutcomeNames[index] : kRuleOutcomeNames[0];
}

void RecordEvent(EventKind kind, const uint8_t* data, size_t length) {
    PutData(NextSlot(kind, StatusId::None, Severity::Info), data, length);
}

void RecordStatusEvent(StatusId id, const char* text) {
    const StatusText& status = StatusTextOf(id);
    Event& slot = NextSlot(EventKind::Status, id, status.Severity);
    // Taken from the table's fill for this id; the text itself is not examined.
    slot.Received = status.Fill == StatusFill::Received;
    PutText(slot, text);
}

void RecordFailureEvent(EventKind kind, int32_t code, const char* reason) {
    Event& slot = NextSlot(kind, StatusId::None, Severity::Error);
    slot.Code = code;
    PutText(slot, reason);
}

void RecordChatEvent(const uint8_t* packet, size_t length, bool echo) {
    Event& slot = NextSlot(EventKind::Chat, StatusId::None, Severity::Info);
    slot.Echo = echo;
    PutData(slot, packet, length);
}

void RecordRuleEvent(RuleKind rule, const char* name, RuleOutcome outcome, const char* line, int32_t count) {
    const bool amiss = outcome == RuleOutcome::Refused || outcome == RuleOutcome::Held;
    Event& slot = NextSlot(EventKind::RuleActed, StatusId::None, amiss ? Severity::Warning : Severity::Info);
    slot.Rule = rule;
    slot.Outcome = outcome;
    slot.Code = count;
    CopyText(slot.RuleName, name);
    PutText(slot, line);
}

void RecordHealthEvent(LinkHealth health, int32_t seconds) {
    Severity severity = Severity::Info;
    if (health == LinkHealth::Silent) severity = Severity::Warning;
    if (health == LinkHealth::Unanswered) severity = Severity::Error;
    Event& slot = NextSlot(EventKind::LinkHealth, StatusId::None, severity);
    slot.Health = health;
    slot.Code = seconds;
}

void RecordReloadEvent(const char* file, bool refused, int32_t findings) {
    Event& slot = NextSlot(EventKind::Reload, StatusId::None, refused ? Severity::Error : Severity::Info);
    slot.Refused = refused;
    slot.Code = findings;
    PutText(slot, file);
}

void EnableEventConsumer(EventConsumer consumer) {
    Cursor& cursor = CursorOf(consumer);
    // Enabling twice must not move the cursor, or events still waiting and the loss counted so far
    // would be dropped.
    if (cursor.Enabled) return;
    cursor = Cursor{true, Ring.Recorded, 0};
}

void DisableEventConsumer(EventConsumer consumer) {
    CursorOf(consumer) = Cursor{};
}

TARVIK_IDLE_PATH bool TakeEvent(EventConsumer consumer, Event* event) {
    Cursor& cursor = CursorOf(consumer);
    if (!cursor.Enabled) return false;
    // Must come before the slot is read: once overtaken, the slot of Next already holds a newer
    // event.
    CatchUp(cursor);
    if (cursor.Next == Ring.Recorded) return false;
    *event = Ring.Slots[cursor.Next % kEventRingSize];
    ++cursor.Next;
    return true;
}

TARVIK_IDLE_PATH bool EventWaiting(EventConsumer consumer) {
    const Cursor& cursor = CursorOf(consumer);
    return cursor.Enabled && cursor.Next != Ring.Recorded;
}

TARVIK_IDLE_PATH uint32_t TakeLostEventCount(EventConsumer consumer) {
    Cursor& cursor = CursorOf(consumer);
    if (!cursor.Enabled) return 0;
    // Counts events overwritten since the last take as well, so the answer is current even if the
    // consumer has taken nothing.
    CatchUp(cursor);
    const uint32_t lost = cursor.Lost;
    cursor.Lost = 0;
    return lost;
}

// Cursors go back to 0 together with the ring. One left at 40 with Recorded at 0 would seem
// billions of events behind and report a false loss.
void ResetEvents() {
    Ring.Recorded = 0;
    for (Cursor& cursor : Ring.Cursors)
        if (cursor.Enabled) cursor = Cursor{true, 0, 0};
}
