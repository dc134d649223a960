/*
 * Turns the command line into a ServiceOptions, and part of one back into text.
 * ParseServiceOptions resets the result, walks the arguments from left to right, checking values
 * as it reads them, and then has CheckCombination judge the options together, so their order does
 * not matter there. The first failure ends the parse with its reason in the caller's buffer. The
 * texts in the result point into argv, which must outlive it.
 */
#include "frontends/service/service_options.h"

#include <cstdio>
#include <cstring>

#include "wire/text.h"

namespace {

// "--name" alone, or "--name=value" with the value after the sign.
bool IsOption(const char* argument, const char* name, const char** inlineValue) {
    const size_t length = std::strlen(name);
    if (std::strncmp(argument, name, length) != 0) return false;
    if (argument[length] == '\0') {
        *inlineValue = nullptr;
        return true;
    }
    // The match must end at the name's end or at "=": "--dir=x" fits "--dir", while "--directory"
    // shares its first five characters and is refused here.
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
        // Tested after each digit, so the value cannot overflow however long the text is: "86400"
        // passes, "86401" fails at its last digit, "99999999999" at its fifth.
        if (value > kLongestSeconds) return false;
    }
    *seconds = static_cast<uint32_t>(value);
    return true;
}

// Pairs an option's name with the member its value goes to, so that one branch of the parser
// serves every row of the table.
struct InstanceOption {
    const char* Name;
    const char* ServiceOptions::*Slot;
};
constexpr InstanceOption kInstanceOptions[] = {
    {"--install", &ServiceOptions::Install},
    {"--uninstall", &ServiceOptions::Uninstall},
    {"--service", &ServiceOptions::Instance},
};

const InstanceOption* FindInstanceOption(const char* argument, const char** inlineValue) {
    for (const InstanceOption& option : kInstanceOptions)
        if (IsOption(argument, option.Name, inlineValue)) return &option;
    return nullptr;
}

// What goes together: an instance is registered with the folder it is to
// run in, and a command about the service manager is one at a time.
bool CheckCombination(const ServiceOptions& options, char* error, size_t errorSize) {
    // A time counts as given only when it differs from its default. User is not listed:
    // ParseServiceOptions has already refused it without --check, and Check is counted here.
    const bool service = options.Directory != nullptr || options.Json || options.Verbose || options.Check ||
                         options.WatchdogSeconds != kDefaultWatchdogSeconds ||
                         options.AnswerTimeoutSeconds != kDefaultAnswerTimeoutSeconds || options.Install != nullptr ||
                         options.Uninstall != nullptr || options.Instance != nullptr || options.Metrics != nullptr ||
                         options.Control != nullptr;
    if (options.SendTarget != nullptr && service) {
        FormatText(error, errorSize, "--send goes alone: it talks to a running service");
        return false;
    }
    if (options.Check && (options.Metrics != nullptr || options.Control != nullptr)) {
        FormatText(error, errorSize, "--check runs alone: leave out --metrics and --control");
        return false;
    }
    // Each comparison adds 0 or 1, so --install with --uninstall gives 2 and is refused. The rules
    // below can rely on at most one of the three being set.
    const int managed = (options.Install != nullptr) + (options.Uninstall != nullptr) + (options.Instance != nullptr);
    if (managed > 1) {
        FormatText(error, errorSize, "--install, --uninstall and --service go one at a time");
        return false;
    }
    if (options.Install != nullptr && options.Directory == nullptr) {
        FormatText(error, errorSize, "--install needs --dir: the folder the instance runs in");
        return false;
    }
    if ((options.Install != nullptr || options.Instance != nullptr) && options.Check) {
        FormatText(error, errorSize, "--check runs alone: leave out %s", options.Install ? "--install" : "--service");
        return false;
    }
    const bool otherOptions = options.Directory != nullptr || options.Json || options.Check || options.Verbose ||
                              options.WatchdogSeconds != kDefaultWatchdogSeconds ||
                              options.AnswerTimeoutSeconds != kDefaultAnswerTimeoutSeconds;
    if (options.Uninstall != nullptr && otherOptions) {
        FormatText(error, errorSize, "--uninstall takes the name alone");
        return false;
    }
    return true;
}

}  // namespace

bool IsInstanceName(const char* name) {
    size_t length = 0;
    for (; name[length] != '\0'; ++length) {
        const char c = name[length];
        const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        // Here length is the index of the character under test: a fortieth character, at index 39,
        // passes and a forty-first, at index 40, fails.
        if (!fits || length >= kLongestInstanceName) return false;
    }
    return length > 0;
}

