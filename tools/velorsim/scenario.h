// Scenario files: one timed event per line, replayed by velorsim to stand
// in for a night of racing.
//
//   # comment
//   <time> <event> [arguments]
//
// <time> is seconds after the first accepted "HLO" (at most three decimals:
// 12, 1.5, 0.125), or "+seconds" after the previous event. Texts are in
// double quotes, UTF-8, with \" \\ and \xNN escapes; they are sent as
// Windows-1252. Events and the packets they send are listed in the README.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velorsim/wire_text.h"

// Changes to the simulator's state; fields left empty stay as they are.
struct StateChange {
    std::optional<uint8_t> Players, Conns, Finished, RaceState, Qual, Laps;
    std::optional<std::string> Track;
    std::optional<uint16_t> Flags;  // the whole set, before the changes below
    uint16_t SetFlags = 0;
    uint16_t ClearFlags = 0;
};

enum class ScenarioEventKind {
    State,   // state change, then "STA"
    Report,  // "STA" of the current state
    Chat,    // "MSO"
    NamedChat,  // "MSS"
    Vote,    // "VTN"
    RaceStart,  // "RST", then "STA"
    Result,  // "RES", then "STA"
    MultiStart,  // "MPS", then "STA"
    MultiEnd,    // "MPE", then "STA"
    Rtp,     // "RTP"
    Raw,     // any bytes
};

struct ScenarioEvent {
    uint32_t AtMs = 0;  // after the first accepted "HLO"
    int Line = 0;
    ScenarioEventKind Kind = ScenarioEventKind::Report;
    StateChange Change;
    std::string Text;  // Windows-1252
    std::string NameA, NameB;
    uint8_t Number = 0;  // vote connection; "MPS" IsHost
    size_t Size = 0;     // "MPE" length
    ByteVector Bytes;    // raw datagram
};

// Parses a whole scenario. On failure returns false with `error` as
// "line N: what is wrong", whatever the line holds; bytes of the line
// shown in it are inert.
bool ParseScenario(const std::string& text, std::vector<ScenarioEvent>& events, std::string& error);
// Reads and parses the scenario file at `path`; the error names the file
// ("night.scn: line 4: ...", or the system's reason it cannot be read).
bool LoadScenario(const std::string& path, std::vector<ScenarioEvent>& events, std::string& error);

// The longest raw datagram or "MPE" a scenario may send.
constexpr size_t kMaxScenarioDatagram = 4096;
// The latest time a scenario may use, in seconds.
constexpr uint32_t kMaxScenarioSeconds = 1000000;
// The longest scenario file.
constexpr size_t kMaxScenarioFile = 16u << 20;
