// A user interface with no screen, for tests: a script of timed events in
// place of a person, and a record of every picture in place of a window.
#include "support/ui_headless.h"

#include <cstdio>
#include <cstdlib>

#include "console/keys.h"
#include "console/quit_message.h"
#include "console/status_display.h"
#include "core/app_state.h"
#include "platform/clock.h"
#include "support/clock_virtual.h"

namespace {

// Command carries a command number and passes no time, while About carries how long its box stays
// open. Modifiers and Call are delivered even with no window, and the other kinds then have no
// effect.
enum class EventKind { Char, Recall, Command, About, Close, Repaint, Modifiers, Call };

struct Event {
    uint32_t At = 0;
    EventKind Kind = EventKind::Char;
    uint32_t Value = 0;  // key, command, hold, or modifier bits
    void (*Action)(void*) = nullptr;
    void* Context = nullptr;
};

// One instance serves the whole test program, so a test starts from HeadlessReset. The arrays keep
// old contents there; the two counts alone say which entries are valid.
struct HeadlessUi {
    int MainWindowToken = 0;  // its address is the opaque window handle
    Event Events[kHeadlessEventCapacity];
    int EventCount = 0;
    bool FailCreation = false;
    bool WindowAlive = false;
    bool Shift = false;
    bool Ctrl = false;
    int AboutBoxes = 0;
    HeadlessKeyHook BeforeKey = nullptr;
    HeadlessKeyHook AfterKey = nullptr;
    void* KeyHookContext = nullptr;
    uint64_t Painted = 0;
    HeadlessPicture Pictures[kHeadlessPicturesKept];
};

HeadlessUi Ui;

// Kept in delivery order: by tick, then by the order of scheduling. An
// event in the past is delivered at the next pump. A script longer than
// the queue is a fault of the test: dropping the rest would let it pass
// on keys that were never typed.
void Schedule(const Event& event) {
    if (Ui.EventCount == kHeadlessEventCapacity) {
        std::fprintf(stderr,
                     "headless user interface: the event queue is full (%d events scheduled and not yet "
                     "delivered); schedule fewer at once or run the loop between them\n",
                     kHeadlessEventCapacity);
        // abort need not flush open streams, so the message is pushed out first.
        std::fflush(stderr);
        std::abort();
    }
    int slot = Ui.EventCount;
    // The signed difference keeps the order when the tick counter wraps: with 0xFFFFFFF0 queued
    // and 5 arriving, it is -21, so the new event stays behind. This holds while queued ticks lie
    // less than 2^31 apart. An equal tick gives 0 and stops the shift, which leaves events of one
    // tick in scheduling order.
    while (slot > 0 && static_cast<int32_t>(Ui.Events[slot - 1].At - event.At) > 0) {
        Ui.Events[slot] = Ui.Events[slot - 1];
        --slot;
    }
    Ui.Events[slot] = event;
    ++Ui.EventCount;
}

// Needs at least one queued event. The event is copied out and its slot closed before delivery, so
// an action that schedules more finds a consistent queue.
Event TakeFirst() {
    Event first = Ui.Events[0];
    for (int i = 1; i < Ui.EventCount; ++i) Ui.Events[i - 1] = Ui.Events[i];
    --Ui.EventCount;
    return first;
}

// Clearing WindowAlive first makes a second close, or an exit command after a close, do nothing,
// so one window posts one quit.
void DestroyMainWindow() {
    if (!Ui.WindowAlive) return;
    Ui.WindowAlive = false;
    UiPostQuit(0);
}

void RunCommand(uint32_t command, uint32_t holdMs) {
    if (command == kCommandAbout) {
        ++Ui.AboutBoxes;
        // The modal box runs its own loop: the main loop stands still.
        VirtualClockAdvance(holdMs);
    } else if (command == kCommandExit) {
        DestroyMainWindow();
    }
}

void Deliver(const Event& event) {
    switch (event.Kind) {
        case EventKind::Char: {
            if (!Ui.WindowAlive) break;
            const uint8_t key = static_cast<uint8_t>(event.Value);
            // Both hooks sit behind the WindowAlive check, so a key dropped for want of a window
            // is reported to neither.
            if (Ui.BeforeKey != nullptr) Ui.BeforeKey(key, Ui.KeyHookContext);
            OnCharKey(key);
            if (Ui.AfterKey != nullptr) Ui.AfterKey(key, Ui.KeyHookContext);
            break;
        }
        case EventKind::Recall:
            if (Ui.WindowAlive) OnLineRecallKey(event.Value != 0 ? RecallDirection::Older : RecallDirection::Newer);
            break;
        case EventKind::Command:
            if (Ui.WindowAlive) RunCommand(event.Value, 0);
            break;
        case EventKind::About:
            if (Ui.WindowAlive) RunCommand(kCommandAbout, event.Value);
            break;
        case EventKind::Close:
            DestroyMainWindow();
            break;
        case EventKind::Repaint:
            if (Ui.WindowAlive) PaintStatus(App.MainWindow);
            break;
        case EventKind::Modifiers:
            Ui.Shift = (event.Value & 1u) != 0;
            Ui.Ctrl = (event.Value & 2u) != 0;
            break;
        case EventKind::Call:
            // The context is kept as a bare pointer and must outlive the wait in the queue.
            event.Action(event.Context);
            break;
    }
}

}  // namespace

