// What happened, for the front-ends that keep or show a record of it (the
// service's journal, the terminal's chat history): every packet sent,
// every chat line received, every state report that changes the picture,
// every status text, the link opening. The program records into a ring of
// fixed size; a front-end that wants them takes them each cycle, and
// without one the ring simply wraps. Nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>

enum class EventKind : uint8_t {
    LinkOpened,  // Init succeeded: the socket is bound (Data empty)
    Sent,        // one packet handed to the socket: Data holds it whole
    Chat,        // an accepted "MSO" or "MSS": Data holds the packet
    State,       // an accepted "STA" that changes what the window shows: Data holds it
    Status,      // a text put on the status line: Data holds it, without its 0 byte
};

// The largest thing an event holds: a status text, or an "MSO" packet.
constexpr size_t kEventDataWidth = 256;

struct Event {
    uint32_t Tick = 0;
    EventKind Kind = EventKind::Status;
    // True when the text came from the wire (a complaint names no received
    // text; multiplayer news does).
    bool Received = false;
    uint16_t Length = 0;
    uint8_t Data[kEventDataWidth] = {};
};

// The ring holds this many events not yet taken; older ones are lost and
// counted.
constexpr int kEventRingSize = 256;

// Records an event stamped with the current tick; data past
// kEventDataWidth is cut.
void RecordEvent(EventKind kind, const uint8_t* data, size_t length, bool received = false);
void RecordTextEvent(EventKind kind, const char* text, bool received = false);

// The oldest event not yet taken; false when there is none.
bool TakeEvent(Event* event);
// How many events were lost to a full ring since the last call.
uint32_t TakeLostEventCount();

// Forgets every event (a fresh run in tests).
void ResetEvents();
