// The program's entry and its only loop.
#pragma once

#include "platform/handles.h"

// Start-up, then the 100 ms cycle until the quit message. Returns the quit
// code, or 1 when the main window cannot be created.
int WinMain(UiHandle instance, int show);
