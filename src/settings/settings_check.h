// A look at the two settings files for what is legal but almost surely a
// mistake: numbers that are none or out of range, blanks at the end of
// the address, port or password lines, a line that reaches the reader's
// limit and so shifts every later value, track lines missing, too long or
// blank, Setup.txt missing. The files are read with ReadLine and
// ParseDecimal, line for line as LoadLinkSettings and LoadRaceRules read
// them; nothing in the program's own reading changes, and AppState is
// not touched.
#pragma once

#include "core/app_state.h"
#include "settings/settings.h"

// One finding, "orvane_cfg.txt:2: ..." (file name, physical line number,
// what is wrong); texts from the files appear quoted and inert.
using SettingsFindingSink = void (*)(const char* finding, void* context);

// Both files of the working directory; returns the number of findings.
int CheckSettings(SettingsFindingSink sink, void* context);

// The same over files already open, `name` naming them in the findings.
// What was read goes to `read` when it is not null: the values the
// program itself would hold after reading the same file.
int CheckLinkSettingsFile(TextFile& file, const char* name, SettingsFindingSink sink, void* context,
                          LinkSettings* read = nullptr);
int CheckRaceRulesFile(TextFile& file, const char* name, SettingsFindingSink sink, void* context,
                       RaceRules* read = nullptr);
