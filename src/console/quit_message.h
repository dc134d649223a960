// The quit message for the user interfaces that have no message queue of
// their own (terminal, desktop window on Linux, headless): UiPostQuit
// leaves it here and the backend's pump takes it.
#pragma once

// True once, after UiPostQuit, with the posted code in `quitCode`.
bool TakeQuitMessage(int* quitCode);
// Forgets a quit message not yet taken (tests start each run afresh).
void ClearQuitMessage();
