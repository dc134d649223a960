// What happened, for the parts that keep, show or act on a record of it
// (the service's journal, the terminal's chat history, and whatever else
// listens): every packet sent, every chat line received, every state
// report that changes the picture, every status text, the link opening,
// and a send or receive the system refused. The program records into one
// ring of fixed size; each consumer has its own cursor into it, takes the
// events at its own pace and counts what it lost to a full ring, so no
// consumer takes events from another. A consumer not enabled costs
// nothing and loses nothing. Nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/status_texts.h"

enum class EventKind : uint8_t {
    LinkOpened,     // Init succeeded: the socket is bound (Data empty)
    Sent,           // one packet handed to the socket: Data holds it whole
    Chat,           // an accepted "MSO" or "MSS": Data holds the packet
    State,          // an accepted "STA" that changes what the window shows: Data holds it
    Status,         // a text put on the status line: Data holds it, without its 0 byte
    SendFailed,     // the system refused a send: Code and, in Data, its reason
    ReceiveFailed,  // the system failed a receive: the same
};

// Who takes events. Each enabled consumer sees every event recorded after
// it was enabled, unless the ring overflowed first.
enum class EventConsumer : uint8_t { Journal, ChatHistory, Rules, Notifications };
constexpr int kEventConsumerCount = 4;

// The largest thing an event holds: a status text, or an "MSO" packet.
constexpr size_t kEventDataWidth = 256;

struct Event {
    uint32_t Tick = 0;
    EventKind Kind = EventKind::Status;
    // The status text's id (None for every other kind).
    StatusId Id = StatusId::None;
    ::Severity Severity = Severity::Info;
    // True when the text came from the wire (a complaint names no received
    // text; multiplayer news does).
    bool Received = false;
    int32_t Code = 0;  // the system's error code of a failed send or receive
    uint16_t Length = 0;
    uint8_t Data[kEventDataWidth] = {};
};

// The ring holds this many events; a consumer that falls further behind
// loses its oldest and counts them.
constexpr int kEventRingSize = 256;
static_assert((kEventRingSize & (kEventRingSize - 1)) == 0, "the sequence wraps onto the ring");

// Records an event stamped with the current tick; data past
// kEventDataWidth is cut.
void RecordEvent(EventKind kind, const uint8_t* data, size_t length);
// The text now on the status line, as `id` made it.
void RecordStatusEvent(StatusId id, const char* text);
// A send or receive the system refused, with its code and reason.
void RecordFailureEvent(EventKind kind, int32_t code, const char* reason);

// From now on `consumer` takes events, starting with the next recorded.
void EnableEventConsumer(EventConsumer consumer);
// It takes no more, and its loss is forgotten.
void DisableEventConsumer(EventConsumer consumer);

// The consumer's oldest event not yet taken; false when there is none or
// it is not enabled.
bool TakeEvent(EventConsumer consumer, Event* event);
// How many events the consumer lost to a full ring since its last call.
uint32_t TakeLostEventCount(EventConsumer consumer);

// Forgets every recorded event and every loss (a fresh run in tests); the
// enabled consumers stay enabled.
void ResetEvents();
