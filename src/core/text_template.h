// The texts of the operator's rules are templates: "{name}, mind your
// language ({strikes}/{max})". Which variables there are, how wide each
// can grow and how a value from the wire is made safe to send are said
// here once, for the reader that checks a file and the rules that send
// lines alike. Nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>

enum class TemplateVar : uint8_t {
    Track,    // the track of the last state report
    Players,  // players in the race
    Conns,    // connections to the host
    Name,     // the driver the rule acts on (the speaker of a chat line)
    Time,     // the time of day, "HH:MM"
    Left,     // a countdown's time left, "5 minutes"
    Strikes,  // a filter's strikes of the speaker so far
    Max,      // a filter's strikes before its action
};
constexpr int kTemplateVarCount = 8;

constexpr uint32_t TemplateVarBit(TemplateVar var) {
    return 1u << static_cast<uint32_t>(var);
}
// What each kind of text may name.
constexpr uint32_t kWorldVars = TemplateVarBit(TemplateVar::Track) | TemplateVarBit(TemplateVar::Players) |
                                TemplateVarBit(TemplateVar::Conns) | TemplateVarBit(TemplateVar::Time);
constexpr uint32_t kScheduleVars = kWorldVars;
constexpr uint32_t kCountdownVars = kWorldVars | TemplateVarBit(TemplateVar::Left);
constexpr uint32_t kChatCommandVars = kWorldVars | TemplateVarBit(TemplateVar::Name);
constexpr uint32_t kFilterVars = kWorldVars | TemplateVarBit(TemplateVar::Name) |
                                 TemplateVarBit(TemplateVar::Strikes) | TemplateVarBit(TemplateVar::Max);

// The variable's name as written between braces, and the most characters
// its value can take.
const char* TemplateVarName(TemplateVar var);
size_t TemplateVarWidth(TemplateVar var);
// Whether the variable's value comes from the wire (the simulator's
// words, not Tarvik's).
bool TemplateVarFromWire(TemplateVar var);

enum class TemplateProblem : uint8_t {
    None,
    UnknownVariable,  // "{nme}": `Where` holds the name written
    NotAllowedHere,   // a known variable this kind of text cannot fill ("{left}" in a reply)
    UnclosedBrace,    // "{name" to the end
    Empty,            // nothing to send
};

struct TemplateCheck {
    TemplateProblem Problem = TemplateProblem::None;
    char Where[32] = {};  // the variable as written, cut
    // The characters of the longest line the template can make.
    size_t LongestExpansion = 0;
    bool IsCommand = false;  // it begins with "/": it is sent as a slash command
};

// Checks `text` (0-terminated) against the variables in `allowed`.
// True when it has no problem.
bool CheckTemplate(const char* text, uint32_t allowed, TemplateCheck* check);

// The values at the moment a line is made. Wire values are taken as
// received (Windows-1252, not 0-terminated, at most their width); the
// expansion makes them inert.
struct TemplateValues {
    const uint8_t* Track = nullptr;
    size_t TrackLength = 0;
    int Players = 0;
    int Conns = 0;
    const uint8_t* Name = nullptr;
    size_t NameLength = 0;
    char Time[8] = {};   // "HH:MM"
    char Left[24] = {};  // "5 minutes"
    int Strikes = 0;
    int Max = 0;
};

enum class ExpandVerdict : uint8_t {
    Send,
    TooLong,        // the line would not fit `size`
    UnsafeName,     // a command whose wire value is empty or holds a blank, a "/" or a control character
    WireMadeSlash,  // a chat line that begins with "/" only because of a value from the wire
};

// Expands `text` into `out` (0-terminated, at most size - 1 characters).
// A wire value is made inert: its control characters become '?'. In a
// command (a text that begins with "/") a wire value that could change
// what the command does is refused, not altered; a chat line that a wire
// value would turn into a command is refused too. `out` holds the line
// whatever the verdict, for the journal to show.
ExpandVerdict ExpandTemplate(const char* text, const TemplateValues& values, char* out, size_t size);
