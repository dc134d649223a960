// The desktop window on Linux: the same program as the Windows build, in
// an X11 window drawn with FLTK. This is the only file that sees FLTK or
// X11 headers; X11 defines names such as Status, Window and None, so they
// are included after every header of our own.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "app/main_loop.h"
#include "console/command_line.h"
#include "console/key_codes.h"
#include "console/keys.h"
#include "console/line_runs.h"
#include "console/menu_bar.h"
#include "console/quit_message.h"
#include "console/resource_strings.h"
#include "console/status_display.h"
#include "core/app_state.h"
#include "platform/ui.h"
#include "wire/cp1252.h"
#include "wire/inert_text.h"
#include "wire/text.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

namespace {

// The window stands and measures as the Windows build places it
// (platform/ui.h). FLTK sizes the window without the frame the window
// manager adds, so its size is the menu bar and the client area together.
constexpr int kMenuHeight = 25;

// The About box: its layout in dialog units, drawn two pixels to the
// unit as with the 8-point System font.
constexpr int kDialogUnit = 2;
constexpr int kAboutX = 22;
constexpr int kAboutY = 17;
constexpr int kAboutWidth = 230;
constexpr int kAboutHeight = 75;

constexpr int kF10 = FL_F + 10;

// A received line holds at most 255 bytes, each three UTF-8 bytes at most.
constexpr int kUtf8LineWidth = kStatusTextWidth * 3 + 1;

class StatusArea;
class MenuBar;

struct HeldKey {
    uint8_t Code;
    bool Shift;
    bool Ctrl;
};
constexpr int kHeldKeys = 64;

// Menu 109 as FLTK takes it: each menu's title, its item and the end of
// its items, and the end of the bar; labels with "&" before the
// underlined letter.
constexpr int kMenuItemCount = kMenuBarMenus * 3 + 1;
constexpr int kMenuLabelWidth = 24;

void OnMenuCommand(Fl_Widget*, void* command);

void* CommandData(int command) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(command));
}

struct FltkUi {
    int InstanceToken = 0;  // its address is the opaque instance handle
    Fl_Double_Window* Window = nullptr;
    MenuBar* Menu = nullptr;
    // The menu named in the bar from the keyboard (F10), or dropped down
    // from there; the bar is not active otherwise.
    MenuBarState Bar;
    StatusArea* Client = nullptr;
    bool WindowAlive = false;
    bool Drawing = false;  // UiDrawStatus may only draw from inside draw()
    bool Painted = false;  // a first picture has been drawn
    // Keys typed before the main loop first pumps, while the window waits
    // for its first paint: held with their Shift and Ctrl state and handed
    // on at the first pump, once the settings have been read. On Windows
    // they would wait in the message queue the same way.
    bool Pumping = false;
    HeldKey Held[kHeldKeys];
    int HeldCount = 0;
    const HeldKey* Replaying = nullptr;
    // Not const, as FLTK keeps menu state in the items.
    Fl_Menu_Item MenuItems[kMenuItemCount] = {};
    char MenuLabels[kMenuBarMenus * 2][kMenuLabelWidth] = {};
};

FltkUi Ui;

// The state of the keys now, and as they were when the key being handled
// was pressed: a short Shift press already released by the time the
// character is handled still counts.
bool ShiftNow() {
    return (Fl::event_state() & FL_SHIFT) != 0 || Fl::get_key(FL_Shift_L) != 0 || Fl::get_key(FL_Shift_R) != 0;
}

bool CtrlNow() {
    return (Fl::event_state() & FL_CTRL) != 0 || Fl::get_key(FL_Control_L) != 0 ||
           Fl::get_key(FL_Control_R) != 0;
}

void TypeKey(uint8_t code) {
    if (Ui.Pumping) {
        OnCharKey(code);
    } else if (Ui.HeldCount < kHeldKeys) {
        Ui.Held[Ui.HeldCount++] = {code, ShiftNow(), CtrlNow()};
    }
}

