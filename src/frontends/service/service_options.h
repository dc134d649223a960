// The service's command line. There is no option for the password, and
// never will be: it stays in orvane_cfg.txt.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kDefaultWatchdogSeconds = 60;
// The longest time an option takes.
constexpr uint32_t kLongestSeconds = 86400;
constexpr uint32_t kDefaultAnswerTimeoutSeconds = 120;

struct ServiceOptions {
    const char* Directory = nullptr;  // --dir DIR
    bool Json = false;                // --json
    uint32_t WatchdogSeconds = kDefaultWatchdogSeconds;  // --watchdog SECONDS, 0 turns it off
    // --answer-timeout SECONDS, 0 turns it off
    uint32_t AnswerTimeoutSeconds = kDefaultAnswerTimeoutSeconds;
    bool Verbose = false;             // --verbose
    bool Check = false;               // --check
    const char* User = nullptr;       // --as USER, with --check
    bool Version = false;             // --version
    bool Help = false;                // --help
    // Where the system has a service manager: register the instance NAME
    // (with --dir and the options above), remove it, or run as it (the
    // manager's own command line).
    const char* Install = nullptr;    // --install NAME
    const char* Uninstall = nullptr;  // --uninstall NAME
    const char* Instance = nullptr;   // --service NAME
    const char* Metrics = nullptr;    // --metrics FILE: the metrics for Prometheus
    const char* Control = nullptr;    // --control PATH|NAME: the command socket
    // --send PATH|NAME TEXT: the client of a command socket, alone.
    const char* SendTarget = nullptr;
    const char* SendText = nullptr;
};

// An instance's name: letters, digits, "-" and "_", at most this long: a
// name that is safe in a service's name, a command line, a file name and
// a pipe's name alike.
constexpr size_t kLongestInstanceName = 40;
bool IsInstanceName(const char* name);

// False with a one-line reason in `error` for anything it does not know.
// Options take their value as the next argument or after "=".
bool ParseServiceOptions(int argc, char** argv, ServiceOptions* options, char* error, size_t errorSize);

// The options that shape how an instance runs (not where, nor what to
// do), written as ParseServiceOptions reads them, separated by spaces:
// what a service manager's registration must carry so that the instance
// runs as it was installed. False when `size` is too small.
bool FormatRunOptions(const ServiceOptions& options, char* out, size_t size);

