/*
 * Keeps one pending quit as a flag and a code; taking it clears the flag, so each post is
 * delivered at most once.
 */
#include "console/quit_message.h"

#include "platform/ui.h"

namespace {

// The one message these front-ends' queues ever hold.
struct QuitMessage {
    bool Posted = false;
    int Code = 0;
};

QuitMessage Quit;

}  // namespace

void UiPostQuit(int code) {
    // A second post before the take replaces the first code.
    Quit.Posted = true;
    Quit.Code = code;
}

TARVIK_IDLE_PATH bool TakeQuitMessage(int* quitCode) {
    if (!Quit.Posted) return false;
    Quit.Posted = false;
    *quitCode = Quit.Code;
    return true;
}

void ClearQuitMessage() {
    Quit = QuitMessage{};
}
