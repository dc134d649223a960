#include "core/time_of_day.h"

#include "wire/text.h"

namespace {

// Rounds toward minus infinity, so that times before 1970 (a clock set
// badly wrong) still fall on a day and a second of it.
int64_t FloorDiv(int64_t value, int64_t by) {
    const int64_t quotient = value / by;
    return (value % by != 0 && value < 0) ? quotient - 1 : quotient;
}

}  // namespace

int32_t ZoneOffsetAt(const TimeZoneTable& zone, int64_t utc) {
    int32_t offset = zone.BaseOffsetSeconds;
    const int count = zone.Count < kZoneChanges ? zone.Count : kZoneChanges;
    // A change takes effect at its own second; a handful at most, so a
    // straight walk beats a search.
    for (int i = 0; i < count && zone.ChangeUtc[i] <= utc; ++i) offset = zone.OffsetSeconds[i];
    return offset;
}

int64_t LocalSeconds(const TimeZoneTable& zone, int64_t utc) {
    return utc + ZoneOffsetAt(zone, utc);
}

int64_t LocalDay(const TimeZoneTable& zone, int64_t utc) {
    return FloorDiv(LocalSeconds(zone, utc), kSecondsPerDay);
}

uint32_t LocalSecondOfDay(const TimeZoneTable& zone, int64_t utc) {
    const int64_t local = LocalSeconds(zone, utc);
    return static_cast<uint32_t>(local - FloorDiv(local, kSecondsPerDay) * kSecondsPerDay);
}

void FormatLocalTime(const TimeZoneTable& zone, int64_t utc, char* out, size_t size) {
    const uint32_t second = LocalSecondOfDay(zone, utc);
    FormatText(out, size, "%02u:%02u", second / 3600u, second / 60u % 60u);
}
