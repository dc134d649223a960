// How a backend of LoadTimeZone finds a zone's changes, once for every
// platform: it only says the offset at a given second.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/clock.h"

using OffsetAtSecond = int32_t (*)(int64_t utc);

// The offsets from `fromUtc` for the three years ahead into `table`: a
// scan in steps of six hours (no zone changes twice within one), then a
// search for the exact second of each change.
void ScanZoneChanges(OffsetAtSecond offsetAt, int64_t fromUtc, TimeZoneTable* table);

// What every backend does first: empties `table` and `reason`, and fills
// the table of "UTC", which needs no zone data. True when that is done.
bool BeginZoneTable(const char* name, TimeZoneTable* table, char* reason, size_t size);
