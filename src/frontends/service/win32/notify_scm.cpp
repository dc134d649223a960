// On Windows the supervisor is the service control manager, when it
// started the program. The first notification comes from the loop's first
// cycle, once the settings are read and the link opened (or being tried
// again): the service is running then. STOPPING=1 is its stop.
#include <cstring>

#include "frontends/service/notify.h"
#include "frontends/service/win32/service_win32.h"

void ServiceNotify(const char* state) {
    if (std::strstr(state, "STOPPING=1") != nullptr) {
        ScmReportStopping();
    } else {
        ScmReportRunning();
    }
}

uint64_t ServiceNotifyWatchdogUsec() {
    return 0;
}
