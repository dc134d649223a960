#include "core/events.h"

#include <cstring>

#include "platform/clock.h"

namespace {

struct EventRing {
    Event Slots[kEventRingSize];
    uint32_t First = 0;  // index of the oldest event, counted without wrapping
    uint32_t Count = 0;
    uint32_t Lost = 0;
};

EventRing Ring;

}  // namespace

void RecordEvent(EventKind kind, const uint8_t* data, size_t length, bool received) {
    if (Ring.Count == kEventRingSize) {
        // The oldest gives way: the newest events are what a reader needs.
        ++Ring.First;
        --Ring.Count;
        if (Ring.Lost < UINT32_MAX) ++Ring.Lost;
    }
    Event& slot = Ring.Slots[(Ring.First + Ring.Count) % kEventRingSize];
    ++Ring.Count;
    slot.Tick = GetTick();
    slot.Kind = kind;
    slot.Received = received;
    const size_t kept = length < kEventDataWidth ? length : kEventDataWidth;
    if (kept > 0) std::memcpy(slot.Data, data, kept);
    slot.Length = static_cast<uint16_t>(kept);
}

void RecordTextEvent(EventKind kind, const char* text, bool received) {
    size_t length = 0;
    while (length < kEventDataWidth && text[length] != '\0') ++length;
    RecordEvent(kind, reinterpret_cast<const uint8_t*>(text), length, received);
}

bool TakeEvent(Event* event) {
    if (Ring.Count == 0) return false;
    *event = Ring.Slots[Ring.First % kEventRingSize];
    ++Ring.First;
    --Ring.Count;
    return true;
}

uint32_t TakeLostEventCount() {
    const uint32_t lost = Ring.Lost;
    Ring.Lost = 0;
    return lost;
}

void ResetEvents() {
    Ring.First = 0;
    Ring.Count = 0;
    Ring.Lost = 0;
}
