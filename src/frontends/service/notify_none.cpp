// Built without libsystemd: no supervisor is told anything.
#include "frontends/service/notify.h"

void ServiceNotify(const char*) {}

uint64_t ServiceNotifyWatchdogUsec() {
    return 0;
}
