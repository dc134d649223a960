// The user interface of a program with no screen: nothing is drawn, no
// key is read, and the message pump is where the service does its cycle's
// work (service.cpp). The quit message and the string table are those of
// the other front-ends without a message queue.
#include "console/quit_message.h"
#include "core/app_state.h"
#include "frontends/service/service.h"
#include "platform/ui.h"

namespace {

int MainWindowToken = 0;  // its address is the opaque window handle

}  // namespace

void RegisterMainClass(UiHandle) {}

bool CreateMainWindow(UiHandle instance, int) {
    App.Instance = instance;
    App.MainWindow = &MainWindowToken;
    return true;
}

void UiRefreshNow(UiHandle) {}

void UiDrawStatus(UiHandle, const UiStatusPicture&) {}

TARVIK_IDLE_PATH bool UiPumpMessages(int* quitCode) {
    int exitCode = 0;
    if (!ServiceCycle(&exitCode)) UiPostQuit(exitCode);
    return !TakeQuitMessage(quitCode);
}

bool UiShiftDown() {
    return false;
}

bool UiCtrlDown() {
    return false;
}
