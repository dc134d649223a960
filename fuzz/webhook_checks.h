// What a webhook would post of an event: checked for every fuzzer whose
// events carry received text.
#pragma once

#include "core/events.h"

// One JSON object whose every text shows only what it says, within the
// body's width; each call in the next of the three formats.
void CheckWebhookBodies(const Event& event);