bool ParseServiceOptions(int argc, char** argv, ServiceOptions* options, char* error, size_t errorSize) {
    *options = ServiceOptions{};
    // A repeated option overwrites the earlier value, and a failure can leave the options partly
    // filled.
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        const char* value = nullptr;
        // The value of an option that takes one: after "=" or next.
        const auto takeValue = [&](const char* name) -> const char* {
            // The value after "=" may be empty but is not null, so "--dir=" does not swallow the
            // next argument; the branches below refuse the empty text themselves.
            if (value != nullptr) return value;
            // Moving the loop's own index on keeps the value from being read again as an option.
            // It is taken whatever it begins with: "--dir --json" sets the folder to "--json".
            if (i + 1 < argc) return argv[++i];
            FormatText(error, errorSize, "%s needs a value", name);
            return nullptr;
        };
        const auto takeSeconds = [&](const char* name, uint32_t* seconds) {
            const char* text = takeValue(name);
            if (text == nullptr) return false;
            if (ParseSeconds(text, seconds)) return true;
            FormatText(error, errorSize, "%s takes whole seconds from 0 to %u", name,
                       static_cast<unsigned>(kLongestSeconds));
            return false;
        };
        if (IsOption(argument, "--dir", &value)) {
            options->Directory = takeValue("--dir");
            if (options->Directory == nullptr) return false;
            if (options->Directory[0] == '\0') {
                FormatText(error, errorSize, "--dir needs a folder");
                return false;
            }
        } else if (IsOption(argument, "--watchdog", &value)) {
            if (!takeSeconds("--watchdog", &options->WatchdogSeconds)) return false;
        } else if (IsOption(argument, "--answer-timeout", &value)) {
            if (!takeSeconds("--answer-timeout", &options->AnswerTimeoutSeconds)) return false;
        } else if (std::strcmp(argument, "--verbose") == 0) {
            options->Verbose = true;
        } else if (const InstanceOption* named = FindInstanceOption(argument, &value)) {
            const char* name = takeValue(named->Name);
            if (name == nullptr) return false;
            if (!IsInstanceName(name)) {
                FormatText(error, errorSize, "%s takes a name of letters, digits, - and _ (at most %u)",
                           named->Name, static_cast<unsigned>(kLongestInstanceName));
                return false;
            }
            // The -> binds tighter than ->*, so the row's Slot is read first and the name is then
            // stored in the member it points to.
            options->*named->Slot = name;
        } else if (IsOption(argument, "--metrics", &value) || IsOption(argument, "--control", &value)) {
            // One of the two names has matched in full, so the character after the dashes tells
            // them apart.
            const bool metrics = argument[2] == 'm';
            const char* name = metrics ? "--metrics" : "--control";
            const char* path = takeValue(name);
            if (path == nullptr) return false;
            if (path[0] == '\0') {
                FormatText(error, errorSize, "%s needs a %s", name, metrics ? "file" : "path or name");
                return false;
            }
            (metrics ? options->Metrics : options->Control) = path;
        } else if (IsOption(argument, "--send", &value)) {
            options->SendTarget = takeValue("--send");
            if (options->SendTarget == nullptr) return false;
            // The target may have come after "=" or as its own argument; i stands on the last one
            // used, so the line to send must be the next in both cases.
            if (i + 1 >= argc) {
                FormatText(error, errorSize, "--send needs a socket (a path or an instance's name) and a line");
                return false;
            }
            options->SendText = argv[++i];
            if (options->SendTarget[0] == '\0') {
                FormatText(error, errorSize, "--send needs a socket (a path or an instance's name) and a line");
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
            // Stops one short of the buffer to leave room for the terminator: at most 31
            // characters are shown, with "?" for anything outside printable ASCII.
            for (; argument[n] != '\0' && argument[n] != '=' && n + 1 < sizeof name; ++n)
                name[n] = argument[n] >= 0x20 && argument[n] < 0x7F ? argument[n] : '?';
            name[n] = '\0';
            FormatText(error, errorSize, "unknown option %s", name);
            return false;
        }
    }
    // Checked after the loop, so that --as may come before --check.
    if (options->User != nullptr && !options->Check) {
        FormatText(error, errorSize, "--as goes with --check");
        return false;
    }
    return CheckCombination(*options, error, errorSize);
}

bool FormatRunOptions(const ServiceOptions& options, char* out, size_t size) {
    if (size == 0) return false;
    // Both times are written even at their defaults, and each flag brings its own trailing space:
    // Json with the default times gives "--json --watchdog 60 --answer-timeout 120".
    const int length = std::snprintf(out, size, "%s%s--watchdog %u --answer-timeout %u", options.Json ? "--json " : "",
                                     options.Verbose ? "--verbose " : "",
                                     static_cast<unsigned>(options.WatchdogSeconds),
                                     static_cast<unsigned>(options.AnswerTimeoutSeconds));
    // snprintf returns the length the whole text needs without its terminator, so a length equal
    // to size already means it was cut. The buffer is then emptied, so that no half command line
    // is left in it.
    if (length < 0 || static_cast<size_t>(length) >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}
