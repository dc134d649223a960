#include "app/main_loop.h"

#include "app/dispatch.h"
#include "core/app_state.h"
#include "link/udp_link.h"
#include "platform/clock.h"
#include "platform/ui.h"
#include "rules/operator_rules.h"
#include "rules/track_rules.h"
#include "rules/welcome_vote.h"
#include "settings/operator_rules_file.h"
#include "settings/settings.h"

namespace {

constexpr uint32_t kCycleMs = 100;
constexpr uint32_t kRefreshPeriod = 2000;
constexpr uint32_t kControlPeriod = 4000;
constexpr uint32_t kKeepAliveStart = 30000;
constexpr uint32_t kKeepAlivePeriod = 2000;
constexpr int kNoWindowExitCode = 1;

// Whether a periodic deadline has come, moving it on when it has. It
// advances from its previous value, so the period holds however the
// cycles fall; but one that fell behind by more than its period (the loop
// held by a modal box, or the process stopped) fires once and is re-armed
// from now, rather than once per cycle until it has caught up.
bool TakePeriod(uint32_t now, uint32_t* deadline, uint32_t period) {
    if (!IsDue(now, *deadline)) return false;
    *deadline += period;
    if (IsDue(now, *deadline)) *deadline = now + period;
    return true;
}

}  // namespace

TARVIK_IDLE_PATH int WinMain(UiHandle instance, int show) {
    UiLoadString(instance, kTitleStringId, App.Title, sizeof App.Title);
    UiLoadString(instance, kClassStringId, App.ClassName, sizeof App.ClassName);
    RegisterMainClass(instance);
    // Without a window there is nothing to run; a non-zero code keeps a
    // launcher from taking this for a clean exit.
    if (!CreateMainWindow(instance, show)) return kNoWindowExitCode;

    const LinkLoad link = LoadLinkSettings();
    if (link.Usable) {
        SetStatusLine(StatusId::PressH);
    } else {
        FailWithStatus(link.Status);
    }
    LoadRaceRules();
    LoadOperatorRules();
    ArmOperatorRules(&App.OperatorRules);
    UiLoadAccelerators(instance, kAcceleratorsId);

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
        // Before the rules of Setup.txt, which keep their timing: the
        // operator's rules only ever add lines.
        RunOperatorRules(now);

        const bool refreshDue = TakePeriod(now, &refreshDeadline, kRefreshPeriod);
        if (App.RepaintRequested || refreshDue) {
            ++App.RefreshCount;
            UiRefreshNow(App.MainWindow);
            // Each key refreshes at once and moves the deadline on too; held
            // to one period ahead of the clock, so typing never holds back
            // the periodic refresh, and the welcome it arms, for longer.
            if (!refreshDue) refreshDeadline += kRefreshPeriod;
            if (static_cast<int32_t>(refreshDeadline - now) > static_cast<int32_t>(kRefreshPeriod))
                refreshDeadline = now + kRefreshPeriod;
            App.RepaintRequested = false;
            NoteConnCount(now);
        }
        SendWelcomeIfDue(now);
        if (TakePeriod(now, &keepAliveDeadline, kKeepAlivePeriod)) SendTagPacket("ACK", 0);
        if (TakePeriod(now, &controlDeadline, kControlPeriod)) CorrectTrack();
        running = UiPumpMessages(&quitCode);
    }
    return quitCode;
}
