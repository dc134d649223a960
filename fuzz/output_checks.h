// What the service writes elsewhere of received text, the webhooks'
// bodies and the metrics file: checked by every fuzzer whose events carry
// received text.
#pragma once

#include <string_view>

#include "core/events.h"

// One JSON object whose every text shows only what it says, within the
// body's width; each call in the next of the three formats.
void CheckWebhookBodies(const Event& event);

// The metrics file as the service would write it now (MetricsStart must
// have been called): Prometheus's text format, line by line, with every
// label value quoted and escaped only as the format knows, so that no
// received text can end a value or a line or make a series of its own.
void CheckMetricsFile();
// A metrics file as it was written: the same, line by line.
void CheckMetricsText(std::string_view text);
