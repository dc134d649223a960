// What the unattended front-end needs from the system beyond the clock
// and the sockets: requests to stop or reload (signals, the console's
// control events), standard input and output that never make it wait, the
// time of day, and the working folder. One backend per platform
// (posix/service_io.cpp, win32/service_io.cpp); the tests bring one of
// their own. The program's entry is posix/main.cpp on POSIX systems, and
// on Windows the backend's wmain, which has the arguments to convert.
#pragma once

#include <cstddef>
#include <cstdint>

// Installs the handlers of the stop and reload requests and readies
// standard input and output for use without waiting.
void ServiceIoStart();
// On the way out, after the last line is written.
void ServiceIoStop();

// Ignored: a signal that asks nothing of Tarvik (SIGUSR1, say), to be
// journaled and otherwise left alone.
enum class ServiceRequest { None, Stop, Reload, Ignored };
// A stop (final: asked again it answers Stop again) wins over a reload,
// and a reload over a signal ignored; one asked several times before it
// is taken is taken once. `what` names the request ("SIGTERM", "Ctrl-C").
ServiceRequest ServiceTakeRequest(const char** what);

enum class InputRead { Data, Nothing, Ended };
// What standard input holds now, at most `capacity` bytes; never waits.
// Ended is final: the end of the input, or an input that cannot be read.
InputRead ServiceReadInput(char* buffer, size_t capacity, size_t* length);

// Why a write to standard output took less than it was given.
enum class OutputStatus {
    Written,  // it took everything
    Full,     // it takes nothing more now (a pipe nobody reads): try later
    Failing,  // an error that may clear (a full disk, a device error): try later
    Gone,     // for good (closed, not writable): it will never take more
};
struct OutputWrite {
    size_t Taken = 0;  // bytes written, whatever the status
    OutputStatus Status = OutputStatus::Written;
    // The system's words for an error (Failing, Gone), for standard error.
    const char* Reason = "";
};
// Writes to standard output without waiting.
OutputWrite ServiceWriteOutput(const char* bytes, size_t length);
// Takes back the last `bytes` written, where the output allows it (a
// file): a line cut by a failing write then leaves no trace. False where
// what was written stays written (a pipe, a terminal, a socket).
bool ServiceTakeBackOutput(size_t bytes);

// A line to standard error (start-up failures only: it may wait).
void ServiceWriteError(const char* line);
// A line to standard error while the loop runs: it never waits, and is
// lost when standard error cannot take it at once.
void ServiceWriteNotice(const char* line);

// Milliseconds since 1970-01-01 00:00 UTC.
int64_t ServiceWallClockMs();

// True when standard output is the system journal's stream (systemd names
// it in JOURNAL_STREAM).
bool ServiceOutputIsJournal();

// The working folder, UTF-8.
bool ServiceChangeDirectory(const char* path);
bool ServiceCurrentDirectory(char* out, size_t size);

// `bytes` as the whole content of the file `path`, readable by everyone
// (metrics are no secret, whatever the process's umask): written to
// `path`.tmp in the same folder, then put in the place of `path` at once
// (exchanged with it where the file system can: `path`.tmp then keeps the
// content before, and is written over the next time), so a reader sees
// the old file or the new one, never a part. False with the system's
// reason in `reason`.
bool ServiceReplaceFile(const char* path, const char* bytes, size_t length, char* reason, size_t reasonSize);
// Whether the folder of the file `path` exists (the working folder for a
// bare name).
bool ServiceFolderOfFileExists(const char* path);
