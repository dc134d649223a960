// The time of day in an operator's time zone, read from a table worked
// out when the rules were read (platform/clock.h): pure lookups over it,
// nothing allocated and no system call, so the cycle may ask every time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/clock.h"

constexpr int64_t kSecondsPerDay = 86400;

// The zone's offset from UTC at the UTC second `utc`.
int32_t ZoneOffsetAt(const TimeZoneTable& zone, int64_t utc);
// Seconds since 1970 as the zone's wall clock reads them at `utc`.
int64_t LocalSeconds(const TimeZoneTable& zone, int64_t utc);
// The local day (days since 1970-01-01 on the zone's calendar) and the
// second of that day, 0 to 86399.
int64_t LocalDay(const TimeZoneTable& zone, int64_t utc);
uint32_t LocalSecondOfDay(const TimeZoneTable& zone, int64_t utc);
// "HH:MM" of the zone's clock at `utc`, into `out` (at least 6 bytes).
void FormatLocalTime(const TimeZoneTable& zone, int64_t utc, char* out, size_t size);
