// The one record that holds everything Tarvik knows for the whole run.
// There is a single thread, so nothing here is guarded.
#pragma once

#include <cstdint>

#include "link/net.h"

constexpr int kMessageWidth = 64;     // chat and rule texts
constexpr int kShortWidth = 16;       // address, password
constexpr int kTrackCodeWidth = 8;    // one allowed track code
constexpr int kDisplayWidth = 256;    // status and chat lines
constexpr int kResourceWidth = 100;   // title and class name
constexpr int kMaxAllowedTracks = 255;
constexpr int kStateImageSize = 28;   // one "STA" packet, tag included
constexpr int kMaxMessageLength = kMessageWidth - 1;

enum class LinkStatus : int32_t { NotStarted = 0, Ready = 1, Failed = 2 };
enum class InputMode : int32_t { Idle = 0, TypingMessage = 1, WaitingChar = 2 };

// Where the simulator is and how to announce to it (orvane_cfg.txt).
struct LinkSettings {
    uint16_t ListenPort = 0;
    uint16_t SendPort = 0;
    char HostAddress[kShortWidth] = {};
    char AdminPassword[kShortWidth] = {};
};

// The race-control rules (Setup.txt). All empty or zero without the file.
struct RaceRules {
    char WelcomeText[kMessageWidth] = {};
    char VoteReplyText[kMessageWidth] = {};
    int32_t VoteWindowSeconds = 0;
    char TrackRejectText[kMessageWidth] = {};
    int32_t TrackCount = 0;  // 0 means every track is allowed
    char AllowedTracks[kMaxAllowedTracks][kTrackCodeWidth] = {};
};

struct AppState {
    ::LinkSettings LinkSettings;
    ::RaceRules RaceRules;

    // Simulator state.
    uint8_t GameStateImage[kStateImageSize] = {};  // replaced only as a whole
    bool WrongTrack = false;
    uint32_t RaceStartTick = 0;
    int32_t ResultCount = 0;
    int32_t LastConnCount = 1;  // 1, not 0: a report before the first refresh greets nobody
    uint32_t WelcomeDeadline = 0;  // 0 means no welcome pending

    // Link.
    ::LinkStatus LinkStatus = ::LinkStatus::NotStarted;
    NetSocket LinkSocket = kNoSocket;

    // Operator input.
    ::InputMode InputMode = ::InputMode::Idle;
    char MessageLine[kMessageWidth] = {};
    int32_t MessageLength = 0;

    // Display.
    char StatusLine[kDisplayWidth] = {};
    char ChatLine[kDisplayWidth] = {};
    bool RepaintRequested = false;
    int32_t RefreshCount = 0;
    char EmptyText[4] = {};

    // Window.
    char Title[kResourceWidth] = {};
    char ClassName[kResourceWidth] = {};
    void* Instance = nullptr;
    void* MainWindow = nullptr;
};

extern AppState App;

// Puts App back to its start-of-run values; tests begin each case with it.
void ResetAppState();
