#include "velorsim/options.h"

#include <fstream>

namespace {

bool ParseUnsigned(const std::string& text, unsigned long max, unsigned long& value) {
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value <= max;
}

constexpr size_t kMaxPassword = 15;  // the 16-byte "HLO" field keeps its 0 byte

}  // namespace

std::string UsageText() {
    return "Usage: velorsim [options]\n"
           "A stand-in for the Velor simulator's Orvane UDP interface: it logs in Tarvik,\n"
           "answers it, logs every packet both ways and replays scenario files.\n"
           "\n"
           "Options:\n"
           "  --port N              UDP port to listen on (default 29998; 0 picks a free one)\n"
           "  --bind ADDR           IPv4 address to listen on (default 127.0.0.1)\n"
           "  --password-file FILE  administrator password: the first line of FILE\n"
           "  --password TEXT       administrator password (visible to other users of\n"
           "                        this machine; prefer --password-file)\n"
           "  --scenario FILE       events to replay, timed from the first accepted HLO\n"
           "  --log FILE            write the packet log to FILE instead of standard output\n"
           "  --exit-at-end         exit once the scenario is over (after --linger)\n"
           "  --linger MS           with --exit-at-end, keep listening MS milliseconds after\n"
           "                        the last event (default 1000)\n"
           "  --help                show this text and exit\n"
           "\n"
           "One password option is required; it is 1 to 15 bytes and never printed.\n"
           "Log lines: <seconds.millis> recv|send <TAG> <fields>, or <seconds.millis> note <text>.\n"
           "Stops on Ctrl-C or SIGTERM. Exit status: 0 done, 1 run-time failure, 2 bad usage.\n";
}

bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
    bool sawPasswordFile = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool inlineValue = false;
        size_t equals = name.find('=');
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            inlineValue = true;
        }
        auto takeValue = [&]() {
            if (inlineValue) return true;
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };
        auto noValue = [&]() {
            if (!inlineValue) return true;
            error = name + " takes no value";
            return false;
        };

        if (name == "--help" || name == "-h") {
            if (!noValue()) return false;
            options.Help = true;
        } else if (name == "--exit-at-end") {
            if (!noValue()) return false;
            options.ExitAtEnd = true;
        } else if (name == "--port") {
            unsigned long port = 0;
            if (!takeValue()) return false;
            if (!ParseUnsigned(value, 65535, port)) {
                error = "--port needs a number from 0 to 65535, not \"" + value + "\"";
                return false;
            }
            options.Port = static_cast<uint16_t>(port);
        } else if (name == "--linger") {
            unsigned long ms = 0;
            if (!takeValue()) return false;
            if (!ParseUnsigned(value, 3600000, ms)) {
                error = "--linger needs milliseconds from 0 to 3600000, not \"" + value + "\"";
                return false;
            }
            options.LingerMs = static_cast<uint32_t>(ms);
        } else if (name == "--bind") {
            if (!takeValue()) return false;
            options.Bind = value;
        } else if (name == "--password") {
            if (!takeValue()) return false;
            options.Password = value;
            options.HasPassword = true;
        } else if (name == "--password-file") {
            if (!takeValue()) return false;
            options.PasswordFile = value;
            sawPasswordFile = true;
        } else if (name == "--scenario") {
            if (!takeValue()) return false;
            options.Scenario = value;
        } else if (name == "--log") {
            if (!takeValue()) return false;
            options.LogFile = value;
        } else if (name.rfind("-", 0) == 0) {
            error = "unknown option \"" + name + "\"";
            return false;
        } else {
            error = "unexpected argument \"" + name + "\"";
            return false;
        }
    }
    if (options.HasPassword && sawPasswordFile) {
        error = "give --password or --password-file, not both";
        return false;
    }
    return true;
}

bool LoadPassword(const Options& options, std::string& password, std::string& error) {
    if (options.HasPassword) {
        password = options.Password;
    } else if (!options.PasswordFile.empty()) {
        std::ifstream file(options.PasswordFile, std::ios::binary);
        if (!file) {
            error = "cannot read the password file \"" + options.PasswordFile + "\"";
            return false;
        }
        std::getline(file, password);
        if (!password.empty() && password.back() == '\r') password.pop_back();
    } else {
        error = "no administrator password: give --password-file FILE (or --password TEXT)";
        return false;
    }
    if (password.empty() || password.size() > kMaxPassword || password.find('\0') != std::string::npos) {
        error = "the administrator password must be 1 to 15 bytes";
        return false;
    }
    return true;
}
