/*
 * Turns the command line into an Options value and prints the help from the same table, kOptions.
 * ParseOptions hands each argument to ParseOne, which finds its row and stores the value through
 * the row's member pointers or its Apply function. LoadPassword is a separate, later step that may
 * read a file, so parsing alone succeeds without a password. Failures return false with the reason
 * in error.
 */
#include "velorsim/options.h"

#include "tarvik_version.h"
#include "velorsim/input.h"

namespace {

constexpr size_t kMaxPassword = 15;  // the 16-byte "HLO" field keeps its 0 byte
constexpr size_t kMaxPasswordFile = 4096;
constexpr uint32_t kMaxLingerMs = 3600000;
constexpr size_t kHelpColumn = 24;

using ApplyOption = bool (*)(Options& options, const std::string& value, std::string& error);

// Always returns false, so a caller can set the reason and fail in one return statement.
bool Refuse(std::string& error, const std::string& reason) {
    error = reason;
    return false;
}

bool ApplyPort(Options& options, const std::string& value, std::string& error) {
    uint32_t port = 0;
    if (!ParseWholeNumber(value, 65535, port))
        return Refuse(error, "--port needs a number from 0 to 65535, not " + Quoted(value));
    // The limit of 65535 was checked above, so the cast loses nothing.
    options.Port = static_cast<uint16_t>(port);
    return true;
}

bool ApplyLinger(Options& options, const std::string& value, std::string& error) {
    // Writes straight into the options, which works because ParseWholeNumber leaves its target
    // alone on failure.
    if (ParseWholeNumber(value, kMaxLingerMs, options.LingerMs)) return true;
    return Refuse(error, "--linger needs milliseconds from 0 to " + std::to_string(kMaxLingerMs) + ", not " +
                             Quoted(value));
}

// An option stores its value in `Text`, sets `Given`, or both; `Apply`
// reads values that need more than storing.
struct OptionSpec {
    const char* Name;
    const char* Argument;  // null: the option takes no value
    const char* Help;      // null: not listed; a new line continues under the first
    // Pointers to members, so one constant table serves whichever Options object is being filled.
    // The null defaults let a row stop at the last field it needs.
    std::string Options::*Text = nullptr;
    bool Options::*Given = nullptr;
    ApplyOption Apply = nullptr;
};

// The help lists the rows in this order. A new option that only stores text or sets a flag needs
// just a row here and its member in Options.
const OptionSpec kOptions[] = {
    {"--port", "N", "UDP port to listen on (default 29998; 0 picks a free one)", nullptr, nullptr, ApplyPort},
    {"--bind", "ADDR", "IPv4 address to listen on (default 127.0.0.1)", &Options::Bind},
    {"--password-file", "FILE", "administrator password: the first line of FILE", &Options::PasswordFile,
     &Options::HasPasswordFile},
    {"--password", "TEXT", "administrator password (visible to other users of\nthis machine; prefer --password-file)",
     &Options::Password, &Options::HasPassword},
    {"--scenario", "FILE", "events to replay, timed from the first accepted HLO", &Options::Scenario},
    {"--log", "FILE", "write the packet log to FILE instead of standard output", &Options::LogFile},
    {"--exit-at-end", nullptr, "exit once the scenario is over (after --linger)", nullptr, &Options::ExitAtEnd},
    {"--linger", "MS", "with --exit-at-end, keep listening MS milliseconds after\nthe last event (default 1000)",
     nullptr, nullptr, ApplyLinger},
    {"--version", nullptr, "print the version and exit", nullptr, &Options::Version},
    {"--help", nullptr, "show this text and exit", nullptr, &Options::Help},
    {"-h", nullptr, nullptr, nullptr, &Options::Help},
};

// Names must match in full, with no abbreviations; null means there is no such option.
const OptionSpec* FindOption(const std::string& name) {
    for (const OptionSpec& spec : kOptions)
        if (name == spec.Name) return &spec;
    return nullptr;
}

std::string OptionsHelp() {
    std::string text;
    for (const OptionSpec& spec : kOptions) {
        if (spec.Help == nullptr) continue;
        std::string left = std::string("  ") + spec.Name + (spec.Argument ? std::string(" ") + spec.Argument : "");
        // Pads the left part so that the help texts line up. It would also cut a longer one: the
        // longest now, "--password-file FILE" with its indent, takes 22 of the 24 columns.
        left.resize(kHelpColumn, ' ');
        text += left;
        // A line break in the help text is followed by 24 spaces, which puts the continuation
        // under the first line.
        for (const char* c = spec.Help; *c != '\0'; ++c)
            text += *c == '\n' ? "\n" + std::string(kHelpColumn, ' ') : std::string(1, *c);
        text += '\n';
    }
    return text;
}

// One argument (and the next one when it is the value): "--port 0" or
// "--port=0".
bool ParseOne(const std::vector<std::string>& args, size_t& i, Options& options, std::string& error) {
    std::string name = args[i];
    std::string value;
    const size_t equals = name.find('=');
    // Only names that begin with two dashes are split, so "-h=1" is looked up whole and refused as
    // unknown.
    const bool inlineValue = name.rfind("--", 0) == 0 && equals != std::string::npos;
    if (inlineValue) {
        // Split at the first equals sign, so "--password=a=b" gives the value "a=b". Cutting the
        // name afterwards also keeps the value out of the error messages below.
        value = name.substr(equals + 1);
        name.resize(equals);
    }
    const OptionSpec* spec = FindOption(name);
    if (spec == nullptr) {
        const bool looksLikeOption = name.rfind('-', 0) == 0;
        return Refuse(error, (looksLikeOption ? "unknown option " : "unexpected argument ") + Quoted(name));
    }
    if (spec->Argument == nullptr && inlineValue) return Refuse(error, name + " takes no value");
    if (spec->Argument != nullptr && !inlineValue) {
        if (i + 1 >= args.size()) return Refuse(error, name + " needs a value");
        // Moves the caller's index past the value, so the loop in ParseOptions does not read it as
        // an option. The next argument is taken whatever it looks like: "--log --help" names a log
        // file called "--help".
        value = args[++i];
    }
    // A repeated option overwrites the earlier value, so the last one wins.
    if (spec->Text != nullptr) options.*spec->Text = value;
    // Records that the option was given even when its value is empty. An empty --password is thus
    // refused by LoadPassword for its length, not reported as missing.
    if (spec->Given != nullptr) options.*spec->Given = true;
    return spec->Apply == nullptr || spec->Apply(options, value, error);
}

}  // namespace

