// Time zones on Windows: UTC, or the machine's own zone ("local") as the
// system keeps it, with its changes of daylight saving time. Windows has
// no zone data by the names other systems use, so any other name is
// refused plainly rather than guessed at.
#include <cstring>

#include "platform/clock.h"
#include "platform/time_zone_scan.h"
#include "wire/text.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// Seconds from 1601, where FILETIME counts, to 1970.
constexpr int64_t kEpochOffset = 11644473600LL;

// The zone's current rules of daylight saving time, taken as those of the
// years ahead too.
TIME_ZONE_INFORMATION Zone;

int32_t OffsetAt(int64_t utc) {
    const uint64_t ticks = static_cast<uint64_t>(utc + kEpochOffset) * 10000000ULL;
    FILETIME utcFile{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utcTime{};
    SYSTEMTIME localTime{};
    if (!FileTimeToSystemTime(&utcFile, &utcTime) ||
        !SystemTimeToTzSpecificLocalTime(&Zone, &utcTime, &localTime))
        return 0;
    FILETIME localFile{};
    if (!SystemTimeToFileTime(&localTime, &localFile)) return 0;
    const uint64_t localTicks = (static_cast<uint64_t>(localFile.dwHighDateTime) << 32) | localFile.dwLowDateTime;
    return static_cast<int32_t>(static_cast<int64_t>(localTicks / 10000000ULL) - kEpochOffset - utc);
}

}  // namespace

bool LoadTimeZone(const char* name, int64_t fromUtc, TimeZoneTable* table, char* reason, size_t size) {
    if (BeginZoneTable(name, table, reason, size)) return true;
    if (std::strcmp(name, "local") != 0) {
        FormatText(reason, size, "unknown time zone: on Windows it is \"UTC\" or \"local\" (the machine's own zone)");
        return false;
    }
    if (GetTimeZoneInformation(&Zone) == TIME_ZONE_ID_INVALID) {
        FormatText(reason, size, "the machine's time zone cannot be read (error %lu)",
                   static_cast<unsigned long>(GetLastError()));
        return false;
    }
    CopyText(table->Name, name);
    ScanZoneChanges(OffsetAt, fromUtc, table);
    return true;
}
