// The operator's own rules at work (the rules themselves are read into
// core/operator_rules.h): scheduled messages, countdowns before a command,
// answers to chat commands and word filters with a ladder of warnings.
// They run once a cycle over the chat events of EventConsumer::Rules and
// the clocks; every line they make goes through one text template, the
// limit of lines for every rule together, and a RuleActed event. Nothing
// here allocates; the word index is built when the rules are armed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/operator_rules.h"

// Rules are kept by reference from here on (App's own, or a test's); a new
// set (a reload) is armed again, which forgets the timers, strikes and
// cooldowns of the old. Null: no rules, and nothing changes.
void ArmOperatorRules(const OperatorRules* rules);
// No rules, nothing remembered: a fresh process.
void ResetOperatorRules();
// The same rules, run as from a fresh start (tests restarting the program).
void RestartOperatorRules();

// Every cycle, after the datagrams have been taken.
void RunOperatorRules(uint32_t now);

// The events a schedule can follow, as dispatch learns of them.
void NoteRuleTrigger(ScheduleTrigger trigger);
// A datagram taken from the simulator at `now`; `heardBefore` and
// `lastHeard` are what App held before it. The first answer since the
// last "HLO", or after a minute of silence, is the link answering.
void NoteLinkAnswer(uint32_t now, bool heardBefore, uint32_t lastHeard);

// A line the operator gives Tarvik to send (the message editor, the
// service's standard input). True when it was a rules command
// ("!countdown NAME", "!countdown cancel [NAME]") that was acted on here
// and must not be sent; false for every line while no countdown is set.
bool TakeOperatorLine(const char* text);

// The filters whose words appear in `text` (Windows-1252, `length` bytes
// at most, ending at a 0 byte), one bit for each filter.
uint32_t MatchFilterWords(const uint8_t* text, size_t length);
