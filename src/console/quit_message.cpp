#include "console/quit_message.h"

#include "platform/ui.h"

namespace {

bool QuitPosted = false;
int QuitCode = 0;

}  // namespace

void UiPostQuit(int code) {
    QuitPosted = true;
    QuitCode = code;
}

bool TakeQuitMessage(int* quitCode) {
    if (!QuitPosted) return false;
    QuitPosted = false;
    *quitCode = QuitCode;
    return true;
}

void ClearQuitMessage() {
    QuitPosted = false;
    QuitCode = 0;
}
