// The native Windows window: class, main window, menu, About box, painting
// and the message pump, over the 8-bit (ANSI) user-interface API. The only
// user-interface file that sees windows.h; the rest of the program knows
// windows and instances only as opaque handles.
//
// Compilers for Windows give every global function named WinMain C
// linkage, so the portable entry of app/main_loop.h and the ANSI entry
// that windows.h declares cannot both exist: the headers' declaration is
// renamed away, and the program enters through wWinMain instead.
#define WIN32_LEAN_AND_MEAN
#define WinMain WinMainOfTheWindowsHeaders
#include <windows.h>
#undef WinMain

#include "app/main_loop.h"
#include "console/keys.h"
#include "console/line_runs.h"
#include "console/status_display.h"
#include "core/app_state.h"
#include "platform/ui.h"
#include "platform/ui_resources.h"
#include "wire/cp1252.h"

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM first, LPARAM second);
INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM first, LPARAM second);

namespace {

constexpr UINT kCodePage1252 = 1252;

struct Win32Ui {
    // The device context of the paint in progress, for UiDrawStatus.
    HDC PaintContext = nullptr;
};

Win32Ui Ui;

HINSTANCE Instance(UiHandle instance) {
    return static_cast<HINSTANCE>(instance);
}

HWND Window(UiHandle window) {
    return static_cast<HWND>(window);
}

// Wire text is Windows-1252 whatever the system's code page, so the lines
// are drawn as UTF-16. In Tarvik's own texts line breaks stay, so DrawText
// continues the text on a new line below as it always has; in a received
// line every control byte, a line break too, becomes one inert mark on the
// same row. Undefined bytes show as U+FFFD.
int WidenLine(const UiTextLine& line, wchar_t* out, int size) {
    int used = 0;
    for (const char* p = line.Text; *p != '\0' && used < size - 1; ++p) {
        const uint8_t byte = static_cast<uint8_t>(*p);
        const int32_t code = Cp1252ToUnicode(byte);
        out[used++] = static_cast<wchar_t>(line.Received ? ShownCodePoint(byte) : code < 0 ? kShownReplacement : code);
    }
    out[used] = L'\0';
    return used;
}

// A typed character arrives in the system's code page; the program works
// in Windows-1252. Returns -1 for a character that has no byte there.
int TypedByte(WPARAM character) {
    uint8_t byte = static_cast<uint8_t>(character & 0xFFu);
    if (byte < 0x80u || GetACP() == kCodePage1252) return byte;
    char narrow = static_cast<char>(byte);
    wchar_t wide = 0;
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, &narrow, 1, &wide, 1) != 1) return -1;
    return Cp1252FromUnicode(wide);
}

void OpenAboutBox(HWND owner) {
    DialogBoxParamA(Instance(App.Instance), MAKEINTRESOURCEA(IDD_ABOUTBOX), owner, AboutDialogProc, 0);
}

}  // namespace

void UiLoadString(UiHandle instance, int id, char* buffer, int size) {
    if (size <= 0) return;
    buffer[0] = '\0';
    LoadStringA(Instance(instance), static_cast<UINT>(id), buffer, size);
}

void UiLoadAccelerators(UiHandle instance, int id) {
    LoadAcceleratorsA(Instance(instance), MAKEINTRESOURCEA(id));
}

void RegisterMainClass(UiHandle instance) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = Instance(instance);
    windowClass.hIcon = LoadIconA(Instance(instance), MAKEINTRESOURCEA(IDI_TARVIK));
    windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // the arrow, IDC_ARROW
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    windowClass.lpszMenuName = MAKEINTRESOURCEA(IDC_TARVIK);
    windowClass.lpszClassName = App.ClassName;
    windowClass.hIconSm = LoadIconA(Instance(instance), MAKEINTRESOURCEA(IDI_SMALL));
    RegisterClassExA(&windowClass);
}

bool CreateMainWindow(UiHandle instance, int show) {
    App.Instance = instance;
    HWND window = CreateWindowExA(0, App.ClassName, App.Title, WS_OVERLAPPEDWINDOW, kWindowX, kWindowY,
                                  kWindowWidth, kWindowHeight, nullptr, nullptr, Instance(instance), nullptr);
    App.MainWindow = window;
    if (window == nullptr) return false;
    ShowWindow(window, show);
    UpdateWindow(window);
    return true;
}

void UiRefreshNow(UiHandle window) {
    InvalidateRect(Window(window), nullptr, TRUE);
    UpdateWindow(Window(window));
}

void UiDrawStatus(UiHandle window, const UiStatusPicture& picture) {
    HDC context = Ui.PaintContext;
    bool borrowed = context == nullptr;
    if (borrowed) context = GetDC(Window(window));
    if (context == nullptr) return;
    RECT client{};
    GetClientRect(Window(window), &client);
    for (const UiTextLine& line : picture.Lines) {
        wchar_t wide[kStatusTextWidth];
        int length = WidenLine(line, wide, kStatusTextWidth);
        RECT area = client;
        area.top = line.Top;
        // No prefix processing: an ampersand in a chat line is text, not
        // a mnemonic.
        DrawTextW(context, wide, length, &area, DT_CENTER | DT_NOPREFIX);
    }
    if (borrowed) ReleaseDC(Window(window), context);
}

bool UiPumpMessages(int* quitCode) {
    bool running = true;
    MSG message{};
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // The rest of this pass is still taken.
            running = false;
            *quitCode = static_cast<int>(message.wParam);
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return running;
}

void UiPostQuit(int code) {
    PostQuitMessage(code);
}

bool UiShiftDown() {
    return GetAsyncKeyState(VK_SHIFT) != 0;
}

bool UiCtrlDown() {
    return GetAsyncKeyState(VK_CONTROL) != 0;
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM first, LPARAM second) {
    switch (message) {
        case WM_DESTROY:
            UiPostQuit(0);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint{};
            Ui.PaintContext = BeginPaint(window, &paint);
            PaintStatus(window);
            EndPaint(window, &paint);
            Ui.PaintContext = nullptr;
            return 0;
        }
        case WM_CHAR: {
            int byte = TypedByte(first);
            if (byte >= 0) OnCharKey(static_cast<uint8_t>(byte));
            return 0;
        }
        case WM_KEYDOWN:
            // Up and Down give no character: in the line editor they recall
            // the lines sent before.
            if (first == VK_UP) OnLineRecallKey(RecallDirection::Older);
            if (first == VK_DOWN) OnLineRecallKey(RecallDirection::Newer);
            return DefWindowProcA(window, message, first, second);
        case WM_COMMAND:
            switch (LOWORD(first)) {
                case kCommandAbout:
                    OpenAboutBox(window);
                    return 0;
                case kCommandExit:
                    DestroyWindow(window);
                    return 0;
                default:
                    return DefWindowProcA(window, message, first, second);
            }
        case WM_LBUTTONDOWN:
            return 0;
        default:
            return DefWindowProcA(window, message, first, second);
    }
}

INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM first, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            // The default button takes the focus.
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(first) == IDOK || LOWORD(first) == IDCANCEL) {
                EndDialog(dialog, LOWORD(first));
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

// The Windows entry: hands the instance and show state to the portable
// WinMain, which holds the whole program. The command line is not used.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int show) {
    return WinMain(static_cast<UiHandle>(instance), show);
}
