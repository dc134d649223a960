// The terminal front-end: the main window drawn with curses on a text
// terminal. Row 0 is the title bar, row 1 the menu bar (File, Help; F10 or
// a mouse click opens it), and the rows below are the client area with the
// seven status lines. Menus and the About box run their own small input
// loops, as a window system runs a modal loop, so the main loop stands
// still while they are open.
//
// This is the only file that includes curses.
#define NCURSES_WIDECHAR 1

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "app/main_loop.h"
#include "console/key_codes.h"
#include "console/chat_history.h"
#include "console/command_line.h"
#include "console/keys.h"
#include "console/link_health.h"
#include "console/quit_message.h"
#include "console/resource_strings.h"
#include "console/status_display.h"
#include "console/terminal_text.h"
#include "core/app_state.h"
#include "platform/clock.h"
#include "wire/text.h"

namespace {

constexpr int kTitleRow = 0;
constexpr int kMenuRow = 1;
constexpr int kClientTop = 2;
// Long enough to tell a lone Escape from the start of a key's escape
// sequence, short enough not to be felt.
constexpr int kEscapeDelayMs = 25;
// Modal loops wait this long for a key before looking at signals again.
constexpr int kModalWaitMs = 100;

// The exit code when the terminal went away under the program.
constexpr int kTerminalLostExitCode = 1;
// The main pump asks whether the terminal is still there once in this
// many empty reads.
constexpr uint32_t kLossCheckReads = 10;

constexpr int kCommandOk = 1;
constexpr int kCommandCancel = 2;

struct MenuItem {
    const char* Label;
    int Mnemonic;  // index of the underlined letter
    int Command;
};

struct Menu {
    const char* Label;
    int Column;  // of the label in the menu bar
    MenuItem Item;
};

// Menu 109: "&File" with "E&xit", "&Help" with "&About ...".
constexpr Menu kMenus[] = {
    {"File", 1, {"Exit", 1, kCommandExit}},
    {"Help", 7, {"About ...", 0, kCommandAbout}},
};
constexpr int kMenuCount = 2;
constexpr int kNoMenu = -1;
constexpr const char* kMenuHint = "F10: menu";
constexpr int kHealthGap = 3;  // columns between the link's health and the hint
constexpr const char* kHistoryTitle = " chat and rule actions ";
constexpr int kTooSmallWidth = 48;

constexpr const char* kAboutButton = "[  OK  ]";
constexpr int kAboutWidth = 46;
constexpr int kAboutHeight = 6;

enum class Overlay { None, Menu, About };

struct TerminalUi {
    SCREEN* Screen = nullptr;
    bool Active = false;  // curses owns the terminal
    bool Unicode = false;
    bool WindowAlive = false;
    bool TerminalLost = false;
    uint32_t EmptyReads = 0;  // of the main pump: one in kLossCheckReads asks after the terminal
    TermModifiers Modifiers;
    ::Overlay Overlay = ::Overlay::None;
    int OpenMenu = kNoMenu;
    bool MenuDropped = false;  // the open menu shows its items, not just its name
    // How long a read may wait: 0 in the main pump, which never waits; a
    // short while in the modal loops, so that a signal ends them promptly.
    int InputWaitMs = 0;
    int MainWindowToken = 0;  // its address is the opaque window handle
    // Smaller than the seven lines and the About box need: one line says
    // so, and the menus stay shut.
    bool TooSmall = false;
    bool HandlingKeys = false;  // what leaves now is the operator's doing
    ChatHistory History;
    TermSegment Segments[kTermMaxSegments];
};

TerminalUi Ui;

// The signals that end a program by default and come from outside (kill,
// a closing session, a timer, a pipe): each ends Tarvik as File, Exit
// does, and once the terminal is given back the process dies of that same
// signal, so that whoever started it learns which.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE, SIGALRM,   SIGTERM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};
// The signals of a fault: the terminal is given back from the handler,
// and the fault then takes its course (a sanitizer's report, a core file).
constexpr int kFaultSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP};
constexpr int kFaultSignalCount = sizeof kFaultSignals / sizeof kFaultSignals[0];
constexpr int kResetWidth = 256;

