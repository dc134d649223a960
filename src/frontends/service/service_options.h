// The service's command line. There is no option for the password, and
// never will be: it stays in orvane_cfg.txt.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kDefaultWatchdogSeconds = 60;
constexpr uint32_t kLongestWatchdogSeconds = 86400;

struct ServiceOptions {
    const char* Directory = nullptr;  // --dir DIR
    bool Json = false;                // --json
    uint32_t WatchdogSeconds = kDefaultWatchdogSeconds;  // --watchdog SECONDS, 0 turns it off
    bool Check = false;               // --check
    const char* User = nullptr;       // --as USER, with --check
    bool Version = false;             // --version
    bool Help = false;                // --help
};

// False with a one-line reason in `error` for anything it does not know.
// Options take their value as the next argument or after "=".
bool ParseServiceOptions(int argc, char** argv, ServiceOptions* options, char* error, size_t errorSize);

extern const char* const kServiceUsage;