std::string UsageText() {
    return "Usage: velorsim [options]\n"
           "A stand-in for the Velor simulator's Orvane UDP interface: it logs in Tarvik,\n"
           "answers it, logs every packet both ways and replays scenario files.\n"
           "\n"
           "Options:\n" +
           OptionsHelp() +
           "\n"
           "One password option is required; it is 1 to 15 bytes and never printed.\n"
           "Log lines: <seconds.millis> recv|send <TAG> <fields>, or <seconds.millis> note <text>.\n"
           "Stops on Ctrl-C or SIGTERM. Exit status: 0 done, 1 run-time failure, 2 bad usage.\n";
}

std::string VersionText() {
    return "velorsim " TARVIK_VERSION;
}

bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i)
        if (!ParseOne(args, i, options, error)) return false;
    // Checked after the loop, so the order of the two options does not matter.
    if (options.HasPassword && options.HasPasswordFile)
        return Refuse(error, "give --password or --password-file, not both");
    return true;
}

bool LoadPassword(const Options& options, std::string& password, std::string& error) {
    if (options.HasPassword) {
        password = options.Password;
    } else if (options.HasPasswordFile) {
        std::string text;
        // The size limit applies to the whole file, not just to the line that is used.
        if (!ReadWholeFile(options.PasswordFile, "password file", kMaxPasswordFile, text, error)) return false;
        // Without a line break, find returns npos and substr takes the whole text. A carriage
        // return before the break is dropped next, so "abc\r\n" gives "abc".
        password = text.substr(0, text.find('\n'));
        if (!password.empty() && password.back() == '\r') password.pop_back();
    } else {
        return Refuse(error, "no administrator password: give --password-file FILE (or --password TEXT)");
    }
    // Applies to both sources. Length is counted in bytes, so a UTF-8 character outside ASCII uses
    // more than one of the 15.
    if (password.empty() || password.size() > kMaxPassword || password.find('\0') != std::string::npos)
        return Refuse(error, "the administrator password must be 1 to 15 bytes");
    return true;
}
