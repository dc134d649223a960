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
    RuleActed,      // a rule sent a line, or would have: Rule, Outcome, RuleName; Data holds the line
    LinkHealth,     // the watchdog's news of the simulator: Health; Code holds the seconds of silence
    Reload,         // a settings file read again: Refused; Code holds its findings; Data holds its name
};

// Which rule acted.
enum class RuleKind : uint8_t {
    None,
    Welcome,         // the welcome of a new connection
    TrackCorrected,  // a disallowed track sent back to an allowed one
    VoteCancelled,   // a vote started too soon after a race start
    Schedule,        // a scheduled message
    Countdown,       // a countdown's warning or, at its end, its command
    ChatCommand,     // an answer to a chat command
    FilterWarning,   // a word filter's warning to the speaker
    FilterAction,    // a word filter's command once the strikes are full
};

// What became of a rule's line.
enum class RuleOutcome : uint8_t {
    Sent,
    DryRun,   // journaled only, as the rule asks
    Refused,  // a value from the wire would have changed what it does, or it would not fit
    Held,     // over the limit of lines for every rule together: Code counts those held in a row
    Started,    // a countdown set going by the operator's line or its time of day
    Cancelled,  // a countdown stopped by the operator's line
};

// The words every consumer uses for a kind of rule and an outcome, in
// lower case with '-' between words ("track-corrected", "dry-run"): the
// journal and the notifications show them as they are; a metrics label,
// whose convention is '_', changes each '-' as it writes.
const char* RuleKindName(RuleKind kind);
const char* RuleOutcomeName(RuleOutcome outcome);

// What the watchdog learnt of the simulator.
enum class LinkHealth : uint8_t {
    None,
    Answered,    // the first answer, or an answer after silence
    Silent,      // no answer for a while: asked, then announced again
    Unanswered,  // a login or question unanswered past the answer timeout
};

// Who takes events. Each enabled consumer sees every event recorded after
// it was enabled, unless the ring overflowed first.
enum class EventConsumer : uint8_t { Journal, ChatHistory, Rules, Notifications, Metrics };
constexpr int kEventConsumerCount = 5;

// The largest thing an event holds: a status text, or an "MSO" packet.
constexpr size_t kEventDataWidth = 256;
constexpr size_t kEventNameWidth = 32;

struct Event {
    uint32_t Tick = 0;
    EventKind Kind = EventKind::Status;
    // The status text's id (None for every other kind).
    StatusId Id = StatusId::None;
    ::Severity Severity = Severity::Info;
    // True when the text came from the wire (a complaint names no received
    // text; multiplayer news does).
    bool Received = false;
    // A chat line that is the simulator's echo of one Tarvik sent: no rule
    // answers it and no bridge relays it.
    bool Echo = false;
    int32_t Code = 0;  // the system's error code of a failed send or receive
    RuleKind Rule = RuleKind::None;
    RuleOutcome Outcome = RuleOutcome::Sent;
    char RuleName[kEventNameWidth] = {};  // the rule's name (a chat command's trigger), 0-terminated
    ::LinkHealth Health = ::LinkHealth::None;
    bool Refused = false;  // a reload refused: the rules in force stay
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

// A chat packet taken: `echo` when it is the simulator showing a line
// Tarvik sent.
void RecordChatEvent(const uint8_t* packet, size_t length, bool echo);
// A rule's line: `name` is the rule's own (empty for the three rules of
// Setup.txt), `line` what it sent or would have sent; `count` goes to
// Code (the lines held in a row).
void RecordRuleEvent(RuleKind rule, const char* name, RuleOutcome outcome, const char* line, int32_t count = 0);
// The simulator answering, or not; `seconds` of silence so far.
void RecordHealthEvent(LinkHealth health, int32_t seconds);
// `file` read again: taken, or refused for its `findings`.
void RecordReloadEvent(const char* file, bool refused, int32_t findings);

// From now on `consumer` takes events, starting with the next recorded.
void EnableEventConsumer(EventConsumer consumer);
// It takes no more, and its loss is forgotten.
void DisableEventConsumer(EventConsumer consumer);

// The consumer's oldest event not yet taken; false when there is none or
// it is not enabled.
bool TakeEvent(EventConsumer consumer, Event* event);
// Whether TakeEvent would give the consumer an event. Most cycles have
// none, and an Event is a few hundred bytes to make room for: asked
// first, an idle cycle makes none.
bool EventWaiting(EventConsumer consumer);
// How many events the consumer lost to a full ring since its last call.
uint32_t TakeLostEventCount(EventConsumer consumer);

// Forgets every recorded event and every loss (a fresh run in tests); the
// enabled consumers stay enabled.
void ResetEvents();
