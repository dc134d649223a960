/*
 * Decides from the arguments whether the program runs or ends at once, printing the help, the
 * version or a complaint. HandleCommandLine returns kRunProgram when there are no arguments and an
 * exit code otherwise. Answers go to stdout and complaints to stderr, so a script reading the
 * output never takes one for the other.
 */
#include "console/command_line.h"

#include <cstdio>
#include <cstring>

#include "tarvik_version.h"
#include "wire/inert_text.h"

namespace {

constexpr int kUsageError = 2;

constexpr const char* kAbout =
    "Tarvik talks to a running Velor simulator over Orvane, its UDP control\n"
    "interface: it shows the simulator's state and last chat line, lets you\n"
    "type chat lines, slash commands and single keystrokes, and runs three\n"
    "race-control rules: it welcomes new connections, keeps the server on the\n"
    "allowed tracks and cancels votes started too soon after a race start.\n";

constexpr const char* kSettings =
    "Settings are read once at start-up from the directory it is started in:\n"
    "  orvane_cfg.txt  listen port, simulator port, simulator address (dotted\n"
    "                  IPv4), administrator password; one value a line, each\n"
    "                  after a label line (keep it readable by you alone)\n"
    "  Setup.txt       welcome text, reply to an early vote, early-vote window\n"
    "                  in seconds, track reject text, the allowed tracks\n";

constexpr const char* kKeys =
    "Keys:\n"
    "  H         open the link (before anything else)\n"
    "  S         announce Tarvik to the simulator and ask for its state\n"
    "  I         ask for the state again\n"
    "  T         type a chat line: Enter sends it, Tab sends it to connection 1,\n"
    "            Escape drops it, Up and Down recall the lines sent before\n"
    "  /         type a slash command (sent as a chat line starting with /)\n"
    "  C         send the next key to the simulator as a keystroke\n"
    "  F10       the menus: F10, Enter, Enter is File, Exit; Help, About\n";

// An argument as given, but only its printable ASCII: it goes to a
// terminal.
void PrintArgument(const char* argument) {
    // Filtered one character at a time, so an escape sequence in an argument can't reach the
    // terminal as such.
    for (const char* c = argument; *c != '\0'; ++c) std::fputc(PrintableAscii(*c), stderr);
}

void PrintHelp(const ProgramIdentity& program) {
    std::printf("%s %s: %s of Tarvik.\n\n", program.Name, TARVIK_VERSION, program.Description);
    std::fputs(kAbout, stdout);
    std::printf("\nUsage: %s [--help | --version]\n\n", program.Name);
    std::fputs(kSettings, stdout);
    std::fputs("\n", stdout);
    std::fputs(kKeys, stdout);
}

// Exact, case-sensitive matches; "-h" works as well, though the usage line names just the long
// form.
bool IsHelp(const char* argument) {
    return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0;
}

bool IsVersion(const char* argument) {
    return std::strcmp(argument, "--version") == 0;
}

}  // namespace

int HandleCommandLine(int argc, const char* const* argv, const ProgramIdentity& program) {
    // Must come before argv[1] is read, since without arguments there is no string there to
    // compare.
    if (argc <= 1) return kRunProgram;
    const bool known = IsHelp(argv[1]) || IsVersion(argv[1]);
    // A known option counts only when it stands alone; with anything after it, nothing is printed
    // to stdout and the call ends as a usage error.
    if (known && argc == 2) {
        if (IsHelp(argv[1])) {
            PrintHelp(program);
        } else {
            std::printf("%s %s\n", program.Name, TARVIK_VERSION);
        }
        return 0;
    }
    // The first argument that has no place: the second one after a known one.
    std::fprintf(stderr, "%s: unknown argument \"", program.Name);
    // "--help now" and "now --help" both name "now". Reading argv[2] is within bounds: a known
    // option gets this far only when argc is at least 3.
    PrintArgument(known ? argv[2] : argv[1]);
    std::fprintf(stderr, "\" (try %s --help)\n", program.Name);
    return kUsageError;
}