void HeadlessReset() {
    ResetLineRecall();
    Ui.EventCount = 0;
    Ui.FailCreation = false;
    Ui.WindowAlive = false;
    ClearQuitMessage();
    Ui.Shift = false;
    Ui.Ctrl = false;
    Ui.AboutBoxes = 0;
    Ui.BeforeKey = nullptr;
    Ui.AfterKey = nullptr;
    Ui.KeyHookContext = nullptr;
    // The stored pictures need no clearing: with the count at zero, HeadlessPictureAt refuses
    // every index.
    Ui.Painted = 0;
}

void HeadlessScheduleChar(uint32_t at, uint8_t key) {
    Schedule({at, EventKind::Char, key, nullptr, nullptr});
}

void HeadlessScheduleRecall(uint32_t at, bool older) {
    Schedule({at, EventKind::Recall, older ? 1u : 0u, nullptr, nullptr});
}

void HeadlessScheduleCommand(uint32_t at, int command) {
    Schedule({at, EventKind::Command, static_cast<uint32_t>(command), nullptr, nullptr});
}

void HeadlessScheduleAbout(uint32_t at, uint32_t holdMs) {
    Schedule({at, EventKind::About, holdMs, nullptr, nullptr});
}

void HeadlessScheduleClose(uint32_t at) {
    Schedule({at, EventKind::Close, 0, nullptr, nullptr});
}

void HeadlessScheduleRepaint(uint32_t at) {
    Schedule({at, EventKind::Repaint, 0, nullptr, nullptr});
}

void HeadlessScheduleModifiers(uint32_t at, bool shift, bool ctrl) {
    Schedule({at, EventKind::Modifiers, (shift ? 1u : 0u) | (ctrl ? 2u : 0u), nullptr, nullptr});
}

void HeadlessScheduleCall(uint32_t at, void (*action)(void*), void* context) {
    Schedule({at, EventKind::Call, 0, action, context});
}

void HeadlessSetKeyHooks(HeadlessKeyHook before, HeadlessKeyHook after, void* context) {
    Ui.BeforeKey = before;
    Ui.AfterKey = after;
    Ui.KeyHookContext = context;
}

void HeadlessFailWindowCreation(bool fail) {
    Ui.FailCreation = fail;
}

uint64_t HeadlessPictureCount() {
    return Ui.Painted;
}

const HeadlessPicture* HeadlessPictureAt(uint64_t index) {
    // After 300 pictures, indexes 44 to 299 are kept: 300 - 43 is 257 and gives null, 300 - 44 is
    // 256 and passes. The first test must come first, or the unsigned subtraction would wrap. The
    // pointer leads into the ring, so 256 pictures later its slot holds another one.
    if (index >= Ui.Painted || Ui.Painted - index > kHeadlessPicturesKept) return nullptr;
    return &Ui.Pictures[index % kHeadlessPicturesKept];
}

const HeadlessPicture* HeadlessLastPicture() {
    return Ui.Painted == 0 ? nullptr : HeadlessPictureAt(Ui.Painted - 1);
}

int HeadlessAboutBoxesOpened() {
    return Ui.AboutBoxes;
}

void RegisterMainClass(UiHandle) {}

bool CreateMainWindow(UiHandle instance, int) {
    App.Instance = instance;
    // A forced failure leaves MainWindow as it was and paints nothing.
    if (Ui.FailCreation) return false;
    App.MainWindow = &Ui.MainWindowToken;
    Ui.WindowAlive = true;
    PaintStatus(App.MainWindow);
    return true;
}

void UiRefreshNow(UiHandle window) {
    if (Ui.WindowAlive) PaintStatus(window);
}

void UiDrawStatus(UiHandle, const UiStatusPicture& picture) {
    // The count before the increment is the new picture's index, so picture 256 overwrites slot 0.
    HeadlessPicture& slot = Ui.Pictures[Ui.Painted % kHeadlessPicturesKept];
    slot.Tick = GetTick();
    slot.Picture = picture;
    ++Ui.Painted;
}

bool UiPumpMessages(int* quitCode) {
    while (Ui.EventCount > 0 && !IsDue(Ui.Events[0].At, GetTick())) Deliver(TakeFirst());
    // Quit is looked for after delivery, so a close delivered by this pump can end the loop in the
    // same call.
    return !TakeQuitMessage(quitCode);
}

// Holds what the last Modifiers event set; a scripted capital letter does not raise it.
bool UiShiftDown() {
    return Ui.Shift;
}

bool UiCtrlDown() {
    return Ui.Ctrl;
}
