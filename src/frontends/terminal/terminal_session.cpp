#include "terminal_session.h"

#define NCURSES_WIDECHAR 1

#include <curses.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "wire/text.h"

namespace {

// Long enough to tell a lone Escape from the start of a key's escape
// sequence, short enough not to be felt.
constexpr int kEscapeDelayMs = 25;

// The signals that end a program by default and come from outside (kill,
// a closing session, a timer, a pipe).
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE, SIGALRM,   SIGTERM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};
// The signals of a fault: the terminal is given back from the handler,
// and the fault then takes its course (a sanitizer's report, a core file).
constexpr int kFaultSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP};
constexpr int kFaultSignalCount = sizeof kFaultSignals / sizeof kFaultSignals[0];
constexpr int kResetWidth = 256;

// What the signal handlers see: a handler may store only to a volatile
// sig_atomic_t while the loop it interrupted is half-way through changing
// the rest. The other fields are filled in before curses takes the
// terminal and never change after.
struct SignalState {
    volatile std::sig_atomic_t Ending = 0;         // the signal that asked the program to end
    volatile std::sig_atomic_t TerminalTaken = 0;  // curses' modes are on the terminal
    termios FoundModes{};                          // the terminal as it was found
    char Reset[kResetWidth] = {};                  // what takes curses' modes off the screen
    int ResetLength = 0;
    struct sigaction FaultActions[kFaultSignalCount] = {};  // the actions ours replaced
};

SignalState Signals;

struct Session {
    SCREEN* Screen = nullptr;
    bool Active = false;  // curses owns the terminal
};

Session Terminal;

// Gives the terminal back from inside a signal handler, with only
// async-signal-safe calls: the modes as found, and the terminal's own
// strings that undo what curses turned on.
void GiveTerminalBackNow() {
    if (Signals.TerminalTaken == 0) return;
    Signals.TerminalTaken = 0;
    if (write(STDOUT_FILENO, Signals.Reset, static_cast<size_t>(Signals.ResetLength)) < 0) {
        // Nothing more can be done for a terminal that takes no output.
    }
    tcsetattr(STDOUT_FILENO, TCSADRAIN, &Signals.FoundModes);
}

void OnEndingSignal(int signal) {
    if (Signals.Ending == 0) {
        Signals.Ending = signal;
        return;
    }
    // Asked again before the loop could end: no waiting for it now.
    GiveTerminalBackNow();
    std::signal(signal, SIG_DFL);
    raise(signal);  // blocked in here; delivered, and fatal, on return
}

void OnFaultSignal(int signal, siginfo_t* info, void*) {
    GiveTerminalBackNow();
    for (int i = 0; i < kFaultSignalCount; ++i)
        if (kFaultSignals[i] == signal) sigaction(signal, &Signals.FaultActions[i], nullptr);
    // A real fault happens again on return, now to the action replaced; one
    // sent by a process (kill, abort) has to be raised again.
    if (info == nullptr || info->si_code <= 0) raise(signal);
}

void AppendReset(const char* text) {
    if (text == nullptr || text == reinterpret_cast<const char*>(-1)) return;
    for (const char* c = text; *c != '\0' && Signals.ResetLength < kResetWidth; ++c)
        Signals.Reset[Signals.ResetLength++] = *c;
}

const char* Capability(const char* name) {
    char buffer[8];
    CopyText(buffer, name);
    return tigetstr(buffer);
}

// What endwin would send, worked out while that is still allowed: the
// attributes off, mouse reports off, the keypad's own mode off, the cursor
// shown, the normal screen back.
void PrepareEmergencyReset(bool mouse) {
    Signals.ResetLength = 0;
    AppendReset(Capability("sgr0"));
    if (mouse) AppendReset("\033[?1000l");
    AppendReset(Capability("rmkx"));
    AppendReset(Capability("cnorm"));
    AppendReset(Capability("rmcup"));
}

// Only printable ASCII of a name from the environment goes into a message.
void PrintName(const char* name) {
    for (const char* c = name; *c != '\0'; ++c) std::fputc(*c >= 0x20 && *c < 0x7F ? *c : '?', stderr);
}

bool CheckTerminal() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fputs("tarvik: needs a terminal: standard input and output must both be a terminal\n", stderr);
        return false;
    }
    const char* type = std::getenv("TERM");
    if (type == nullptr || type[0] == '\0') {
        std::fputs("tarvik: TERM is not set, so the terminal type is unknown\n", stderr);
        return false;
    }
    int error = 0;
    if (setupterm(type, STDOUT_FILENO, &error) != OK) {
        std::fputs(error == -1 ? "tarvik: no terminal description database found for TERM \""
                               : "tarvik: unknown terminal type TERM=\"",
                   stderr);
        PrintName(type);
        std::fputs("\"\n", stderr);
        return false;
    }
    const char* addressing = Capability("cup");
    const bool usable = addressing != nullptr && addressing != reinterpret_cast<const char*>(-1);
    del_curterm(cur_term);
    if (!usable) {
        std::fputs("tarvik: terminal type \"", stderr);
        PrintName(type);
        std::fputs("\" cannot move the cursor\n", stderr);
        return false;
    }
    return true;
}

bool StartCurses() {
    tcgetattr(STDOUT_FILENO, &Signals.FoundModes);
    Terminal.Screen = newterm(nullptr, stdout, stdin);
    if (Terminal.Screen == nullptr) {
        std::fputs("tarvik: the terminal could not be set up\n", stderr);
        return false;
    }
    Terminal.Active = true;
    set_escdelay(kEscapeDelayMs);
    // Raw: Ctrl-C and its kind are keys like any other.
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    curs_set(0);
    const bool mouse = mousemask(BUTTON1_PRESSED | BUTTON1_CLICKED, nullptr) != 0;
    mouseinterval(0);
    PrepareEmergencyReset(mouse);
    Signals.TerminalTaken = 1;
    return true;
}

}  // namespace

void InstallSignalHandlers() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    for (int signal : kEndingSignals) sigaddset(&action.sa_mask, signal);
    action.sa_handler = OnEndingSignal;
    for (int signal : kEndingSignals) {
        struct sigaction found {};
        sigaction(signal, nullptr, &found);
        // A signal ignored from the start (nohup) stays ignored.
        if (found.sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
    }
    struct sigaction fault {};
    sigemptyset(&fault.sa_mask);
    fault.sa_sigaction = OnFaultSignal;
    fault.sa_flags = SA_SIGINFO;
    for (int i = 0; i < kFaultSignalCount; ++i) sigaction(kFaultSignals[i], &fault, &Signals.FaultActions[i]);
}

bool TakeTerminal() {
    return CheckTerminal() && StartCurses();
}

bool TerminalTaken() {
    return Terminal.Active;
}

// The ending signals wait meanwhile, so that none can end the process
// half-way.
void RestoreTerminal() {
    if (!Terminal.Active) return;
    sigset_t ending;
    sigset_t before;
    sigemptyset(&ending);
    for (int signal : kEndingSignals) sigaddset(&ending, signal);
    sigprocmask(SIG_BLOCK, &ending, &before);
    Terminal.Active = false;
    Signals.TerminalTaken = 0;
    endwin();
    delscreen(Terminal.Screen);
    Terminal.Screen = nullptr;
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

int EndingSignal() {
    return Signals.Ending;
}

void DieOfEndingSignal() {
    const int signal = Signals.Ending;
    if (signal == 0) return;
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
}
