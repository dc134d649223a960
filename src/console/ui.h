// The user-interface platform: what the program needs from a window
// system. Backends: ui_win32.cpp (the real window), ui_terminal.cpp,
// ui_fltk.cpp, and ui_headless.cpp for tests. Handles are opaque here.
#pragma once

#include <cstdint>

using UiHandle = void*;

constexpr int kTitleStringId = 103;
constexpr int kClassStringId = 109;
constexpr int kAcceleratorsId = 109;
constexpr int kCommandAbout = 104;
constexpr int kCommandExit = 105;

constexpr int kStatusLineCount = 7;
constexpr int kStatusTextWidth = 256;

// One line of the status display: its top in pixels from the top of the
// client area, and its 8-bit (Windows-1252) text.
struct UiTextLine {
    int Top = 0;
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
