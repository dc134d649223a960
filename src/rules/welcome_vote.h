// Two unattended rules: greet new connections, and cancel votes started
// too soon after a race start.
#pragma once

#include <cstdint>

// At every refresh: arms the welcome when the connection count rose.
void NoteConnCount(uint32_t now);
// Every cycle after the refresh step.
void SendWelcomeIfDue(uint32_t now);

void OnRaceStart();
void OnResult();
void OnVote(uint8_t connection);