// Before the first pump no line can have been sent, so there is nothing to
// recall and nothing to hold.
void RecallKey(RecallDirection direction) {
    if (Ui.Pumping) OnLineRecallKey(direction);
}

void ReleaseHeldKeys() {
    for (int i = 0; i < Ui.HeldCount; ++i) {
        Ui.Replaying = &Ui.Held[i];
        OnCharKey(Ui.Held[i].Code);
    }
    Ui.Replaying = nullptr;
    Ui.HeldCount = 0;
}

void DestroyMainWindow() {
    if (!Ui.WindowAlive) return;
    Ui.WindowAlive = false;
    Ui.Window->hide();
    UiPostQuit(0);
}

void CloseAbout(Fl_Widget* widget, void*) {
    Fl_Window* box = widget->window() != nullptr ? widget->window() : static_cast<Fl_Window*>(widget);
    box->hide();
}

// Held open by its own event loop, inside the menu command: the main loop
// stands still until the box closes, as under the Windows dialog manager.
void RunAboutBox() {
    const int unit = kDialogUnit;
    Fl_Window box(kAboutWidth * unit, kAboutHeight * unit, LookupStringResource(IDS_ABOUT_CAPTION));
    Fl_Box icon(14 * unit, 9 * unit, 16 * unit, 16 * unit, "T");
    icon.box(FL_FLAT_BOX);
    icon.color(FL_DARK_BLUE);
    icon.labelcolor(FL_WHITE);
    icon.labelfont(FL_HELVETICA_BOLD);
    icon.labelsize(20);
    Fl_Box version(49 * unit, 10 * unit, 119 * unit, 8 * unit, LookupStringResource(IDS_ABOUT_VERSION));
    Fl_Box second(49 * unit, 20 * unit, 119 * unit, 8 * unit, LookupStringResource(IDS_ABOUT_RELEASE));
    for (Fl_Box* text : {&version, &second}) {
        text->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
        text->labelsize(12);
    }
    Fl_Return_Button ok(195 * unit, 6 * unit, 30 * unit, 11 * unit, "OK");
    ok.callback(CloseAbout);
    box.end();
    // The close button and Escape both run the window's callback.
    box.callback(CloseAbout);
    box.set_modal();
    box.position(Ui.Window->x() + kAboutX * unit, Ui.Window->y() + kAboutY * unit);
    box.show();
    while (box.shown()) Fl::wait();
}

void RunCommand(int command) {
    if (command == kCommandAbout) {
        RunAboutBox();
    } else if (command == kCommandExit) {
        DestroyMainWindow();
    }
}

void OnMenuCommand(Fl_Widget*, void* command) {
    RunCommand(static_cast<int>(reinterpret_cast<intptr_t>(command)));
}

// The menu bar, which also shows a menu's name selected from the keyboard
// before its menu drops down, as the Windows window does after F10.
class MenuBar : public Fl_Menu_Bar {
public:
    MenuBar(int x, int y, int width, int height) : Fl_Menu_Bar(x, y, width, height) {}

    const Fl_Menu_Item* Title(int index) const {
        const Fl_Menu_Item* title = menu();
        for (int i = 0; i < index; ++i) title = title->next();
        return title;
    }

    // Where title `index` stands, laid out as Fl_Menu_Bar lays out its
    // titles: from 6 pixels in, each its label's width and 16 more.
    void TitleSpan(int index, int* left, int* width) const {
        int at = x() + 6;
        for (int i = 0; i < index; ++i) at += Title(i)->measure(nullptr, this) + 16;
        *left = at;
        *width = Title(index)->measure(nullptr, this) + 16;
    }

protected:
    void draw() override {
        Fl_Menu_Bar::draw();
        if (!MenuBarActive(Ui.Bar)) return;
        int left = 0;
        int width = 0;
        TitleSpan(Ui.Bar.Menu, &left, &width);
        Title(Ui.Bar.Menu)->draw(left, y(), width, h(), this, 1);
    }

