// Notifications through libsystemd: they go to the socket that systemd
// names in NOTIFY_SOCKET, and are no-ops without one.
#include "frontends/service/notify.h"

#include <systemd/sd-daemon.h>

void ServiceNotify(const char* state) {
    sd_notify(0, state);
}

uint64_t ServiceNotifyWatchdogUsec() {
    uint64_t usec = 0;
    return sd_watchdog_enabled(0, &usec) > 0 ? usec : 0;
}
