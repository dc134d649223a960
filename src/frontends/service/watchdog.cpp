/*
 * Steps a small state machine over unsigned millisecond ticks, with all its state in the caller's
 * Watchdog. WatchdogStart comes first: its tick stands in for the last datagram until one arrives.
 * WatchdogCheck then changes the stage and returns the step for the caller to carry out.
 */
#include "frontends/service/watchdog.h"

#include "platform/clock.h"

void WatchdogStart(Watchdog& dog, uint32_t periodMs, uint32_t now) {
    dog = Watchdog{};
    dog.PeriodMs = periodMs;
    dog.StartTick = now;
    dog.Waiting = true;
    dog.WaitingSince = now;
}

TARVIK_IDLE_PATH uint32_t WatchdogUnanswered(const Watchdog& dog, uint32_t now) {
    return dog.Waiting ? now - dog.WaitingSince : 0;
}

uint32_t WatchdogSilence(const Watchdog& dog, uint32_t now, bool heard, uint32_t lastHeard) {
    // Unsigned subtraction stays right when the tick counter wraps, provided the earlier tick is
    // not after now.
    return now - (heard ? lastHeard : dog.StartTick);
}

TARVIK_IDLE_PATH WatchdogStep WatchdogCheck(Watchdog& dog, uint32_t now, bool heard, uint32_t lastHeard) {
    const bool heardSinceStage = heard && IsDue(lastHeard, dog.StageTick);
    switch (dog.Now) {
        case Watchdog::Stage::Listening:
            if (heard && !dog.EverHeard) {
                dog.EverHeard = true;
                dog.Waiting = false;
                return WatchdogStep::Answered;
            }
            if (dog.PeriodMs == 0 || WatchdogSilence(dog, now, heard, lastHeard) < dog.PeriodMs)
                return WatchdogStep::None;
            dog.Now = Watchdog::Stage::Asked;
            dog.StageTick = now;
            // A simulator not yet heard keeps its wait from the first announcement.
            if (!dog.Waiting) {
                dog.Waiting = true;
                dog.WaitingSince = now;
            }
            return WatchdogStep::Ask;
        case Watchdog::Stage::Asked:
        case Watchdog::Stage::Announcing: {
            // Looked at before the wait: a new StageTick would hide an answer that came just
            // before it.
            if (heardSinceStage) {
                dog.Now = Watchdog::Stage::Listening;
                dog.EverHeard = true;
                dog.Waiting = false;
                return WatchdogStep::Answered;
            }
            const uint32_t wait =
                dog.Now == Watchdog::Stage::Asked ? kWatchdogAskWaitMs : kWatchdogAnnouncePeriodMs;
            if (now - dog.StageTick < wait) return WatchdogStep::None;
            dog.Now = Watchdog::Stage::Announcing;
            dog.StageTick = now;
            return WatchdogStep::Announce;
        }
    }
    return WatchdogStep::None;
}
