// Any sequence of keys with the link open. The input is pairs of bytes:
// the first holds Shift (bit 0), Ctrl (bit 1) and "repaint after this key"
// (bit 2), the second is the key. After every key the state's invariants
// hold (MessageLength is the length of MessageLine while typing, at most
// 63) and exactly the packets the key stands for were sent, well-formed.
#include <cstring>

#include "console/keys.h"
#include "fuzz_checks.h"
#include "platform/clock.h"
#include "support/ui_headless.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

bool SentIs(int index, const char* tag) {
    return std::memcmp(Captured(index).Bytes, tag, 4) == 0;
}

void SetModifiers(bool shift, bool ctrl) {
    HeadlessScheduleModifiers(GetTick(), shift, ctrl);
    int quitCode = 0;
    UiPumpMessages(&quitCode);
}

// What one key must have sent, given the state before it.
void CheckKeySends(const AppState& before, uint8_t key, uint8_t modifiers) {
    switch (before.InputMode) {
        case InputMode::Idle:
            if (AsciiUpper(key) == 'S') {
                FUZZ_CHECK(CapturedCount() == 2 && SentIs(0, "HLO") && SentIs(1, "SST"));
            } else if (AsciiUpper(key) == 'I') {
                FUZZ_CHECK(CapturedCount() == 1 && SentIs(0, "SST"));
            } else {
                FUZZ_CHECK(CapturedCount() == 0);
            }
            break;
        case InputMode::TypingMessage:
            if (key == 9) {
                FUZZ_CHECK(CapturedCount() == 1 && SentIs(0, "MTC"));
                const ConnMessage message = ReadConnMessage(SentBytes(0));
                FUZZ_CHECK(message.ConnId == 1 && std::strcmp(message.Text, before.MessageLine) == 0);
            } else if (key == 13) {
                FUZZ_CHECK(CapturedCount() == 1 && SentIs(0, "MST"));
                FUZZ_CHECK(std::strcmp(ReadChatSend(SentBytes(0)).Text, before.MessageLine) == 0);
            } else {
                FUZZ_CHECK(CapturedCount() == 0);
            }
            break;
        case InputMode::WaitingChar:
            FUZZ_CHECK(CapturedCount() == 1 && SentIs(0, "SCH"));
            const Keystroke sent = ReadSendChar(SentBytes(0));
            FUZZ_CHECK(sent.Code == key && sent.Modifiers == modifiers);
            FUZZ_CHECK(App.InputMode == InputMode::Idle);
            break;
    }
}

// How the line being typed may change with one key.
void CheckEditing(const AppState& before, uint8_t key) {
    if (before.InputMode != InputMode::TypingMessage || App.InputMode != InputMode::TypingMessage) return;
    int grown = App.MessageLength - before.MessageLength;
    FUZZ_CHECK(std::memcmp(App.MessageLine, before.MessageLine,
                           static_cast<size_t>(grown < 0 ? App.MessageLength : before.MessageLength)) == 0);
    if (key == 8) {
        FUZZ_CHECK(grown == (before.MessageLength > 0 ? -1 : 0));
    } else if (key >= 32 && before.MessageLength < kMaxMessageLength) {
        FUZZ_CHECK(grown == 1 && static_cast<uint8_t>(App.MessageLine[before.MessageLength]) == key);
    } else {
        FUZZ_CHECK(grown == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OpenFuzzLink();
    static AppState before;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const uint8_t control = data[i];
        const uint8_t key = data[i + 1];
        const bool shift = (control & 1) != 0;
        const bool ctrl = (control & 2) != 0;
        SetModifiers(shift, ctrl);
        ClearCaptured();
        before = App;
        OnCharKey(key);
        FUZZ_CHECK(App.RepaintRequested);
        FUZZ_CHECK(App.LinkStatus == LinkStatus::Ready);
        CheckStateInvariants();
        CheckSentPackets();
        CheckKeySends(before, key, static_cast<uint8_t>((shift ? kModifierShift : 0) | (ctrl ? kModifierCtrl : 0)));
        CheckEditing(before, key);
        if (control & 4) {
            App.RepaintRequested = false;
            PaintAndCheck();
            CheckStateInvariants();
        }
    }
    return 0;
}
