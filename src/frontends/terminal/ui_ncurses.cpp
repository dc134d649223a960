// The terminal front-end: the main window drawn with curses on a text
// terminal. Row 0 is the title bar, row 1 the menu bar (File, Help; F10 or
// a mouse click opens it), and the rows below are the client area with the
// seven status lines. Menus and the About box run their own small input
// loops, as a window system runs a modal loop, so the main loop stands
// still while they are open. Taking the terminal and giving it back, and
// the signals that may come meanwhile, are terminal_session.cpp's; how
// keys and clicks move through the menu bar is console/menu_bar's, and
// console/terminal_input reads what the terminal sends into keys.
#define NCURSES_WIDECHAR 1

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "app/main_loop.h"
#include "console/key_codes.h"
#include "console/chat_history.h"
#include "console/command_line.h"
#include "console/keys.h"
#include "console/link_health.h"
#include "console/menu_bar.h"
#include "console/quit_message.h"
#include "console/resource_strings.h"
#include "console/status_display.h"
#include "console/terminal_input.h"
#include "console/terminal_text.h"
#include "core/app_state.h"
#include "platform/clock.h"
#include "wire/text.h"
#include "terminal_session.h"

namespace {

constexpr int kTitleRow = 0;
constexpr int kMenuRow = 1;
constexpr int kClientTop = 2;
// Modal loops wait this long for a key before looking at signals again.
constexpr int kModalWaitMs = 100;

// The exit code when the terminal went away under the program.
constexpr int kTerminalLostExitCode = 1;
// The main pump asks whether the terminal is still there once in this
// many empty reads.
constexpr uint32_t kLossCheckReads = 10;

constexpr int kCommandOk = 1;
constexpr int kCommandCancel = 2;

constexpr const char* kMenuHint = "F10: menu";
constexpr int kHealthGap = 3;  // columns between the link's health and the hint
constexpr const char* kHistoryTitle = " chat and rule actions ";
constexpr int kTooSmallWidth = 48;

constexpr const char* kAboutButton = "[  OK  ]";
constexpr int kAboutWidth = 46;
constexpr int kAboutHeight = 6;

enum class Overlay { None, Menu, About };

struct TerminalUi {
    bool Unicode = false;
    bool WindowAlive = false;
    bool TerminalLost = false;
    uint32_t EmptyReads = 0;  // of the main pump: one in kLossCheckReads asks after the terminal
    TermModifiers Modifiers;
    TermKeyDecoder Decoder;
    ::Overlay Overlay = ::Overlay::None;
    MenuBarState Bar;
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
    TermCell HistoryRow[kTermHistoryRowCells];
};

TerminalUi Ui;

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
    if (cell.Own) attributes |= A_BOLD;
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

int LabelWidth(const char* label) {
    return static_cast<int>(std::strlen(label));
}

// The column of a menu's name in the bar: each name has a blank on either
// side, the first from column 1.
int MenuColumn(int menu) {
    int column = 1;
    for (int m = 0; m < menu; ++m) column += LabelWidth(kMenuBar[m].Label) + 2;
    return column;
}

void DrawMenuBar() {
    const int width = ScreenWidth();
    FillRow(kMenuRow, 0, width, A_NORMAL);
    for (int m = 0; m < kMenuBarMenus; ++m) {
        const attr_t look = (Ui.Overlay == Overlay::Menu && Ui.Bar.Menu == m) ? A_REVERSE : A_NORMAL;
        const int column = MenuColumn(m);
        PutCell(kMenuRow, column - 1, TermCell{}, look);
        PutLabel(kMenuRow, column, kMenuBar[m].Label, kMenuBar[m].Mnemonic, look);
        PutCell(kMenuRow, column + LabelWidth(kMenuBar[m].Label), TermCell{}, look);
    }
    const int hintWidth = static_cast<int>(std::strlen(kMenuHint));
    const int menusEnd = MenuColumn(kMenuBarMenus);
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
    return {kMenuRow + 1, MenuColumn(menu) - 1, 3, LabelWidth(kMenuBar[menu].Item.Label) + 4};
}

Rect MenuLabelRect(int menu) {
    return {kMenuRow, MenuColumn(menu) - 1, 1, LabelWidth(kMenuBar[menu].Label) + 2};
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
    if (Ui.Overlay == Overlay::Menu && MenuBarActive(Ui.Bar) && Ui.Bar.Dropped) {
        const Rect box = MenuRect(Ui.Bar.Menu);
        DrawBox(box.Top, box.Left, box.Height, box.Width);
        const MenuBarItem& item = kMenuBar[Ui.Bar.Menu].Item;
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
// bottom, every byte inert as on the chat line; the rules' lines marked in
// a column and an attribute that no received line reaches.
void DrawHistory(int top) {
    const int bottom = ScreenHeight() - 1;
    if (bottom < top || Ui.History.Count == 0) return;
    mvwhline(stdscr, top - 1, 0, ACS_HLINE | A_DIM, ScreenWidth());
    PutText(top - 1, 2, kHistoryTitle, A_DIM);
    int back = 0;
    for (int row = bottom; row >= top; --row) {
        const HistoryLine* line = HistoryLineFromNewest(Ui.History, back++);
        if (line == nullptr) break;
        const int count = TermHistoryRow(*line, Ui.Unicode, Ui.HistoryRow, kTermHistoryRowCells);
        for (int column = 0; column < count; ++column) PutCell(row, column, Ui.HistoryRow[column], A_NORMAL);
    }
}

// Redraws the whole window as the platform's own repaint would.
void Repaint() {
    if (Ui.WindowAlive) PaintStatus(App.MainWindow);
}

// --- Input --------------------------------------------------------------

// One character or key code as wget_wch reports it; with `waitingOnly`
// only one that has arrived already, otherwise one that comes within the
// wait of the moment (none in the main pump, a short one in the modal
// loops). In a locale that is not UTF-8 the bytes are read one by one
// instead: the wide read takes a byte that the locale cannot decode as the
// end of all input waiting, so the rest of a paste after a character such
// as "é" was lost. A byte above 127 is then simply a character that cannot
// be sent.
TermInput ReadRaw(void*, bool waitingOnly) {
    if (waitingOnly) wtimeout(stdscr, 0);
    int kind = ERR;
    wint_t code = 0;
    if (Ui.Unicode) {
        kind = wget_wch(stdscr, &code);
    } else {
        const int narrow = wgetch(stdscr);
        if (narrow != ERR) {
            kind = narrow >= KEY_MIN ? KEY_CODE_YES : OK;
            code = static_cast<wint_t>(narrow);
        }
    }
    if (waitingOnly) wtimeout(stdscr, Ui.InputWaitMs);
    // Whether the terminal is still there is asked when a read comes back
    // empty: at once in the modal loops, where a dead terminal would make
    // them spin, and once a second in the main pump, which reads ten times
    // a second and so pays for the question only a tenth of that.
    if (kind == ERR && (Ui.InputWaitMs > 0 || ++Ui.EmptyReads % kLossCheckReads == 0) && TerminalGone())
        Ui.TerminalLost = true;
    TermInput input;
    if (kind == OK) input.Kind = TermInputKind::Character;
    if (kind == KEY_CODE_YES) input.Kind = TermInputKind::KeyCode;
    input.Code = static_cast<uint32_t>(code);
    return input;
}

// Reads one key. curses turns the escape sequences it knows into key
// codes, waiting a short while after an Escape for the rest; the decoder
// tells a lone Escape from Alt with a key and throws away the sequences
// curses did not know.
TermKey ReadEvent() {
    return ReadTermKey(Ui.Decoder, TermInputSource{ReadRaw, nullptr});
}

bool IsKey(const TermKey& input, int code) {
    return input.Kind == TermInputKind::KeyCode && !input.Alt && input.Code == static_cast<uint32_t>(code);
}

bool IsCharacter(const TermKey& input, uint32_t character) {
    return input.Kind == TermInputKind::Character && !input.Alt && input.Code == character;
}

void DestroyMainWindow(int quitCode) {
    if (!Ui.WindowAlive) return;
    Ui.WindowAlive = false;
    UiPostQuit(quitCode);
}

// Whether something other than the operator asks the program to end: a
// signal, or the loss of the terminal. The modal loops give way to it.
bool EndRequested() {
    return EndingSignal() != 0 || Ui.TerminalLost;
}

// Ends the program as File, Exit does when a signal or the loss of the
// terminal asks for it. After a signal the process dies of it once the
// terminal is back, so the code posted here is never seen.
void EndIfRequested() {
    if (EndingSignal() != 0) DestroyMainWindow(0);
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
    Ui.Bar = MenuBarState{};
    Ui.InputWaitMs = 0;
    wtimeout(stdscr, Ui.InputWaitMs);
    Repaint();
}

bool ReadMouse(MEVENT* mouse) {
    if (getmouse(mouse) != OK) return false;
    return (mouse->bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED)) != 0;
}

bool IsEnter(const TermKey& input) {
    return IsCharacter(input, kKeyEnter) || IsCharacter(input, '\n') || IsKey(input, KEY_ENTER);
}

// The About box: closes with OK (Enter, Space or a click on the button)
// or Cancel (Escape); everything else is refused, as a modal box does.
int RunAboutBox() {
    BeginModal(Overlay::About);
    int result = 0;
    while (result == 0 && !EndRequested()) {
        const TermKey input = ReadEvent();
        if (IsEnter(input) || IsCharacter(input, ' ')) result = kCommandOk;
        if (IsCharacter(input, kKeyEscape)) result = kCommandCancel;
        if (IsKey(input, KEY_RESIZE)) Repaint();
        MEVENT mouse;
        if (IsKey(input, KEY_MOUSE) && ReadMouse(&mouse) && AboutButtonRect().Contains(mouse.y, mouse.x))
            result = kCommandOk;
    }
    EndModal();
    return result;
}

MenuKey MenuKeyOf(const TermKey& input) {
    static constexpr TermMenuKeyCodes kCodes{KEY_LEFT, KEY_RIGHT, KEY_UP, KEY_DOWN, KEY_ENTER, KEY_F(10)};
    return TermMenuKey(input, kCodes);
}

// A click as the menu bar takes it: where it landed, and on which menu's
// name.
MenuStep MenuClick(const MEVENT& mouse) {
    MenuClickPlace place = MenuClickPlace::Elsewhere;
    int menu = kNoMenu;
    if (Ui.Bar.Dropped && MenuRect(Ui.Bar.Menu).Contains(mouse.y, mouse.x)) {
        place = mouse.y == MenuRect(Ui.Bar.Menu).Top + 1 ? MenuClickPlace::Item : MenuClickPlace::Frame;
    } else {
        for (int m = 0; m < kMenuBarMenus; ++m)
            if (MenuLabelRect(m).Contains(mouse.y, mouse.x)) {
                place = MenuClickPlace::Label;
                menu = m;
            }
    }
    return MenuBarClick(Ui.Bar, place, menu);
}

// The active menu bar: it holds the loop as a window's menu does until it
// closes. Returns the command chosen, or 0.
int RunMenu() {
    BeginModal(Overlay::Menu);
    int command = 0;
    while (MenuBarActive(Ui.Bar) && !EndRequested()) {
        const TermKey input = ReadEvent();
        if (input.Kind == TermInputKind::None) continue;
        MEVENT mouse;
        if (IsKey(input, KEY_MOUSE)) {
            if (ReadMouse(&mouse)) command = MenuClick(mouse).Command;
        } else if (!IsKey(input, KEY_RESIZE)) {
            command = MenuBarKey(Ui.Bar, MenuKeyOf(input)).Command;
        }
        if (MenuBarActive(Ui.Bar)) Repaint();
    }
    EndModal();
    return command;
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
            // Clicks on the menu bar open a menu; the client area takes none.
            MEVENT mouse;
            if (ReadMouse(&mouse) && !Ui.TooSmall && MenuClick(mouse).Taken) OnCommand(RunMenu());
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

}  // namespace

void RegisterMainClass(UiHandle) {}

bool CreateMainWindow(UiHandle instance, int) {
    App.Instance = instance;
    // The handlers come first: a signal while curses is being set up ends
    // the program as well, with the terminal given back.
    InstallSignalHandlers();
    if (!TakeTerminal()) return false;
    Ui.Unicode = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    App.MainWindow = &Ui.MainWindowToken;
    Ui.WindowAlive = true;
    Repaint();
    return true;
}

void UiRefreshNow(UiHandle window) {
    if (Ui.WindowAlive) PaintStatus(window);
}

void UiDrawStatus(UiHandle, const UiStatusPicture& picture) {
    if (!TerminalTaken()) return;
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

bool UiPumpMessages(int* quitCode) {
    TakeHistoryEvents();
    for (;;) {
        EndIfRequested();
        const TermKey input = ReadEvent();
        if (input.Kind == TermInputKind::None) break;
        if (!Ui.WindowAlive) continue;  // taken, but there is no window to have it
        Ui.HandlingKeys = true;
        // F10 and Alt with a menu's letter open the menu bar; every other
        // Alt key does nothing, as the Windows window has it.
        if (!Ui.TooSmall && MenuBarKey(Ui.Bar, MenuKeyOf(input)).Taken) {
            OnCommand(RunMenu());
        } else if (!input.Alt) {
            if (input.Kind == TermInputKind::Character) {
                OnCharacter(input.Code);
            } else {
                OnKeyCode(input.Code);
            }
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
