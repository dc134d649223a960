// The user-interface platform: what the program needs from a window
// system. Each front-end under src/frontends brings a backend (the
// Windows window, the terminal, the desktop window), and the tests bring a
// headless one (tests/support). Handles are opaque here.
#pragma once

#include <cstdint>

#include "platform/handles.h"
#include "platform/ui_resources.h"

constexpr int kTitleStringId = IDS_APP_TITLE;
constexpr int kClassStringId = IDS_CLASS_NAME;
constexpr int kAcceleratorsId = IDC_TARVIK;
constexpr int kCommandAbout = IDM_ABOUT;
constexpr int kCommandExit = IDM_EXIT;

// Where the main window stands and its size, as the Windows program has
// always opened it; the desktop front-ends take it from here.
constexpr int kWindowX = 320;
constexpr int kWindowY = 32;
constexpr int kWindowWidth = 320;
constexpr int kWindowHeight = 240;

constexpr int kStatusLineCount = 7;
constexpr int kStatusTextWidth = 256;

// One line of the status display: its top in pixels from the top of the
// client area, and its 8-bit (Windows-1252) text. A line that shows text
// from the wire is marked Received: whatever it holds stays on its own
// row, a line break in it shown inert like any other control byte, so no
// sender can paint text that passes for Tarvik's own lines. In Tarvik's
// own texts a line break continues the text on the row below.
struct UiTextLine {
    int Top = 0;
    bool Received = false;
    char Text[kStatusTextWidth] = {};
};

struct UiStatusPicture {
    UiTextLine Lines[kStatusLineCount];
};

// Copies string resource `id` into `buffer`, cut to fit.
void UiLoadString(UiHandle instance, int id, char* buffer, int size);
// Loaded and never translated, as the window always has had it.
void UiLoadAccelerators(UiHandle instance, int id);

void RegisterMainClass(UiHandle instance);
// Creates and shows the main window, painting it once before returning.
// On failure a backend with somewhere to say why says it.
bool CreateMainWindow(UiHandle instance, int show);

// Repaints the whole client area now: PaintStatus has run on return.
void UiRefreshNow(UiHandle window);
// Draws the seven lines, each centred from its top and cut at the edges.
void UiDrawStatus(UiHandle window, const UiStatusPicture& picture);

// Takes every waiting message without waiting, dispatching keys to
// OnCharKey, paint requests to PaintStatus and the menu commands. Returns
// false once a quit message was taken, with its code in `quitCode`.
bool UiPumpMessages(int* quitCode);
void UiPostQuit(int code);

// Non-zero while the key is down, or when it was pressed since the last
// reading.
bool UiShiftDown();
bool UiCtrlDown();
