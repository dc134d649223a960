// The command socket's system side: a local socket (a Unix socket on
// POSIX systems, a named pipe on Windows) whose access the system checks,
// so that a peer who may not talk to the service cannot connect at all.
// The service polls it once a cycle: it never waits, holds a few clients
// at a time, reads lines of bounded length and names the account of the
// peer each came from. One backend a platform (posix/control_io.cpp,
// win32/control_io.cpp); the client of --send is here too.
#pragma once

#include <cstddef>

// A request line at its longest, its LF included: a chat line of 63
// characters takes at most 4 bytes each in UTF-8.
constexpr size_t kControlLineWidth = 512;
// Clients connected at once; one more is told the service is busy.
constexpr int kControlClients = 4;
constexpr size_t kControlUserWidth = 128;
// How long the client of --send waits for the answer, in milliseconds.
constexpr int kControlAnswerWaitMs = 5000;

struct ControlRequest {
    int Client = -1;
    char Line[kControlLineWidth] = {};  // without its line end, 0-terminated
    size_t Length = 0;
    // The line was longer than kControlLineWidth: Line holds none of it.
    bool TooLong = false;
    // The peer's account, as the system names it (a user name, or
    // "uid 1234" when it has none), UTF-8.
    char User[kControlUserWidth] = {};
};

// Where `target` leads: a NAME (letters, digits, "-" and "_") is the
// instance's socket (/run/tarvik/NAME.sock, \\.\pipe\tarvik-NAME);
// anything else is a path as it is. False when it does not fit.
bool ControlAddress(const char* target, char* out, size_t size);

// Starts listening at `address` (what ControlAddress made of --control),
// for the service's group alone; a socket left by an instance that died
// is replaced. False with the system's reason.
bool ControlListen(const char* address, char* reason, size_t reasonSize);
// Closes every client and the socket, and removes it.
void ControlClose();
// A whole request line from one of the clients, taking new clients and
// reading what they sent; never waits. False when none is waiting.
bool ControlTakeRequest(ControlRequest* request);
// False when ControlTakeRequest could find nothing now (no client, and
// nothing stirred since the last look): an idle cycle then makes no room
// for a request, which is a kilobyte.
bool ControlMayHaveRequest();
// The answer to the client's request: one line (the LF is added). A
// client that cannot take it at once is let go. It may wait for
// ControlFlush, which the service calls once it has answered what a
// cycle took.
void ControlAnswer(int client, const char* line);
void ControlFlush();

enum class ControlSent { Answered, NotAllowed, NotThere, Failed };
// The client: sends `line` to `address` and waits (at most
// kControlAnswerWaitMs) for the one line of its answer, written to
// `answer` without its LF. What went wrong in `reason` otherwise.
ControlSent ControlSendLine(const char* address, const char* line, char* answer, size_t answerSize, char* reason,
                            size_t reasonSize);
