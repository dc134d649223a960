// The programs' command line. Without arguments they start as they always
// have; --help and --version print what the program is and end at once,
// before anything takes the screen; anything else is an error.
#pragma once

// Which front-end is asking: its name and what it is, for the help text.
struct ProgramIdentity {
    const char* Name;         // "tarvik"
    const char* Description;  // "the terminal console"
};

// The exit code when the program must end now (0 after --help or
// --version, 2 for an argument it does not know), or -1 to run.
constexpr int kRunProgram = -1;
int HandleCommandLine(int argc, const char* const* argv, const ProgramIdentity& program);
