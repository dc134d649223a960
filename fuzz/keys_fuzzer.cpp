// Any sequence of keys with the link open. The input is pairs of bytes:
// the first holds Shift (bit 0), Ctrl (bit 1) and "repaint after this key"
// (bits 2 and 3 both set: painting costs more than most keys), the second
// is the key. With bit 4 set the pair is a line-recall key instead (older
// when the second byte is odd). The window is painted once more at the end. After every key the state's invariants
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

// What a key's checks need of the state before it: a copy of the whole
// state for every key would cost more than the key.
struct Before {
    InputMode Mode = InputMode::Idle;
    int MessageLength = 0;
    char MessageLine[kMessageWidth] = {};
};

bool SentIs(int index, const char* tag) {
    return std::memcmp(Captured(index).Bytes, tag, 4) == 0;
}

void SetModifiers(bool shift, bool ctrl) {
    HeadlessScheduleModifiers(GetTick(), shift, ctrl);
    int quitCode = 0;
    UiPumpMessages(&quitCode);
}

// What one key must have sent, given the state before it.
void CheckKeySends(const Before& before, uint8_t key, uint8_t modifiers) {
    switch (before.Mode) {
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
void CheckEditing(const Before& before, uint8_t key) {
    if (before.Mode != InputMode::TypingMessage || App.InputMode != InputMode::TypingMessage) return;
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
    // A fresh state for each input, without starting the program again:
    // the state, the events and the headless window reset, the link open.
    OpenFuzzLink();
    Before before;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const uint8_t control = data[i];
        const uint8_t key = data[i + 1];
        const bool shift = (control & 1) != 0;
        const bool ctrl = (control & 2) != 0;
        SetModifiers(shift, ctrl);
        ClearCaptured();
        if (control & 16) {
            // Recall only swaps the line being typed for one typed before.
            const InputMode mode = App.InputMode;
            OnLineRecallKey((key & 1) ? RecallDirection::Older : RecallDirection::Newer);
            FUZZ_CHECK(CapturedCount() == 0 && App.InputMode == mode);
            CheckInputInvariants();
            continue;
        }
        before.Mode = App.InputMode;
        before.MessageLength = App.MessageLength;
        std::memcpy(before.MessageLine, App.MessageLine, sizeof before.MessageLine);
        OnCharKey(key);
        FUZZ_CHECK(App.RepaintRequested);
        FUZZ_CHECK(App.LinkStatus == LinkStatus::Ready);
        CheckInputInvariants();
        CheckSentPackets();
        CheckKeySends(before, key, static_cast<uint8_t>((shift ? kModifierShift : 0) | (ctrl ? kModifierCtrl : 0)));
        CheckEditing(before, key);
        if ((control & 12) == 12) {
            App.RepaintRequested = false;
            PaintAndCheck();
            CheckInputInvariants();
        }
    }
    App.RepaintRequested = false;
    PaintAndCheck();
    // Keys never touch the settings and rules; checked once an input.
    CheckStateInvariants();
    return 0;
}
