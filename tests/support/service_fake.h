// Test control of the service's system services (frontends/service/
// service_io.h and notify.h): requests, standard input and output, the
// time of day and systemd's notifications, all in memory. The time of day
// follows the virtual clock. Fixed buffers only, so the no-allocation test
// can use them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frontends/service/service_io.h"

// Everything back to a fresh start; the time of day is `wallAtStart` ms
// since 1970 at the virtual tick `tickAtStart`.
void FakeServiceReset(int64_t wallAtStart, uint32_t tickAtStart);

// A stop or reload request, taken at the next cycle.
void FakeServiceRequest(ServiceRequest request, const char* what);
// Bytes arriving on standard input; its end.
void FakeServiceInput(const char* bytes, size_t length);
void FakeServiceEndInput();
// How many more bytes standard output takes before it is full (-1: no
// limit, the default); and standard output gone for good.
void FakeServiceOutputRoom(long bytes);
void FakeServiceOutputGone();
// Once its room is used, a write fails with `reason`, an error that may
// clear (a full disk); null: it takes nothing and says nothing, as a full
// pipe (the default).
void FakeServiceOutputFailing(const char* reason);
// Standard output a file: what was written last can be taken back
// (default: a pipe, where it cannot).
void FakeServiceOutputIsFile(bool file);
void FakeServiceSetJournal(bool underJournal);

// What was written to standard output (up to 4 MiB), and its lines.
size_t FakeServiceOutputSize();
std::string FakeServiceOutput();
// The same without a copy, for a fuzzer that looks at it after every
// input; good until the next write.
std::string_view FakeServiceOutputView();
std::vector<std::string> FakeServiceOutputLines();
// What was written to standard error; the same without a copy, good
// until the next write.
std::string FakeServiceErrors();
std::string_view FakeServiceErrorsView();
void FakeServiceClearOutput();
// How many writes were attempted.
int FakeServiceWrites();

// The file the service replaces whole (its metrics): what it last
// holds, how many times it was written; a reason makes every write fail.
std::string FakeServiceFile();
std::string_view FakeServiceFileView();  // good until the next write
int FakeServiceFileWrites();
void FakeServiceFileFailing(const char* reason);

// One service cycle run from the headless pump, as the service's own
// pump runs it: true while the service goes on; once it ends, false, with
// the quit message posted with its exit code.
bool FakeServiceCycleFromPump();

// systemd's side: the watchdog timeout it announces, and the
// notifications received (the last 64 kept).
void FakeNotifySetWatchdogUsec(uint64_t usec);
std::vector<std::string> FakeNotifications();
