// The one record that holds everything Tarvik knows for the whole run.
// There is a single thread, so nothing here is guarded.
#pragma once

#include <cstdint>

#include "core/operator_rules.h"
#include "core/status_texts.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/ui.h"
#include "wire/address.h"
#include "wire/packets.h"

// The widths of the data model. Each is the width of what it is sent in,
// filled from or shown in, defined there once: a text of the state never
// has to be cut on its way to the wire or the screen.
constexpr int kMessageWidth = static_cast<int>(kOutgoingTextWidth);  // chat and rule texts
constexpr int kShortWidth = static_cast<int>(kPasswordWidth);        // address, password
constexpr int kTrackCodeWidth = static_cast<int>(kTrackWidth);       // one allowed track code
constexpr int kDisplayWidth = kStatusTextWidth;                      // status and chat lines
constexpr int kResourceWidth = 100;                                  // title and class name
constexpr int kMaxAllowedTracks = 255;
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

// What the link carried, counted where it happens, by the kind's place
// in kPacketKinds: exact however fast it comes, where the record of
// events loses what a slow consumer leaves too long.
struct LinkCounts {
    uint64_t Sent[kPacketKindCount] = {};
    // A datagram refused; the last slot: one with no tag Tarvik knows.
    uint64_t Refused[kPacketKindCount + 1] = {};
    uint64_t Reports = 0;  // "STA" taken
};

struct AppState {
    ::LinkSettings LinkSettings;
    ::RaceRules RaceRules;
    // How each file was read at start-up. The status line tells a failure
    // of orvane_cfg.txt in a few words, and nothing of Setup.txt; a
    // front-end with room for more (the service's journal) says the
    // system's reason, and tells a Setup.txt that cannot be read from one
    // that is not there.
    FileRead LinkSettingsFile;
    FileRead RaceRulesFile;
    // The operator's own rules (Rules.toml): none without the file. Big:
    // never copied onto the stack.
    ::OperatorRules OperatorRules;
    FileRead OperatorRulesFile;

    // Simulator state.
    uint8_t GameStateImage[kStateSize] = {};  // replaced only as a whole
    bool WrongTrack = false;
    uint32_t RaceStartTick = 0;
    int32_t ResultCount = 0;
    int32_t LastConnCount = 1;  // 1, not 0: a report before the first refresh greets nobody
    uint32_t WelcomeDeadline = 0;  // 0 means no welcome pending

    // Link.
    ::LinkStatus LinkStatus = ::LinkStatus::NotStarted;
    NetSocket LinkSocket = kNoSocket;
    // What the link has heard and said, for the front-ends that show its
    // health and the service's watchdog; the seven lines, the keys and the
    // rules read none of it.
    bool HeardFromHost = false;   // a datagram from HostAddress was taken, not refused
    uint32_t LastHeardTick = 0;   // ... and when the last one was
    bool Announced = false;       // an "HLO" has been sent
    uint32_t AnnounceTick = 0;    // ... and when the last one was
    // The system's error code of the last send and receive that failed,
    // 0 once one has worked since: each new one is recorded once.
    int32_t SendError = 0;
    int32_t ReceiveError = 0;
    LinkCounts Counts;

    // Operator input.
    ::InputMode InputMode = ::InputMode::Idle;
    char MessageLine[kMessageWidth] = {};
    int32_t MessageLength = 0;

    // Display.
    char StatusLine[kDisplayWidth] = {};
    // What the status line says, by its id: whether it holds text from the
    // wire (multiplayer news, shown inert so that it cannot pass for
    // Tarvik's own words) follows from it.
    ::StatusId StatusId = ::StatusId::None;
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

// What the state's buffers hold must fit where they go, and what arrives
// must fit where it is kept.
static_assert(sizeof AppState::GameStateImage == kStateSize, "the state image is one whole STA packet");
static_assert(sizeof LinkSettings::AdminPassword == kPasswordWidth, "the password fills the HLO field");
static_assert(sizeof LinkSettings::HostAddress >= kDottedQuadWidth, "every dotted quad fits the address");
static_assert(sizeof AppState::MessageLine == kOutgoingTextWidth, "a typed line fills one MST or MTC text");
static_assert(sizeof RaceRules::WelcomeText == kOutgoingTextWidth &&
                  sizeof RaceRules::VoteReplyText == kOutgoingTextWidth &&
                  sizeof RaceRules::TrackRejectText == kOutgoingTextWidth,
              "each rule text is sent whole in one MST or MTC");
static_assert(sizeof RaceRules::AllowedTracks[0] == kTrackWidth, "allowed tracks compare with the STA track");
static_assert(sizeof AppState::ChatLine > kChatTextWidth &&
                  sizeof AppState::ChatLine > 2 * kNameWidth + kNamedTextWidth + 6,
              "an MSO text, or an MSS line with both names, fits the chat line whole");
static_assert(sizeof AppState::StatusLine == sizeof UiTextLine::Text &&
                  sizeof AppState::ChatLine == sizeof UiTextLine::Text,
              "the status and chat lines are shown whole");

// Puts App back to its start-of-run values (and forgets every recorded
// event); tests begin each case with it.
void ResetAppState();

// Every text of the status line goes through one of these, so that each is
// recorded as an event with its id and the display knows which came from
// the wire. The texts themselves are those of core/status_texts.h.
void SetStatusLine(StatusId id);
void SetStatusLine(StatusId id, uint8_t key);              // a text with "%c"
void SetReceivedStatusLine(StatusId id, const char* text);  // a text with "%s"
// Empties the status line; records nothing.
void ClearStatusLine();
// A settings error at start-up: the link can never be opened, and `why`
// says why on the status line.
void FailWithStatus(StatusId why);
