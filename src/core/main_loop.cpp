#include "core/main_loop.h"

#include "core/app_state.h"
#include "platform/clock.h"
#include "platform/ui.h"
#include "wire/text.h"
// The loop is the program's spine: every cycle it drives the subsystems
// that stand above core, so these few calls go upward by design.
#include "link/udp_link.h"       // upward: PollLink and the keep-alive
#include "rules/track_rules.h"   // upward: the control tick
#include "rules/welcome_vote.h"  // upward: the welcome timer
#include "settings/settings.h"   // upward: the settings, read at start-up

namespace {

constexpr uint32_t kCycleMs = 100;
constexpr uint32_t kRefreshPeriod = 2000;
constexpr uint32_t kControlPeriod = 4000;
constexpr uint32_t kKeepAliveStart = 30000;
constexpr uint32_t kKeepAlivePeriod = 2000;
constexpr int kNoWindowExitCode = 1;

}  // namespace

int WinMain(UiHandle instance, int show) {
    UiLoadString(instance, kTitleStringId, App.Title, sizeof App.Title);
    UiLoadString(instance, kClassStringId, App.ClassName, sizeof App.ClassName);
    RegisterMainClass(instance);
    // Without a window there is nothing to run; a non-zero code keeps a
    // launcher from taking this for a clean exit.
    if (!CreateMainWindow(instance, show)) return kNoWindowExitCode;

    const LinkLoad link = LoadLinkSettings();
    if (link.Usable) {
        SetStatusLine("Press H to initialise");
    } else {
        FailWithStatus(link.Status);
    }
    LoadRaceRules();
    UiLoadAccelerators(instance, kAcceleratorsId);

    // Periodic deadlines advance from their previous value, not from now,
    // so one that fell behind (the loop held by a modal box) fires once per
    // cycle until it has caught up.
    uint32_t now = GetTick();
    uint32_t refreshDeadline = now + kRefreshPeriod;
    uint32_t controlDeadline = now + kControlPeriod;
    uint32_t keepAliveDeadline = now + kKeepAliveStart;
    bool running = true;
    int quitCode = 0;

    while (running) {
        SleepMilliseconds(kCycleMs);
        PollLink();
        now = GetTick();

        if (App.RepaintRequested || IsDue(now, refreshDeadline)) {
            ++App.RefreshCount;
            UiRefreshNow(App.MainWindow);
            refreshDeadline += kRefreshPeriod;
            // Each key refreshes at once and moves the deadline on too; held
            // to one period ahead of the clock, so typing never holds back
            // the periodic refresh, and the welcome it arms, for longer.
            if (static_cast<int32_t>(refreshDeadline - now) > static_cast<int32_t>(kRefreshPeriod))
                refreshDeadline = now + kRefreshPeriod;
            App.RepaintRequested = false;
            NoteConnCount(now);
        }
        SendWelcomeIfDue(now);
        if (IsDue(now, keepAliveDeadline)) {
            SendTagPacket("ACK", 0);
            keepAliveDeadline += kKeepAlivePeriod;
        }
        if (IsDue(now, controlDeadline)) {
            CorrectTrack();
            controlDeadline += kControlPeriod;
        }
        running = UiPumpMessages(&quitCode);
    }
    return quitCode;
}