// What the signal handlers see, apart from Ui: a handler may store only to
// a volatile sig_atomic_t while the loop it interrupted is half-way through
// changing the rest. The other fields are filled in before curses takes
// the terminal and never change after.
struct SignalState {
    volatile std::sig_atomic_t Ending = 0;         // the signal that asked the program to end
    volatile std::sig_atomic_t TerminalTaken = 0;  // curses' modes are on the terminal
    termios FoundModes{};                          // the terminal as it was found
    char Reset[kResetWidth] = {};                  // what takes curses' modes off the screen
    int ResetLength = 0;
    struct sigaction FaultActions[kFaultSignalCount] = {};  // the actions ours replaced
};

SignalState Signals;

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

// After the loop has ended: a process ended by a signal dies of it, with
// the default action, now that the terminal is back as it was.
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

// Ends curses and gives the terminal back as it was found. Safe to call
// more than once and from exit handlers. The ending signals wait meanwhile,
// so that none can end the process half-way.
void RestoreTerminal() {
    if (!Ui.Active) return;
    sigset_t ending;
    sigset_t before;
    sigemptyset(&ending);
    for (int signal : kEndingSignals) sigaddset(&ending, signal);
    sigprocmask(SIG_BLOCK, &ending, &before);
    Ui.Active = false;
    Signals.TerminalTaken = 0;
    endwin();
    delscreen(Ui.Screen);
    Ui.Screen = nullptr;
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// The terminal has gone away (its window closed, the connection dropped)
// without the hang-up signal that would say so, as for a program in a
// session of its own: every read then fails at once, for ever.
bool TerminalGone() {
    pollfd input{};
    input.fd = STDIN_FILENO;
    input.events = POLLIN;
    return poll(&input, 1, 0) > 0 && (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// The events recorded since the last look, into the chat history. What
// leaves while a key is being handled is the operator's doing, not a
// rule's.
void TakeHistoryEvents() {
    TakeChatHistoryEvents(Ui.History, Ui.HandlingKeys);
}

// --- Drawing -----------------------------------------------------------

int ScreenWidth() {
    return getmaxx(stdscr);
}

int ScreenHeight() {
    return getmaxy(stdscr);
}

void PutCell(int row, int column, const TermCell& cell, attr_t attributes) {
    if (row < 0 || column < 0 || row >= ScreenHeight() || column >= ScreenWidth()) return;
    if (cell.Inert) attributes |= A_REVERSE;
    uint32_t point = cell.CodePoint;
    // Printable ASCII is one column wide in every locale: the narrow call
    // draws it without the wide-character conversion, which made up most
    // of the cost of a repaint.
    if (Ui.Unicode && (point < 0x20 || point > 0x7E)) {
        if (wcwidth(static_cast<wchar_t>(point)) != 1) point = '?';
        wchar_t text[2] = {static_cast<wchar_t>(point), L'\0'};
        cchar_t wide;
        setcchar(&wide, text, attributes, 0, nullptr);
        mvwadd_wch(stdscr, row, column, &wide);
    } else {
        if (point < 0x20 || point > 0x7E) point = '?';
        mvwaddch(stdscr, row, column, static_cast<chtype>(point) | attributes);
    }
}

// Draws 8-bit text from `column` on, cut at the screen's edges; returns the
// column after it.
int PutText(int row, int column, const char* text, int length, attr_t attributes) {
    TermCell cells[2];
    for (int i = 0; i < length; ++i) {
        int count = TermCellsOfByte(static_cast<uint8_t>(text[i]), Ui.Unicode, cells);
        for (int c = 0; c < count; ++c) PutCell(row, column++, cells[c], attributes);
    }
    return column;
}

int PutText(int row, int column, const char* text, attr_t attributes) {
    return PutText(row, column, text, static_cast<int>(std::strlen(text)), attributes);
}

void FillRow(int row, int from, int to, attr_t attributes) {
    if (row < 0 || row >= ScreenHeight()) return;
    if (from < 0) from = 0;
    if (to > ScreenWidth()) to = ScreenWidth();
    // One call for the whole run of blanks, not one per cell.
    if (to > from) mvwhline(stdscr, row, from, static_cast<chtype>(' ') | attributes, to - from);
}

void DrawTitleBar() {
    const int width = ScreenWidth();
    FillRow(kTitleRow, 0, width, A_REVERSE);
    const int length = static_cast<int>(BoundedLength(App.Title, sizeof App.Title));
    TermCell cells[2];
    int textWidth = 0;
    for (int i = 0; i < length; ++i) textWidth += TermCellsOfByte(static_cast<uint8_t>(App.Title[i]), Ui.Unicode, cells);
    PutText(kTitleRow, (width - textWidth) / 2, App.Title, length, A_REVERSE);
}

// A label with its mnemonic letter underlined.
void PutLabel(int row, int column, const char* label, int mnemonic, attr_t attributes) {
    const int length = static_cast<int>(std::strlen(label));
    for (int i = 0; i < length; ++i) {
        TermCell cell{static_cast<uint8_t>(label[i]), false};
        PutCell(row, column + i, cell, attributes | (i == mnemonic ? A_UNDERLINE : A_NORMAL));
    }
}

void DrawMenuBar() {
    const int width = ScreenWidth();
    FillRow(kMenuRow, 0, width, A_NORMAL);
    for (int m = 0; m < kMenuCount; ++m) {
        const attr_t look = (Ui.Overlay == Overlay::Menu && Ui.OpenMenu == m) ? A_REVERSE : A_NORMAL;
        PutCell(kMenuRow, kMenus[m].Column - 1, TermCell{}, look);
        PutLabel(kMenuRow, kMenus[m].Column, kMenus[m].Label, 0, look);
        PutCell(kMenuRow, kMenus[m].Column + static_cast<int>(std::strlen(kMenus[m].Label)), TermCell{}, look);
    }
    const int hintWidth = static_cast<int>(std::strlen(kMenuHint));
    const Menu& last = kMenus[kMenuCount - 1];
    const int menusEnd = last.Column + static_cast<int>(std::strlen(last.Label)) + 1;
    const int hintColumn = width - hintWidth - 1;
    if (hintColumn <= menusEnd) return;
    PutText(kMenuRow, hintColumn, kMenuHint, A_DIM);
    // The link's health, right before the hint, where it fits whole.
    char health[kLinkHealthWidth];
    FormatLinkHealth(health, sizeof health, GetTick());
    const int healthColumn = hintColumn - kHealthGap - static_cast<int>(std::strlen(health));
    if (healthColumn > menusEnd) PutText(kMenuRow, healthColumn, health, A_NORMAL);
}

void DrawBox(int top, int left, int height, int width) {
    for (int row = top; row < top + height; ++row) FillRow(row, left, left + width, A_NORMAL);
    for (int column = left + 1; column < left + width - 1; ++column) {
        mvwaddch(stdscr, top, column, ACS_HLINE);
        mvwaddch(stdscr, top + height - 1, column, ACS_HLINE);
    }
    for (int row = top + 1; row < top + height - 1; ++row) {
        mvwaddch(stdscr, row, left, ACS_VLINE);
        mvwaddch(stdscr, row, left + width - 1, ACS_VLINE);
    }
    mvwaddch(stdscr, top, left, ACS_ULCORNER);
    mvwaddch(stdscr, top, left + width - 1, ACS_URCORNER);
    mvwaddch(stdscr, top + height - 1, left, ACS_LLCORNER);
    mvwaddch(stdscr, top + height - 1, left + width - 1, ACS_LRCORNER);
}

// Where the open menu's drop-down lies: one item in a frame under its label.
struct Rect {
    int Top, Left, Height, Width;
    bool Contains(int row, int column) const {
        return row >= Top && row < Top + Height && column >= Left && column < Left + Width;
    }
};

Rect MenuRect(int menu) {
    const int width = static_cast<int>(std::strlen(kMenus[menu].Item.Label)) + 4;
    return {kMenuRow + 1, kMenus[menu].Column - 1, 3, width};
}

Rect MenuLabelRect(int menu) {
    return {kMenuRow, kMenus[menu].Column - 1, 1, static_cast<int>(std::strlen(kMenus[menu].Label)) + 2};
}

Rect AboutRect() {
    const int width = ScreenWidth() < kAboutWidth ? ScreenWidth() : kAboutWidth;
    const int height = kAboutHeight;
    int top = (ScreenHeight() - height) / 2;
    if (top < kClientTop) top = kClientTop;
    return {top, (ScreenWidth() - width) / 2, height, width};
}

Rect AboutButtonRect() {
    const Rect box = AboutRect();
    const int width = static_cast<int>(std::strlen(kAboutButton));
    return {box.Top + 2, box.Left + box.Width - width - 2, 1, width};
}

void DrawOverlay() {
    if (Ui.Overlay == Overlay::Menu && Ui.OpenMenu != kNoMenu && Ui.MenuDropped) {
        const Rect box = MenuRect(Ui.OpenMenu);
        DrawBox(box.Top, box.Left, box.Height, box.Width);
        const MenuItem& item = kMenus[Ui.OpenMenu].Item;
        FillRow(box.Top + 1, box.Left + 1, box.Left + box.Width - 1, A_REVERSE);
        PutLabel(box.Top + 1, box.Left + 2, item.Label, item.Mnemonic, A_REVERSE);
    } else if (Ui.Overlay == Overlay::About) {
        const Rect box = AboutRect();
        DrawBox(box.Top, box.Left, box.Height, box.Width);
        PutText(box.Top, box.Left + 2, " ", A_NORMAL);
        const char* caption = LookupStringResource(IDS_ABOUT_CAPTION);
        PutText(box.Top, box.Left + 3, caption, A_BOLD);
        PutText(box.Top, box.Left + 3 + static_cast<int>(std::strlen(caption)), " ", A_NORMAL);
        PutText(box.Top + 2, box.Left + 4, LookupStringResource(IDS_ABOUT_VERSION), A_NORMAL);
        PutText(box.Top + 3, box.Left + 4, LookupStringResource(IDS_ABOUT_RELEASE), A_NORMAL);
        const Rect button = AboutButtonRect();
        PutText(button.Top, button.Left, kAboutButton, A_REVERSE);
    }
}

// Too small for the window: one line that says which size is needed. The
// program goes on meanwhile, and draws normally once the terminal grows.
void DrawTooSmall(int neededWidth, int neededHeight) {
    char text[kTooSmallWidth];
    FormatText(text, sizeof text, "Too small: needs %dx%d", neededWidth, neededHeight);
    const int length = static_cast<int>(std::strlen(text));
    const int column = ScreenWidth() > length ? (ScreenWidth() - length) / 2 : 0;
    PutText(ScreenHeight() / 2, column, text, A_BOLD);
}

// The rows from `top` down, when the terminal has them: under a rule, the
// latest chat lines received and what the rules sent, newest at the
// bottom, every byte inert as on the chat line.
void DrawHistory(int top) {
    const int bottom = ScreenHeight() - 1;
    if (bottom < top || Ui.History.Count == 0) return;
    mvwhline(stdscr, top - 1, 0, ACS_HLINE | A_DIM, ScreenWidth());
    PutText(top - 1, 2, kHistoryTitle, A_DIM);
    int back = 0;
    for (int row = bottom; row >= top; --row) {
        const HistoryLine* line = HistoryLineFromNewest(Ui.History, back++);
        if (line == nullptr) break;
        PutText(row, 1, line->Text, static_cast<int>(BoundedLength(line->Text, sizeof line->Text)), A_NORMAL);
    }
}

// Redraws the whole window as the platform's own repaint would.
void Repaint() {
    if (Ui.WindowAlive) PaintStatus(App.MainWindow);
}

// --- Input --------------------------------------------------------------

// One character or key code as wget_wch reports it. In a locale that is
// not UTF-8 the bytes are read one by one instead: the wide read takes a
// byte that the locale cannot decode as the end of all input waiting, so
// the rest of a paste after a character such as "é" was lost. A byte above
// 127 is then simply a character that cannot be sent.
int ReadRaw(wint_t* event) {
    int kind = ERR;
    if (Ui.Unicode) {
        kind = wget_wch(stdscr, event);
    } else {
        const int code = wgetch(stdscr);
        if (code != ERR) {
            kind = code >= KEY_MIN ? KEY_CODE_YES : OK;
            *event = static_cast<wint_t>(code);
        }
    }
    // Whether the terminal is still there is asked when a read comes back
    // empty: at once in the modal loops, where a dead terminal would make
    // them spin, and once a second in the main pump, which reads ten times
    // a second and so pays for the question only a tenth of that.
    if (kind == ERR && (Ui.InputWaitMs > 0 || ++Ui.EmptyReads % kLossCheckReads == 0) && TerminalGone())
        Ui.TerminalLost = true;
    return kind;
}

// One byte or key that is waiting already, without waiting for it.
int ReadWaiting(wint_t* event) {
    wtimeout(stdscr, 0);
    int kind = ReadRaw(event);
    wtimeout(stdscr, Ui.InputWaitMs);
    return kind;
}

// Puts a character back, to be read next.
void Unread(wint_t character) {
    if (Ui.Unicode) {
        unget_wch(static_cast<wchar_t>(character));
    } else {
        ungetch(static_cast<int>(character));
    }
}

// One thing read from the terminal.
struct InputEvent {
    int Kind = ERR;  // OK: a character; KEY_CODE_YES: a key code; ERR: nothing
    wint_t Code = 0;
    // Escape and this key at once: the terminal's way of sending Alt with
    // a key, read as the Windows window would get it.
    bool Alt = false;
};

// Reads one event. A lone Escape is a character. curses turns the escape
// sequences it knows into key codes, waiting a short while after an Escape
// for the rest; a CSI or SS3 sequence that it did not know is thrown away
// here, so it never arrives as typed text; any other key right behind an
// Escape (in the same burst, as a terminal sends Alt with a key) comes with
// Alt.
InputEvent ReadEvent() {
    for (;;) {
        InputEvent input;
        input.Kind = ReadRaw(&input.Code);
        if (input.Kind != OK || input.Code != static_cast<wint_t>(kKeyEscape)) return input;
        wint_t next = 0;
        const int nextKind = ReadWaiting(&next);
        if (nextKind == ERR) return input;
        if (nextKind == OK && next == static_cast<wint_t>(kKeyEscape)) {
            // Escape twice: the first one alone, the second read afresh.
            Unread(next);
            return input;
        }
        if (nextKind == OK && (next == L'[' || next == L'O')) {
            if (next == L'O') {
                ReadWaiting(&next);
            } else {
                // Parameter and intermediate bytes, then one final byte.
                for (int guard = 0; guard < 64; ++guard)
                    if (ReadWaiting(&next) != OK || (next >= 0x40 && next <= 0x7E)) break;
            }
            continue;
        }
        input.Kind = nextKind;
        input.Code = next;
        input.Alt = true;
        return input;
    }
}

bool IsKey(const InputEvent& input, int code) {
    return input.Kind == KEY_CODE_YES && !input.Alt && input.Code == static_cast<wint_t>(code);
}

bool IsCharacter(const InputEvent& input, wint_t character) {
    return input.Kind == OK && !input.Alt && input.Code == character;
}

void DestroyMainWindow(int quitCode) {
    if (!Ui.WindowAlive) return;
    Ui.WindowAlive = false;
    UiPostQuit(quitCode);
}

// Whether something other than the operator asks the program to end: a
// signal, or the loss of the terminal. The modal loops give way to it.
bool EndRequested() {
    return Signals.Ending != 0 || Ui.TerminalLost;
}

// Ends the program as File, Exit does when a signal or the loss of the
// terminal asks for it. After a signal the process dies of it once the
// terminal is back, so the code posted here is never seen.
void EndIfRequested() {
    if (Signals.Ending != 0) DestroyMainWindow(0);
    if (Ui.TerminalLost) DestroyMainWindow(kTerminalLostExitCode);
}

void BeginModal(::Overlay overlay) {
    Ui.Overlay = overlay;
    Ui.InputWaitMs = kModalWaitMs;
    wtimeout(stdscr, Ui.InputWaitMs);
    Repaint();
}

void EndModal() {
    Ui.Overlay = Overlay::None;
    Ui.OpenMenu = kNoMenu;
    Ui.MenuDropped = false;
    Ui.InputWaitMs = 0;
    wtimeout(stdscr, Ui.InputWaitMs);
    Repaint();
}

bool ReadMouse(MEVENT* mouse) {
    if (getmouse(mouse) != OK) return false;
    return (mouse->bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED)) != 0;
}

// The About box: closes with OK (Enter, Space or a click on the button)
// or Cancel (Escape); everything else is refused, as a modal box does.
int RunAboutBox() {
    BeginModal(Overlay::About);
    int result = 0;
    while (result == 0 && !EndRequested()) {
        const InputEvent input = ReadEvent();
        if (IsCharacter(input, kKeyEnter) || IsCharacter(input, L'\n') || IsCharacter(input, L' ') ||
            IsKey(input, KEY_ENTER))
            result = kCommandOk;
        if (IsCharacter(input, kKeyEscape)) result = kCommandCancel;
        if (IsKey(input, KEY_RESIZE)) Repaint();
        MEVENT mouse;
        if (IsKey(input, KEY_MOUSE) && ReadMouse(&mouse) && AboutButtonRect().Contains(mouse.y, mouse.x))
            result = kCommandOk;
    }
    EndModal();
    return result;
}

int MenuOfMnemonic(wint_t letter) {
    for (int m = 0; m < kMenuCount; ++m)
        if (towupper(static_cast<wint_t>(kMenus[m].Label[0])) == towupper(letter)) return m;
    return kNoMenu;
}

// Where a menu loop stands after a key or a click.
struct MenuStep {
    bool Open = true;  // the menu bar is still active
    int Command = 0;   // chosen, once it closes
};

bool IsEnter(const InputEvent& input) {
    return IsCharacter(input, kKeyEnter) || IsCharacter(input, L'\n') || IsKey(input, KEY_ENTER);
}

// A key in the menu bar, as on Windows. With the bar selected (F10) and
// nothing dropped down: Enter or Down drops the menu, Left and Right move,
// a menu's letter drops that one, Escape or F10 leaves. With a menu
// dropped down: Enter or the item's letter chooses, Left and Right move to
// the next menu, Escape goes back to the bar, F10 leaves. Alt with a
// menu's letter drops that menu; other Alt keys do nothing.
MenuStep MenuKey(const InputEvent& input) {
    MenuStep step;
    const int menu = Ui.OpenMenu;
    const MenuItem& item = kMenus[menu].Item;
    const bool letter = input.Kind == OK && !input.Alt;
    if (input.Alt) {
        if (input.Kind == OK && MenuOfMnemonic(input.Code) != kNoMenu) {
            Ui.OpenMenu = MenuOfMnemonic(input.Code);
            Ui.MenuDropped = true;
        }
        return step;
    }
    if (IsKey(input, KEY_LEFT)) Ui.OpenMenu = (menu + kMenuCount - 1) % kMenuCount;
    if (IsKey(input, KEY_RIGHT)) Ui.OpenMenu = (menu + 1) % kMenuCount;
    if (IsKey(input, KEY_F(10))) step.Open = false;
    if (!Ui.MenuDropped) {
        if (IsEnter(input) || IsKey(input, KEY_DOWN) || IsKey(input, KEY_UP)) Ui.MenuDropped = true;
        if (IsCharacter(input, kKeyEscape)) step.Open = false;
        if (letter && MenuOfMnemonic(input.Code) != kNoMenu) {
            Ui.OpenMenu = MenuOfMnemonic(input.Code);
            Ui.MenuDropped = true;
        }
        return step;
    }
    if (IsEnter(input) || (letter && towupper(input.Code) == towupper(static_cast<wint_t>(item.Label[item.Mnemonic])))) {
        step.Open = false;
        step.Command = item.Command;
    } else if (IsCharacter(input, kKeyEscape)) {
        Ui.MenuDropped = false;
    } else if (letter && MenuOfMnemonic(input.Code) != kNoMenu) {
        Ui.OpenMenu = MenuOfMnemonic(input.Code);
    }
    return step;
}

// A click while the menu bar is active: on an item chooses it, on a menu's
// name drops that menu, anywhere else leaves.
MenuStep MenuClick(const MEVENT& mouse) {
    MenuStep step;
    const int menu = Ui.OpenMenu;
    if (Ui.MenuDropped && MenuRect(menu).Contains(mouse.y, mouse.x)) {
        if (mouse.y == MenuRect(menu).Top + 1) {
            step.Open = false;
            step.Command = kMenus[menu].Item.Command;
        }
        return step;
    }
    step.Open = false;
    for (int m = 0; m < kMenuCount; ++m)
        if (MenuLabelRect(m).Contains(mouse.y, mouse.x) && (m != menu || !Ui.MenuDropped)) {
            Ui.OpenMenu = m;
            Ui.MenuDropped = true;
            step.Open = true;
        }
    return step;
}

// The active menu bar, from `first`, with that menu dropped down or not;
// it holds the loop as a window's menu does. Returns the command chosen, or
// 0.
int RunMenu(int first, bool dropped) {
    Ui.OpenMenu = first;
    Ui.MenuDropped = dropped;
    BeginModal(Overlay::Menu);
    MenuStep step;
    while (step.Open && !EndRequested()) {
        const InputEvent input = ReadEvent();
        if (input.Kind == ERR) continue;
        MEVENT mouse;
        if (IsKey(input, KEY_MOUSE)) {
            if (ReadMouse(&mouse)) step = MenuClick(mouse);
        } else if (!IsKey(input, KEY_RESIZE)) {
            step = MenuKey(input);
        }
        if (step.Open) Repaint();
    }
    EndModal();
    return step.Command;
}

// The window's command handler, as the menu reaches it.
void OnCommand(int command) {
    if (command == kCommandAbout) RunAboutBox();
    if (command == kCommandExit) DestroyMainWindow(0);
}

void OnKeyCode(wint_t code) {
    switch (code) {
        case KEY_BACKSPACE:
            Ui.Modifiers = {};
            OnCharKey(kKeyBackspace);
            break;
        case KEY_ENTER:
            Ui.Modifiers = {};
            OnCharKey(kKeyEnter);
            break;
        case KEY_BTAB:
            Ui.Modifiers = {true, false};
            OnCharKey(kKeyTab);
            break;
        case KEY_F(10):
            if (!Ui.TooSmall) OnCommand(RunMenu(0, false));
            break;
        case KEY_UP:
            OnLineRecallKey(RecallDirection::Older);
            break;
        case KEY_DOWN:
            OnLineRecallKey(RecallDirection::Newer);
            break;
        case KEY_RESIZE:
            Repaint();
            break;
        case KEY_MOUSE: {
            MEVENT mouse;
            if (!ReadMouse(&mouse) || Ui.TooSmall) break;
            // Clicks on the menu bar open a menu; the client area takes none.
            for (int m = 0; m < kMenuCount; ++m)
                if (MenuLabelRect(m).Contains(mouse.y, mouse.x)) OnCommand(RunMenu(m, true));
            break;
        }
        default:
            break;  // keys that give no character
    }
}

void OnCharacter(wint_t character) {
    int key = TermKeyFromCodePoint(static_cast<uint32_t>(character), Ui.Unicode);
    if (key < 0) return;
    const uint8_t code = static_cast<uint8_t>(key);
    Ui.Modifiers = TermModifiersOfKey(code);
    OnCharKey(code);
}

// --- Starting ------------------------------------------------------------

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
    char cursorAddress[] = "cup";
    char* addressing = tigetstr(cursorAddress);
    const bool usable = addressing != nullptr && addressing != reinterpret_cast<char*>(-1);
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
    Ui.Unicode = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    tcgetattr(STDOUT_FILENO, &Signals.FoundModes);
    Ui.Screen = newterm(nullptr, stdout, stdin);
    if (Ui.Screen == nullptr) {
        std::fputs("tarvik: the terminal could not be set up\n", stderr);
        return false;
    }
    Ui.Active = true;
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

void RegisterMainClass(UiHandle) {}

bool CreateMainWindow(UiHandle instance, int) {
    App.Instance = instance;
    // The handlers come first: a signal while curses is being set up ends
    // the program as well, with the terminal given back.
    InstallSignalHandlers();
    if (!CheckTerminal() || !StartCurses()) return false;
    App.MainWindow = &Ui.MainWindowToken;
    Ui.WindowAlive = true;
    Repaint();
    return true;
}

void UiRefreshNow(UiHandle window) {
    if (Ui.WindowAlive) PaintStatus(window);
}

void UiDrawStatus(UiHandle, const UiStatusPicture& picture) {
    if (!Ui.Active) return;
    TakeHistoryEvents();
    werase(stdscr);
    const int neededRows = kClientTop + TermRowOfLine(picture, kStatusLineCount - 1) + 1;
    Ui.TooSmall = ScreenWidth() < kAboutWidth || ScreenHeight() < neededRows;
    if (Ui.TooSmall) {
        DrawTooSmall(kAboutWidth, neededRows);
    } else {
        DrawTitleBar();
        DrawMenuBar();
        const int count = TermLayoutStatus(picture, ScreenWidth(), Ui.Unicode, Ui.Segments, kTermMaxSegments);
        for (int i = 0; i < count; ++i) {
            const TermSegment& segment = Ui.Segments[i];
            const int row = kClientTop + segment.Row;
            // A later line paints over what an earlier one continued onto its row.
            FillRow(row, 0, ScreenWidth(), A_NORMAL);
            PutText(row, segment.Column, picture.Lines[segment.Line].Text + segment.Offset, segment.Length, A_NORMAL);
        }
        DrawHistory(neededRows + 1);
        DrawOverlay();
    }
    wnoutrefresh(stdscr);
    doupdate();
}

// Alt with a key, as the Windows window gets it: Alt and a menu's letter
// drop that menu; every other combination does nothing.
void OnAltKey(const InputEvent& input) {
    if (!Ui.TooSmall && input.Kind == OK && MenuOfMnemonic(input.Code) != kNoMenu) OnCommand(RunMenu(MenuOfMnemonic(input.Code), true));
}

bool UiPumpMessages(int* quitCode) {
    TakeHistoryEvents();
    for (;;) {
        EndIfRequested();
        const InputEvent input = ReadEvent();
        if (input.Kind == ERR) break;
        if (!Ui.WindowAlive) continue;  // taken, but there is no window to have it
        Ui.HandlingKeys = true;
        if (input.Alt) {
            OnAltKey(input);
        } else if (input.Kind == OK) {
            OnCharacter(input.Code);
        } else {
            OnKeyCode(input.Code);
        }
        TakeHistoryEvents();
        Ui.HandlingKeys = false;
    }
    EndIfRequested();
    return !TakeQuitMessage(quitCode);
}

bool UiShiftDown() {
    return Ui.Modifiers.Shift;
}

bool UiCtrlDown() {
    return Ui.Modifiers.Ctrl;
}

int main(int argc, char** argv) {
    const int early = HandleCommandLine(argc, argv, {"tarvik", "the terminal console"});
    if (early != kRunProgram) return early;
    // Wide characters follow the user's locale; nothing else should.
    std::setlocale(LC_CTYPE, "");
    std::atexit(RestoreTerminal);
    EnableChatHistoryEvents();
    const int code = WinMain(nullptr, 1);
    RestoreTerminal();
    DieOfEndingSignal();
    return code;
}