    int handle(int event) override {
        // A click takes the bar out of its keyboard state.
        if (event == FL_PUSH) LeaveBar();
        return Fl_Menu_Bar::handle(event);
    }

public:
    static void LeaveBar() {
        Ui.Bar = MenuBarState{};
        Ui.Menu->redraw();
    }
};

// Drops down the menu the bar names, under its name, with its first item
// highlighted, so Enter chooses it; held by the menu's own loop, as on
// Windows. Escape in it goes back to the name.
void DropMenu() {
    const int index = Ui.Bar.Menu;
    Ui.Menu->redraw();
    const Fl_Menu_Item* first = Ui.Menu->Title(index)->first() + 1;
    int left = 0;
    int width = 0;
    Ui.Menu->TitleSpan(index, &left, &width);
    const Fl_Menu_Item* picked =
        first->pulldown(left, Ui.Menu->y() + Ui.Menu->h(), width, Ui.Menu->h(), first, Ui.Menu);
    if (picked == nullptr && Fl::event_key() == FL_Escape) {
        MenuBarKey(Ui.Bar, MenuKey{MenuKeyKind::Escape, 0, false});
        Ui.Menu->redraw();
        return;
    }
    MenuBar::LeaveBar();
    if (picked != nullptr) Ui.Menu->picked(picked);
}

// A key while a menu's name is selected in the bar (after F10), whatever
// Shift, Ctrl or Alt: the bar takes it, so nothing is typed meanwhile. A
// menu dropped from here runs FLTK's own loop (DropMenu).
int HandleMenuBarKey() {
    MenuKey key;
    switch (Fl::event_key()) {
        case FL_Left:
            key.Kind = MenuKeyKind::Left;
            break;
        case FL_Right:
            key.Kind = MenuKeyKind::Right;
            break;
        case FL_Enter:
        case FL_KP_Enter:
            key.Kind = MenuKeyKind::Enter;
            break;
        case FL_Down:
            key.Kind = MenuKeyKind::Down;
            break;
        case FL_Up:
            key.Kind = MenuKeyKind::Up;
            break;
        case FL_Escape:
            key.Kind = MenuKeyKind::Escape;
            break;
        case kF10:
            key.Kind = MenuKeyKind::F10;
            break;
        default:
            if (Fl::event_length() > 0) {
                key.Kind = MenuKeyKind::Character;
                key.Character = static_cast<uint8_t>(Fl::event_text()[0]);
            }
            break;
    }
    const MenuStep step = MenuBarKey(Ui.Bar, key);
    Ui.Menu->redraw();
    if (Ui.Bar.Dropped) DropMenu();
    if (step.Command != 0) RunCommand(step.Command);
    return 1;
}

// Typed text arrives as UTF-8; the program takes Windows-1252 bytes. Only
// printable characters come from the text: the control keys are mapped by
// name, so Delete (0x7F in X11's text) types nothing, as on Windows.
void DeliverTypedText(const char* text, int length) {
    size_t at = 0;
    const size_t total = length > 0 ? static_cast<size_t>(length) : 0;
    while (at < total) {
        const Utf8Character character = NextUtf8Character(text + at, total - at);
        at += character.Consumed;
        if (character.CodePoint < kKeyFirstPrintable || character.CodePoint == kKeyDelete) continue;
        if (character.Byte >= 0) TypeKey(static_cast<uint8_t>(character.Byte));
    }
}

// The character code Windows gives for a key with Ctrl held, or -1 when
// that key types nothing.
int ControlCharacter(int key) {
    if (key >= 'a' && key <= 'z') return key - 'a' + 1;
    switch (key) {
        case '[':
            return kKeyEscape;
        case '\\':
            return 28;
        case ']':
            return 29;
        case ' ':
            return ' ';
        default:
            return -1;
    }
}

