// The service's watch on the simulator: when nothing has come from it for
// a while, ask for its state; when that brings nothing either, announce
// Tarvik again, and keep announcing until something arrives. A live but
// quiet simulator answers the state request, so it costs one "SST" a
// period. Pure logic over ticks: the service acts on what it returns.
//
// It also keeps how long a request has gone unanswered: the first
// announcement, or the question after a silence, are what a working
// simulator answers. Silence alone is no fault (a server with nothing to
// report sends nothing), so with the watch off only the first login is
// judged.
#pragma once

#include <cstdint>

constexpr uint32_t kWatchdogAskWaitMs = 10000;     // after asking, before announcing again
constexpr uint32_t kWatchdogAnnouncePeriodMs = 30000;  // between announcements

enum class WatchdogStep {
    None,
    Ask,       // silent for the period: ask for the state ("SST")
    Announce,  // the question brought nothing: announce again ("HLO", "SST")
    Answered,  // something arrived: the first time, or after silence
};

struct Watchdog {
    enum class Stage { Listening, Asked, Announcing };
    uint32_t PeriodMs = 0;  // 0: never asks, never announces again
    Stage Now = Stage::Listening;
    uint32_t StageTick = 0;  // when the last question or announcement went out
    uint32_t StartTick = 0;  // the first announcement, until anything is heard
    bool EverHeard = false;
    // From the first announcement, or from the question after a silence,
    // until anything arrives.
    bool Waiting = false;
    uint32_t WaitingSince = 0;
};

// Armed when Tarvik first announces itself.
void WatchdogStart(Watchdog& dog, uint32_t periodMs, uint32_t now);
// One look, once a cycle: `heard` and `lastHeard` say whether anything has
// come from the simulator and when the last datagram did.
WatchdogStep WatchdogCheck(Watchdog& dog, uint32_t now, bool heard, uint32_t lastHeard);
// How long the simulator has been silent, in milliseconds.
uint32_t WatchdogSilence(const Watchdog& dog, uint32_t now, bool heard, uint32_t lastHeard);
// How long the request that began the wait has gone unanswered, in
// milliseconds; 0 when nothing is awaited.
uint32_t WatchdogUnanswered(const Watchdog& dog, uint32_t now);
