// Rules.toml, the operator's own rules, read into OperatorRules for the
// program and for `tarvik-service --check` alike. Like the other two
// settings files it gives the values and, beside them, the findings, each
// "Rules.toml:12: ..." with the line of the key or table it is about.
// A rule with a finding is never taken: it is left out, and the others
// are read. Without the file there are no operator rules and nothing to
// say. Reading allocates (the TOML library does): start-up and reload
// only, never the cycle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/operator_rules.h"
#include "platform/files.h"
#include "settings/settings.h"

// More than enough for every rule the arrays hold, comments and all; a
// longer file is refused whole rather than read in part.
constexpr size_t kOperatorRulesFileBytes = 131072;

// Big (the rules' arrays): keep it in static storage, never on the stack.
struct OperatorRulesReading {
    OperatorRules Values;  // the rules without findings; none unless read
    FileRead File;         // Missing: no operator rules, and nothing said
    SettingsFindings Findings;
};

// `bytes` as Rules.toml. Time zones are worked out from `fromUtc` on.
void ReadOperatorRules(const uint8_t* bytes, size_t size, int64_t fromUtc, OperatorRulesReading* reading);

// Rules.toml of the working folder.
void ReadOperatorRulesFile(int64_t fromUtc, OperatorRulesReading* reading);

// The one reading start-up, reload and --check share, in static storage:
// what was read last stays there until the next reading.
OperatorRulesReading& OperatorRulesScratch();

// Start-up: Rules.toml into App.OperatorRules (the rules without
// findings) and App.OperatorRulesFile; the findings stay in the scratch
// reading, for a front-end that says them.
void LoadOperatorRules();
