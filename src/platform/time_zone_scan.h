// How a backend of LoadTimeZone finds a zone's changes, once for every
// platform: it only says the offset at a given second.
#pragma once

#include <cstdint>

#include "platform/clock.h"

using OffsetAtSecond = int32_t (*)(int64_t utc);

// The offsets from `fromUtc` for the three years ahead into `table`: a
// scan in steps of six hours (no zone changes twice within one), then a
// search for the exact second of each change.
void ScanZoneChanges(OffsetAtSecond offsetAt, int64_t fromUtc, TimeZoneTable* table);
