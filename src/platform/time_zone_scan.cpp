/*
 * Builds a table of offset changes from a function that knows only the offset at one second, by
 * striding ahead and bisecting each stride whose ends differ. BeginZoneTable comes first because
 * it wipes the whole table; the scan then writes the offsets and leaves Name to its caller.
 */
#include "platform/time_zone_scan.h"

#include <cstring>

#include "wire/text.h"

namespace {

constexpr int64_t kYearsAhead = 3;
constexpr int64_t kScanStep = 6 * 3600;

}  // namespace

void ScanZoneChanges(OffsetAtSecond offsetAt, int64_t fromUtc, TimeZoneTable* table) {
    table->BaseOffsetSeconds = offsetAt(fromUtc);
    table->Count = 0;
    int32_t offset = table->BaseOffsetSeconds;
    const int64_t end = fromUtc + kYearsAhead * 366 * 86400;
    for (int64_t at = fromUtc; at < end && table->Count < kZoneChanges; at += kScanStep) {
        const int32_t next = offsetAt(at + kScanStep);
        if (next == offset) continue;
        // The change lies in (at, at + step]: find its first second.
        int64_t low = at;
        int64_t high = at + kScanStep;
        // low keeps the old offset and high a different one, so 21600 seconds shrink to 1 in at
        // most 15 halvings, leaving high on the change itself.
        while (high - low > 1) {
            const int64_t middle = low + (high - low) / 2;
            if (offsetAt(middle) == offset) {
                low = middle;
            } else {
                high = middle;
            }
        }
        table->ChangeUtc[table->Count] = high;
        table->OffsetSeconds[table->Count] = offsetAt(high);
        ++table->Count;
        offset = table->OffsetSeconds[table->Count - 1];
    }
}

bool BeginZoneTable(const char* name, TimeZoneTable* table, char* reason, size_t size) {
    *table = TimeZoneTable{};
    if (reason != nullptr && size > 0) reason[0] = '\0';
    if (std::strcmp(name, "UTC") != 0) return false;
    CopyText(table->Name, "UTC");
    return true;
}
