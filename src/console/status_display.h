// The seven lines of the main window. The lines are formed here once; each
// front-end only draws them.
#pragma once

#include "platform/ui.h"

constexpr const char* kKeyHelp = "T : msg, C : char, S : start, I : info";

// Forms the seven lines with their tops. In Idle mode with the link ready
// this also stores the key help into MessageLine, where it stays.
void BuildStatusPicture(UiStatusPicture& picture);

// Paints the main window: BuildStatusPicture, then the backend draws.
void PaintStatus(UiHandle window);
