// Telling a supervisor how the service is: ready once the link is open,
// alive every so often, and a short status line (systemd's notification
// socket, as a Type=notify unit expects). Backends: notify_systemd.cpp
// (Debian's libsystemd), win32/notify_scm.cpp (the service control
// manager) and notify_none.cpp, which sends nothing.
#pragma once

#include <cstdint>

// One notification of newline-separated assignments ("READY=1",
// "STATUS=...", "WATCHDOG=1", "STOPPING=1").
void ServiceNotify(const char* state);
// The supervisor's watchdog timeout in microseconds, or 0 when it keeps
// none for this process.
uint64_t ServiceNotifyWatchdogUsec();
