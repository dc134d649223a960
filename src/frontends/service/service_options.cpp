#include "frontends/service/service_options.h"

#include <cstring>

#include "wire/text.h"

const char* const kServiceUsage =
    "usage: tarvik-service [--dir DIR] [--json] [--watchdog SECONDS]\n"
    "       tarvik-service --check [--as USER] [--dir DIR]\n"
    "       tarvik-service --version | --help\n"
    "\n"
    "Runs Tarvik unattended: it logs in to the simulator at start, logs in again\n"
    "when the simulator falls silent, and journals every event on standard output.\n"
    "\n"
    "  --dir DIR           the folder of orvane_cfg.txt and Setup.txt (default: here)\n"
    "  --json              one JSON object a line instead of plain text\n"
    "  --watchdog SECONDS  silence before the state is asked for again (default 60,\n"
    "                      0 turns the watchdog off, at most 86400)\n"
    "  --check             report what in the settings files looks wrong, then exit\n"
    "                      (0: nothing found, 1: findings)\n"
    "  --as USER           with --check, run by root: read the files as USER does\n"
    "                      (the user the service runs as)\n"
    "  --version           print the version\n"
    "  --help              print this text\n"
    "\n"
    "Standard input: each line is sent to the simulator's chat prompt (\"/\" begins a\n"
    "command). SIGTERM and SIGINT stop it; SIGHUP reads Setup.txt again.\n"
    "Exit status: 0 stopped, 1 --check found something, 2 cannot run.\n";

namespace {

// "--name" alone, or "--name=value" with the value after the sign.
bool IsOption(const char* argument, const char* name, const char** inlineValue) {
    const size_t length = std::strlen(name);
    if (std::strncmp(argument, name, length) != 0) return false;
    if (argument[length] == '\0') {
        *inlineValue = nullptr;
        return true;
    }
    if (argument[length] != '=') return false;
    *inlineValue = argument + length + 1;
    return true;
}

bool ParseSeconds(const char* text, uint32_t* seconds) {
    if (text[0] == '\0') return false;
    uint64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > kLongestWatchdogSeconds) return false;
    }
    *seconds = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

bool ParseServiceOptions(int argc, char** argv, ServiceOptions* options, char* error, size_t errorSize) {
    *options = ServiceOptions{};
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        const char* value = nullptr;
        // The value of an option that takes one: after "=" or next.
        const auto takeValue = [&](const char* name) -> const char* {
            if (value != nullptr) return value;
            if (i + 1 < argc) return argv[++i];
            FormatText(error, errorSize, "%s needs a value", name);
            return nullptr;
        };
        if (IsOption(argument, "--dir", &value)) {
            options->Directory = takeValue("--dir");
            if (options->Directory == nullptr) return false;
            if (options->Directory[0] == '\0') {
                FormatText(error, errorSize, "--dir needs a folder");
                return false;
            }
        } else if (IsOption(argument, "--watchdog", &value)) {
            const char* seconds = takeValue("--watchdog");
            if (seconds == nullptr) return false;
            if (!ParseSeconds(seconds, &options->WatchdogSeconds)) {
                FormatText(error, errorSize, "--watchdog takes whole seconds from 0 to %u",
                           static_cast<unsigned>(kLongestWatchdogSeconds));
                return false;
            }
        } else if (IsOption(argument, "--as", &value)) {
            options->User = takeValue("--as");
            if (options->User == nullptr) return false;
            if (options->User[0] == '\0') {
                FormatText(error, errorSize, "--as needs a user name");
                return false;
            }
        } else if (std::strcmp(argument, "--json") == 0) {
            options->Json = true;
        } else if (std::strcmp(argument, "--check") == 0) {
            options->Check = true;
        } else if (std::strcmp(argument, "--version") == 0) {
            options->Version = true;
        } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            options->Help = true;
        } else if (argument[0] != '-') {
            // Not repeated: it might be a secret typed in the wrong place.
            FormatText(error, errorSize, "unexpected argument (options begin with --)");
            return false;
        } else {
            // Only the option's name, for the same reason.
            char name[32];
            size_t n = 0;
            for (; argument[n] != '\0' && argument[n] != '=' && n + 1 < sizeof name; ++n)
                name[n] = argument[n] >= 0x20 && argument[n] < 0x7F ? argument[n] : '?';
            name[n] = '\0';
            FormatText(error, errorSize, "unknown option %s", name);
            return false;
        }
    }
    if (options->User != nullptr && !options->Check) {
        FormatText(error, errorSize, "--as goes with --check");
        return false;
    }
    return true;
}
