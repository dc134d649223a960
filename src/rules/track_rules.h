// Keeps the simulator on the allowed tracks of Setup.txt: the first report
// of a disallowed track is answered in the chat, and every control tick
// after it sends "/end" or a "/track" command until an allowed one shows.
#pragma once

// After every accepted state report; the report is already stored.
void CheckTrack();
// At every control tick of the main loop.
void CorrectTrack();
bool IsTrackAllowed(const char* code);
// The allowed row to switch to.
int PickTrack();
