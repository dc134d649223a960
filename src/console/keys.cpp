#include "console/keys.h"

#include "console/key_codes.h"

#include "core/app_state.h"
#include "link/udp_link.h"
#include "platform/ui.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

constexpr uint8_t kTabConnId = 1;  // Tab always addresses connection 1

void EndLine() {
    App.MessageLine[0] = '\0';
    App.MessageLength = 0;
    App.InputMode = InputMode::Idle;
    ClearStatusLine();
}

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
            SendHello();
            SendTagPacket("SST", 0);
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
            char complaint[kDisplayWidth];
            FormatText(complaint, sizeof complaint, "Unknown Key (%c)", key);
            SetStatusLine(complaint);
            break;
    }
    if (App.InputMode == InputMode::TypingMessage) SetStatusLine("Type message");
    if (App.InputMode == InputMode::WaitingChar) SetStatusLine("Press key to send");
}

void HandleMessageKey(uint8_t key) {
    switch (key) {
        case kKeyBackspace:
            if (App.MessageLength > 0) App.MessageLine[--App.MessageLength] = '\0';
            break;
        case kKeyTab:
            SendConnText(kTabConnId, App.MessageLine);
            EndLine();
            break;
        case kKeyEnter:
            SendChatText(App.MessageLine);
            EndLine();
            break;
        case kKeyEscape:
            EndLine();
            break;
        default:
            if (App.MessageLength < kMaxMessageLength && key >= kKeyFirstPrintable) {
                App.MessageLine[App.MessageLength++] = static_cast<char>(key);
                App.MessageLine[App.MessageLength] = '\0';
            }
            break;
    }
}
