/*
 * Turns each key into an action according to the link's status and then the input mode. OnCharKey
 * is the entry: it opens the link on H, and once the link is ready passes keys to the command,
 * message or keystroke handler. The line being typed lives in App, while Recall keeps earlier
 * lines for OnLineRecallKey to bring back into it.
 */
#include "console/keys.h"

#include "console/key_codes.h"

#include "core/app_state.h"
#include "link/udp_link.h"
#include "rules/operator_rules.h"
#include "platform/ui.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

constexpr uint8_t kTabConnId = 1;  // Tab always addresses connection 1
constexpr int kRecalledLines = 16;

// The lines sent from the editor, for Up and Down.
struct LineRecall {
    char Lines[kRecalledLines][kMessageWidth] = {};
    // Starting at -1 makes the first line sent land in slot 0.
    int Newest = -1;  // index of the newest line sent, -1 before any
    int Count = 0;
    int Back = 0;  // how far back the editor shows: 0 is the line being typed
    char Draft[kMessageWidth] = {};  // the line being typed, kept while older ones show
};

LineRecall Recall;

// Call it before EndLine, which empties App.MessageLine. The seventeenth line overwrites the
// oldest; empty and repeated lines take a slot too.
void RememberSentLine() {
    Recall.Newest = (Recall.Newest + 1) % kRecalledLines;
    CopyText(Recall.Lines[Recall.Newest], App.MessageLine);
    if (Recall.Count < kRecalledLines) ++Recall.Count;
}

void EndLine() {
    Recall.Back = 0;
    App.MessageLine[0] = '\0';
    App.MessageLength = 0;
    App.InputMode = InputMode::Idle;
    ClearStatusLine();
}

// Takes one key only: the mode returns to Idle, so the next key is a command again.
void SendTypedKey(uint8_t key) {
    uint8_t modifiers = 0;
    if (UiShiftDown()) modifiers |= kModifierShift;
    if (UiCtrlDown()) modifiers |= kModifierCtrl;
    SendKeystroke(key, modifiers);
    App.InputMode = InputMode::Idle;
    ClearStatusLine();
}

}  // namespace

void OnCharKey(uint8_t key) {
    App.RepaintRequested = true;
    switch (App.LinkStatus) {
        case LinkStatus::NotStarted:
            if (AsciiUpper(key) == 'H') Init();
            return;
        // After a failed link no key does anything, H included.
        case LinkStatus::Failed:
            return;
        case LinkStatus::Ready:
            break;
    }
    switch (App.InputMode) {
        case InputMode::TypingMessage:
            HandleMessageKey(key);
            break;
        case InputMode::WaitingChar:
            SendTypedKey(key);
            break;
        case InputMode::Idle:
            HandleCommandKey(key);
            break;
    }
}

void HandleCommandKey(uint8_t key) {
    ClearStatusLine();
    switch (AsciiUpper(key)) {
        case '/':
            CopyText(App.MessageLine, "/");
            App.MessageLength = 1;
            App.InputMode = InputMode::TypingMessage;
            break;
        case 'C':
            App.InputMode = InputMode::WaitingChar;
            break;
        case 'S':
            Announce();
            break;
        case 'I':
            SendTagPacket("SST", 0);
            break;
        case 'T':
            App.MessageLine[0] = '\0';
            App.MessageLength = 0;
            App.InputMode = InputMode::TypingMessage;
            break;
        default:
            SetStatusLine(StatusId::UnknownKey, key);
            break;
    }
    // The prompt is set after the switch because the status line was cleared on entry; it depends
    // on the mode the key has just chosen.
    if (App.InputMode == InputMode::TypingMessage) SetStatusLine(StatusId::TypeMessage);
    if (App.InputMode == InputMode::WaitingChar) SetStatusLine(StatusId::PressKeyToSend);
}

void HandleMessageKey(uint8_t key) {
    switch (key) {
        case kKeyBackspace:
            if (App.MessageLength > 0) App.MessageLine[--App.MessageLength] = '\0';
            break;
        case kKeyTab:
            // Tab sends the text as it stands, without offering it to TakeOperatorLine as Enter
            // does.
            SendConnText(kTabConnId, App.MessageLine);
            RememberSentLine();
            EndLine();
            break;
        case kKeyEnter:
            // A command for the operator's rules is Tarvik's, not the chat's.
            if (!TakeOperatorLine(App.MessageLine)) SendChatText(App.MessageLine);
            RememberSentLine();
            EndLine();
            break;
        case kKeyEscape:
            EndLine();
            break;
        default:
            // Control codes and keys beyond the length limit are dropped silently, leaving the
            // line unchanged.
            if (App.MessageLength < kMaxMessageLength && key >= kKeyFirstPrintable) {
                App.MessageLine[App.MessageLength++] = static_cast<char>(key);
                App.MessageLine[App.MessageLength] = '\0';
            }
            break;
    }
}

void OnLineRecallKey(RecallDirection direction) {
    if (App.LinkStatus != LinkStatus::Ready || App.InputMode != InputMode::TypingMessage) return;
    int back = Recall.Back + (direction == RecallDirection::Older ? 1 : -1);
    if (back < 0 || back > Recall.Count) return;
    // The draft is saved only on leaving it. Edits made to a recalled line are lost at the next
    // move, as the stored copy stays untouched.
    if (Recall.Back == 0) CopyText(Recall.Draft, App.MessageLine);
    Recall.Back = back;
    App.RepaintRequested = true;
    // With Newest 1 and back 3 this gives (1 - 2 + 16) % 16, slot 15; adding kRecalledLines keeps
    // the remainder from going negative. For back 0 the index is not used.
    const int index = (Recall.Newest - (back - 1) + kRecalledLines) % kRecalledLines;
    CopyText(App.MessageLine, back == 0 ? Recall.Draft : Recall.Lines[index]);
    // The length must follow the text just copied in, since HandleMessageKey appends and erases at
    // App.MessageLength.
    App.MessageLength = static_cast<int32_t>(BoundedLength(App.MessageLine, sizeof App.MessageLine));
}

void ResetLineRecall() {
    Recall = LineRecall{};
}
