// velorsim's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Options {
    uint16_t Port = 29998;  // the SendPort of examples/orvane_cfg.txt
    std::string Bind = "127.0.0.1";
    bool HasPassword = false;
    std::string Password;
    bool HasPasswordFile = false;
    std::string PasswordFile;
    std::string Scenario;
    std::string LogFile;
    bool ExitAtEnd = false;
    uint32_t LingerMs = 1000;
    bool Help = false;
    bool Version = false;
};

// False with a one-line reason in `error` for anything it does not know.
// Whatever the command line held is quoted inert in the reason.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

std::string UsageText();
// "velorsim 1.1.0", the project's version.
std::string VersionText();

// The administrator password from --password or the first line of
// --password-file: 1 to 15 bytes, as the "HLO" field holds them. A file
// that cannot be read is named with the system's reason.
bool LoadPassword(const Options& options, std::string& password, std::string& error);
