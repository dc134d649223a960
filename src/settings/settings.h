// The two positional settings files of the working folder: orvane_cfg.txt
// (the link) and Setup.txt (the rules). One reader reads both, for the
// program and for `tarvik-service --check` alike: it returns the values
// the program uses and, beside them, the findings, what in the file is
// legal but almost surely a mistake, each with the line it stands on.
// What the program does with a value is said once, here, and the findings
// say exactly that.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/app_state.h"
#include "platform/files.h"

#include "core/status_texts.h"

constexpr const char* kLinkSettingsFile = "orvane_cfg.txt";
constexpr const char* kRaceRulesFile = "Setup.txt";

// A settings file's bytes as the reader takes them: CR LF arrives as LF, a
// Ctrl-Z ends the file for good. The reader also keeps where it is, for
// the findings.
struct TextFile {
    const uint8_t* Bytes = nullptr;
    size_t Size = 0;
    size_t At = 0;
    bool Ended = false;
    int Line = 1;  // the physical line the next read starts on
    // How the last read ended: a line end, a 0 byte (the rest of the line
    // is the next read), the reader's limit (the same), or the end of
    // the file; Missing when the file had ended before it.
    enum class End : uint8_t { LineEnd, ZeroByte, Limit, FileEnd, Missing } LastEnd = End::LineEnd;
};

TextFile TextOf(const uint8_t* bytes, size_t size);

// Reads one line into `destination`, at most limit - 1 characters. A line
// that long stops there, leaving the rest of it for the next read.
void ReadLine(TextFile& file, char* destination, int limit);

// Parses an optional sign and digits after blanks and tabs; what follows
// the digits is ignored, and a value beyond 32 bits saturates. Returns
// false, leaving `value` alone, when there is no number.
bool ParseDecimal(const char* text, int* value);

// "Setup.txt:11: the track code ..." (the file, the physical line, what
// is wrong). The first kFindingsKept are kept whole, and every one is
// counted. Texts from Setup.txt appear quoted and inert; from
// orvane_cfg.txt nothing is ever quoted, since any of its lines may be
// the password.
constexpr size_t kFindingWidth = 384;
constexpr int kFindingsKept = 32;
struct SettingsFindings {
    int Count = 0;
    char Text[kFindingsKept][kFindingWidth];  // the first Kept() hold findings
    int Kept() const { return Count < kFindingsKept ? Count : kFindingsKept; }
};

// A finding of any of the operator's files: "file:line: text", or
// "file: text" when `line` is 0 (the file as a whole).
void AddFinding(SettingsFindings& findings, const char* file, int line, const char* text);
// A file that could not be read: the system's reason, the folder, and
// `consequence`, what the program does without it; for a file it may not
// read, how to let its group read it.
void SayFileNotRead(SettingsFindings& findings, const char* name, const FileRead& file, const char* consequence);
// A file that anyone on the machine can read while it holds `secret` (the
// administrator password, a webhook's address), and how to close it.
void SayOpenSecret(SettingsFindings& findings, const char* name, const FileRead& file, const char* secret);

struct LinkReading {
    ::LinkSettings Values;
    // The status text the program stops with, or None when the link can
    // be opened.
    StatusId Failure = StatusId::None;
    FileRead File;
    SettingsFindings Findings;
};

struct RulesReading {
    ::RaceRules Values;  // all empty or zero unless the file was read
    FileRead File;       // Missing: no rules; any other failure: none either
    SettingsFindings Findings;
};

// What the reader looks at in a file: the program reads far less (about
// 3.2 KiB of Setup.txt at the most), so nothing past it changes a value.
constexpr size_t kSettingsFileBytes = 16384;

// The files of the working folder.
void ReadLinkSettingsFile(LinkReading* reading);
void ReadRaceRulesFile(RulesReading* reading);
// The same over bytes already read (the fuzzers, the tests).
void ReadLinkSettings(TextFile& file, LinkReading* reading);
void ReadRaceRules(TextFile& file, RulesReading* reading);

// Start-up: orvane_cfg.txt into App.LinkSettings and Setup.txt into
// App.RaceRules, each with how its file was read (App.LinkSettingsFile,
// App.RaceRulesFile). They touch nothing else: the caller shows the
// outcome.
struct LinkLoad {
    bool Usable = false;
    StatusId Status = StatusId::None;  // why not, as the status line says it
};
LinkLoad LoadLinkSettings();
void LoadRaceRules();
