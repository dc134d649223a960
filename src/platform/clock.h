// The clock service: the only way the program reads time or waits.
// Backends: posix/clock.cpp, win32/clock.cpp, and the virtual clock of
// tests/support, where sleeping advances time instantly.
#pragma once

#include <cstddef>
#include <cstdint>

// Milliseconds since the machine started, as a 32-bit count that wraps
// after about 49.7 days.
uint32_t GetTick();
void SleepMilliseconds(uint32_t milliseconds);

// True when `deadline` has passed: now is later than it. Compared by the
// signed difference so that a deadline keeps its meaning across the wrap.
inline bool IsDue(uint32_t now, uint32_t deadline) {
    return static_cast<int32_t>(now - deadline) > 0;
}

// Seconds since 1970 on the UTC clock: what a rule set for a time of day
// reads. It may jump (the machine's clock set, a suspend), unlike GetTick.
int64_t GetUtcSeconds();

// A time zone's offsets from UTC for the years ahead, worked out once when
// the operator's rules are read, so that telling the time of day in the
// cycle is a lookup. Backends: posix/time_zone.cpp (the system's zone
// data), win32/time_zone.cpp.
constexpr size_t kTimeZoneNameWidth = 64;
constexpr int kZoneChanges = 16;
struct TimeZoneTable {
    char Name[kTimeZoneNameWidth] = {};  // "UTC", or as the operator wrote it
    int32_t BaseOffsetSeconds = 0;       // before the first change
    int Count = 0;
    int64_t ChangeUtc[kZoneChanges] = {};      // seconds since 1970, UTC, ascending
    int32_t OffsetSeconds[kZoneChanges] = {};  // the offset from that moment on
};

// Fills `table` for `name` from `fromUtc` on; false, with the reason in
// `reason`, for a zone the system does not know.
bool LoadTimeZone(const char* name, int64_t fromUtc, TimeZoneTable* table, char* reason, size_t size);
