// Between the parts of the Windows backend: the console program's system
// calls (service_io.cpp), the service control manager's side
// (service_scm.cpp, notify_scm.cpp) and the journal file of an installed
// service (service_log.cpp). Handles pass as void*, so that this header
// needs no windows.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontends/service/service_io.h"

// A stop or reload asked by the service control manager, taken as
// ServiceTakeRequest takes its own: a stop is final and wins, a reload
// asked several times before it is taken is taken once.
ServiceRequest ScmTakeRequest(const char** what);

// The state the service control manager is told, when it started the
// program: running (the settings are read and the loop runs), stopping.
// Each is told once, and never after a later one.
void ScmReportRunning();
void ScmReportStopping();

// An installed service's journal: a file in its folder, which is moved
// aside to "<name>.1" (replacing the one before) rather than let grow past
// the limit.
constexpr const wchar_t* kServiceLogName = L"tarvik-service.log";
constexpr uint64_t kServiceLogLimit = uint64_t{10} << 20;

// Opens `path` for appending and makes it standard output. False (with
// the system's reason in GetLastError) when it cannot be opened.
bool ServiceLogOpen(const wchar_t* path, uint64_t limit);
void ServiceLogClose();
// The handle a write of `length` bytes is to go to: `output` itself, or,
// when `output` is the journal file and the write would take it past its
// limit, the fresh file that replaces it. A file that cannot be moved
// aside (a reader holds it without sharing) is written on, and tried again
// a little later.
void* ServiceLogBeforeWrite(void* output, size_t length);