// One key press in the client area. Returns whether it was used; Alt
// combinations are left to the menu bar's underlined letters, and with
// Alt nothing is typed (the accelerators are never translated).
int HandleKey() {
    const int key = Fl::event_key();
    const int state = Fl::event_state();
    const bool ctrl = (state & FL_CTRL) != 0;
    if (MenuBarActive(Ui.Bar)) return HandleMenuBarKey();
    if (state & (FL_ALT | FL_META)) return 0;
    // The keys that type control characters, by name; with Ctrl, Enter
    // types LF and Backspace DEL, as they do on Windows.
    switch (key) {
        case kF10:
            // F10 selects the first menu's name; Enter then drops it.
            MenuBarKey(Ui.Bar, MenuKey{MenuKeyKind::F10, 0, false});
            Ui.Menu->redraw();
            return 1;
        case FL_Enter:
        case FL_KP_Enter:
            TypeKey(ctrl ? kKeyLineFeed : kKeyEnter);
            return 1;
        case FL_BackSpace:
            TypeKey(ctrl ? kKeyDelete : kKeyBackspace);
            return 1;
        case FL_Tab:
            TypeKey(kKeyTab);
            return 1;
        case FL_Escape:
            TypeKey(kKeyEscape);
            return 1;
        case FL_Up:
            // Up and Down give no character: in the line editor they
            // recall the lines sent before.
            RecallKey(RecallDirection::Older);
            return 1;
        case FL_Down:
            RecallKey(RecallDirection::Newer);
            return 1;
        default:
            break;
    }
    if (ctrl) {
        const int code = ControlCharacter(key);
        if (code >= 0) TypeKey(static_cast<uint8_t>(code));
        return 1;
    }
    DeliverTypedText(Fl::event_text(), Fl::event_length());
    // Every other key is taken too, so that arrows never move the focus.
    return 1;
}

// One run of a line's text, Windows-1252, drawn as UTF-8; control bytes
// and the undefined bytes show as one inert mark each and steer nothing.
int ToUtf8(const char* text, size_t length, char* out, size_t size) {
    size_t used = 0;
    for (size_t i = 0; i < length; ++i)
        used = AppendUtf8(out, size - 1, used, ShownCodePoint(static_cast<uint8_t>(text[i])));
    out[used] = '\0';
    return static_cast<int>(used);
}

class StatusArea : public Fl_Widget {
public:
    StatusArea(int x, int y, int width, int height) : Fl_Widget(x, y, width, height) {}

    // One status line: each run between its line breaks centred across
    // the client width, one text line below the other from the line's top.
    void DrawLine(const UiTextLine& line) {
        const int firstBaseline = y() + line.Top + fl_height() - fl_descent();
        LineRunCursor cursor;
        LineRun run;
        while (NextLineRun(line, cursor, &run)) {
            char utf8[kUtf8LineWidth];
            const int bytes = ToUtf8(line.Text + run.Offset, static_cast<size_t>(run.Length), utf8, sizeof utf8);
            const int width = static_cast<int>(fl_width(utf8, bytes));
            fl_draw(utf8, bytes, x() + (w() - width) / 2, firstBaseline + run.Row * fl_height());
        }
    }

    void DrawPicture(const UiStatusPicture& picture) {
        fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
        fl_color(FL_FOREGROUND_COLOR);
        for (const UiTextLine& line : picture.Lines) DrawLine(line);
    }

protected:
    void draw() override {
        fl_push_clip(x(), y(), w(), h());
        fl_color(FL_BACKGROUND2_COLOR);
        fl_rectf(x(), y(), w(), h());
        Ui.Drawing = true;
        PaintStatus(App.MainWindow);
        Ui.Drawing = false;
        Ui.Painted = true;
        fl_pop_clip();
    }

    int handle(int event) override {
        switch (event) {
            case FL_FOCUS:
            case FL_UNFOCUS:
                return 1;
            case FL_PUSH:
                // A click does nothing but keep the keys coming here (and
                // take the menu bar out of its keyboard state).
                MenuBar::LeaveBar();
                take_focus();
                return 1;
            case FL_KEYBOARD:
                return HandleKey();
            default:
                return Fl_Widget::handle(event);
        }
    }
};

