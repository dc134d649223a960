// Time zones from the system's zone data, through the C library: TZ is
// pointed at the zone for the moment of the reading, and the offsets are
// asked of localtime_r. Runs at start-up and reload only.
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/clock.h"
#include "platform/time_zone_scan.h"
#include "wire/text.h"

namespace {

constexpr char kZoneFolder[] = "/usr/share/zoneinfo/";

// A name of the zone data: relative, without "..", of the characters
// zone names are made of. Anything else is never handed to TZ, where a
// path would load any file of the machine.
bool PlausibleName(const char* name) {
    const size_t length = std::strlen(name);
    if (length == 0 || length >= kTimeZoneNameWidth || name[0] == '/' || std::strstr(name, "..") != nullptr)
        return false;
    for (const char* p = name; *p != '\0'; ++p) {
        const char c = *p;
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '_' || c == '+' || c == '-' || c == '/';
        if (!allowed) return false;
    }
    return true;
}

// A regular file that begins as compiled zone data does: the C library
// takes any other quietly as UTC.
bool ZoneFileThere(const char* name) {
    std::string path = std::string(kZoneFolder) + name;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    char magic[4] = {};
    const bool zone = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && read(fd, magic, sizeof magic) == 4 &&
                      std::memcmp(magic, "TZif", 4) == 0;
    close(fd);
    return zone;
}

int32_t OffsetAt(int64_t utc) {
    const time_t when = static_cast<time_t>(utc);
    struct tm local {};
    if (localtime_r(&when, &local) == nullptr) return 0;
    return static_cast<int32_t>(local.tm_gmtoff);
}


// TZ as it was, put back whatever happens.
struct SavedZone {
    bool Had = false;
    std::string Value;

    SavedZone() {
        const char* value = std::getenv("TZ");
        Had = value != nullptr;
        if (Had) Value = value;
    }
    ~SavedZone() {
        if (Had) {
            setenv("TZ", Value.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    SavedZone(const SavedZone&) = delete;
    SavedZone& operator=(const SavedZone&) = delete;
};

}  // namespace

bool LoadTimeZone(const char* name, int64_t fromUtc, TimeZoneTable* table, char* reason, size_t size) {
    if (BeginZoneTable(name, table, reason, size)) return true;
    // "local": the machine's own zone, as this process was given it.
    const bool local = std::strcmp(name, "local") == 0;
    if (!local && (!PlausibleName(name) || !ZoneFileThere(name))) {
        FormatText(reason, size, "unknown time zone: not \"UTC\", \"local\" or a zone of %s", kZoneFolder);
        return false;
    }
    CopyText(table->Name, name);
    SavedZone saved;
    if (!local) {
        const std::string zone = std::string(":") + name;
        setenv("TZ", zone.c_str(), 1);
    }
    tzset();
    ScanZoneChanges(OffsetAt, fromUtc, table);
    return true;
}
