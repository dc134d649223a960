#include "core/app_state.h"

#include "core/events.h"
#include "wire/text.h"

AppState App;

void ResetAppState() {
    // Copied from a fresh record kept aside: a temporary one would be
    // built on the stack, and the operator's rules make it big.
    static const AppState fresh;
    App = fresh;
    ResetEvents();
}

namespace {

void PutStatus(StatusId id, uint8_t key, const char* received) {
    FormatStatusText(App.StatusLine, sizeof App.StatusLine, id, key, received);
    App.StatusId = id;
    if (App.StatusLine[0] != '\0') RecordStatusEvent(id, App.StatusLine);
}

}  // namespace

void SetStatusLine(StatusId id) {
    PutStatus(id, 0, "");
}

void SetStatusLine(StatusId id, uint8_t key) {
    PutStatus(id, key, "");
}

void SetReceivedStatusLine(StatusId id, const char* text) {
    PutStatus(id, 0, text);
}

void ClearStatusLine() {
    PutStatus(StatusId::None, 0, "");
}

void FailWithStatus(StatusId why) {
    App.LinkStatus = LinkStatus::Failed;
    SetStatusLine(why);
}