// `label` with "&" before its underlined letter, in `out`.
const char* MarkMnemonic(char (&out)[kMenuLabelWidth], const char* label, int mnemonic) {
    FormatText(out, sizeof out, "%.*s&%s", mnemonic, label, label + mnemonic);
    return out;
}

void BuildMenuItems() {
    int at = 0;
    for (int m = 0; m < kMenuBarMenus; ++m) {
        const MenuBarMenu& menu = kMenuBar[m];
        Fl_Menu_Item& title = Ui.MenuItems[at++];
        title.text = MarkMnemonic(Ui.MenuLabels[2 * m], menu.Label, menu.Mnemonic);
        title.flags = FL_SUBMENU;
        Fl_Menu_Item& item = Ui.MenuItems[at++];
        item.text = MarkMnemonic(Ui.MenuLabels[2 * m + 1], menu.Item.Label, menu.Item.Mnemonic);
        item.callback_ = OnMenuCommand;
        item.user_data_ = CommandData(menu.Item.Command);
        ++at;  // the end of this menu's items
    }
}

// The close button destroys the window; Escape, which FLTK would take as a
// close request too, is a key for the program instead.
void OnMainWindowCallback(Fl_Widget*, void*) {
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    DestroyMainWindow();
}

}  // namespace

// The class name becomes the X11 window class, by which window managers
// and scripts know the window.
void RegisterMainClass(UiHandle) {
    Fl_Window::default_xclass(App.ClassName);
}

bool CreateMainWindow(UiHandle instance, int) {
    App.Instance = instance;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "Tarvik: cannot open the X display \"%s\"\n", XDisplayName(nullptr));
        return false;
    }
    fl_open_display(display);

    Ui.Window = new Fl_Double_Window(kWindowX, kWindowY, kWindowWidth, kWindowHeight, App.Title);
    Ui.Menu = new MenuBar(0, 0, kWindowWidth, kMenuHeight);
    BuildMenuItems();
    Ui.Menu->menu(Ui.MenuItems);
    Ui.Client = new StatusArea(0, kMenuHeight, kWindowWidth, kWindowHeight - kMenuHeight);
    Ui.Window->end();
    Ui.Window->resizable(Ui.Client);
    Ui.Window->callback(OnMainWindowCallback);
    App.MainWindow = Ui.Window;
    Ui.WindowAlive = true;

    Ui.Window->show();
    Ui.Client->take_focus();
    // Painted once before returning, as the window is on Windows; bounded,
    // in case a window manager keeps it unmapped.
    for (int wait = 0; wait < 100 && !Ui.Painted; ++wait) Fl::wait(0.02);
    return true;
}

void UiRefreshNow(UiHandle) {
    if (!Ui.WindowAlive) return;
    Ui.Client->redraw();
    Fl::flush();
}

void UiDrawStatus(UiHandle, const UiStatusPicture& picture) {
    // Outside draw() there is no drawing context; ask for a paint instead.
    if (!Ui.Drawing) {
        if (Ui.WindowAlive) Ui.Client->redraw();
        return;
    }
    Ui.Client->DrawPicture(picture);
}

bool UiPumpMessages(int* quitCode) {
    if (!Ui.Pumping) {
        Ui.Pumping = true;
        ReleaseHeldKeys();
    }
    Fl::check();
    return !TakeQuitMessage(quitCode);
}

bool UiShiftDown() {
    return Ui.Replaying != nullptr ? Ui.Replaying->Shift : ShiftNow();
}

bool UiCtrlDown() {
    return Ui.Replaying != nullptr ? Ui.Replaying->Ctrl : CtrlNow();
}

int main(int argc, char** argv) {
    const int early = HandleCommandLine(argc, argv, {"tarvik-gui", "the desktop window (X11)"});
    if (early != kRunProgram) return early;
    return WinMain(&Ui.InstanceToken, 1);
}
