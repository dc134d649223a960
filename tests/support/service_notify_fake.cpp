// systemd's notification socket, in memory: see service_fake.h.
#include <cstring>

#include "frontends/service/notify.h"
#include "support/service_fake.h"

namespace {

// Records the service's notifications in a ring of fixed slots and announces the watchdog timeout
// a test chose; setting that timeout also empties the record.
constexpr int kKept = 64;
constexpr size_t kWidth = 256;

struct FakeNotify {
    uint64_t WatchdogUsec = 0;
    char Messages[kKept][kWidth] = {};
    uint64_t Count = 0;
};

FakeNotify Notify;

}  // namespace

void FakeNotifySetWatchdogUsec(uint64_t usec) {
    Notify.WatchdogUsec = usec;
    Notify.Count = 0;
}

std::vector<std::string> FakeNotifications() {
    std::vector<std::string> messages;
    // Count never wraps to the ring's size, so the oldest kept message can be found: after 70,
    // numbers 6 to 69 remain, starting at slot 6.
    const uint64_t first = Notify.Count > kKept ? Notify.Count - kKept : 0;
    for (uint64_t i = first; i < Notify.Count; ++i) messages.emplace_back(Notify.Messages[i % kKept]);
    return messages;
}

void ServiceNotify(const char* state) {
    char* slot = Notify.Messages[Notify.Count % kKept];
    std::strncpy(slot, state, kWidth - 1);
    slot[kWidth - 1] = '\0';
    ++Notify.Count;
}

uint64_t ServiceNotifyWatchdogUsec() {
    return Notify.WatchdogUsec;
}
