#include "core/app_state.h"

#include "core/events.h"
#include "wire/text.h"

AppState App;

void ResetAppState() {
    App = AppState{};
    ResetEvents();
}

namespace {

void PutStatus(const char* text, bool received) {
    CopyText(App.StatusLine, text);
    App.StatusLineReceived = received;
    if (App.StatusLine[0] != '\0') RecordTextEvent(EventKind::Status, App.StatusLine, received);
}

}  // namespace

void SetStatusLine(const char* text) {
    PutStatus(text, false);
}

void SetReceivedStatusLine(const char* text) {
    PutStatus(text, true);
}

void ClearStatusLine() {
    PutStatus("", false);
}

void FailWithStatus(const char* text) {
    App.LinkStatus = LinkStatus::Failed;
    SetStatusLine(text);
}
