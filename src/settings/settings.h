// The two positional settings files, read once at start-up from the
// working directory: orvane_cfg.txt (the link) and Setup.txt (the rules).
#pragma once

#include <cstdio>

#include "core/status_texts.h"

constexpr const char* kLinkSettingsFile = "orvane_cfg.txt";
constexpr const char* kRaceRulesFile = "Setup.txt";

// A file read as text: CR LF arrives as LF, and a Ctrl-Z ends the file
// for good.
struct TextFile {
    std::FILE* File = nullptr;
    bool Ended = false;
};

// Reads one line into `destination`, at most limit - 1 characters. A line
// that long stops there, leaving the rest of it for the next read.
void ReadLine(TextFile& file, char* destination, int limit);

// Parses an optional sign and digits after blanks and tabs; what follows
// the digits is ignored, and a value beyond 32 bits saturates. Returns
// false, leaving `value` alone, when there is no number.
bool ParseDecimal(const char* text, int* value);

bool LoadLinkSettings();
void LoadRaceRules();
void FailWithStatus(StatusId why);

// The same readers over a file already open (tests and fuzzers).
bool ReadLinkSettings(TextFile& file);
void ReadRaceRules(TextFile& file);
