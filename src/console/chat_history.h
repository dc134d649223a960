// What the terminal shows below the seven lines when it has rows to spare:
// the latest chat lines received and what the rules sent (the welcome,
// the track's announcement and corrections, the reply to an early vote and
// its cancel), taken from the record of events the program keeps
// (core/events.h). Each line is 8-bit text from the wire or of the rules,
// shown inert like the chat line; the rules' lines are marked as Tarvik's
// own apart from their text, so that no text received can pass for one.
#pragma once

#include <cstdint>

#include "core/events.h"
#include "platform/ui.h"

constexpr int kHistoryLines = 64;

struct HistoryLine {
    uint32_t Tick = 0;
    bool Own = false;  // what a rule sent, not what was received
    char Text[kStatusTextWidth] = {};
};

// A ring of the latest lines; older ones give way.
struct ChatHistory {
    HistoryLine Lines[kHistoryLines];
    int First = 0;  // index of the oldest
    int Count = 0;
};

// Adds the line `event` stands for, if it is a chat line received or a
// rule's action: an "MST", "MTC" or "VTC" that left while no key was being
// handled (`byOperator` false). Returns whether a line was added.
bool NoteHistoryEvent(ChatHistory& history, const Event& event, bool byOperator);

// The history takes events through a cursor of its own, from the moment
// it is enabled (before the loop starts).
void EnableChatHistoryEvents();
// Every event recorded since the last call, through NoteHistoryEvent.
void TakeChatHistoryEvents(ChatHistory& history, bool byOperator);

// The line `back` places before the newest (0 is the newest), or null.
const HistoryLine* HistoryLineFromNewest(const ChatHistory& history, int back);
