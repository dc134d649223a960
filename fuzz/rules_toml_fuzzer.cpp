// Any bytes as Rules.toml. After each input:
//  - every finding names the file and is one inert line;
//  - the counts are within the arrays, and every rule taken is whole:
//    its words folded, with a '*' only at an end; its warnings the
//    longest first; its texts within their buffers;
//  - every text of a rule taken, expanded with the most hostile values
//    the wire can bring (the widest name and track, "/ban Ana", control
//    bytes, nothing at all), is never sent when it would be longer than
//    a line of the simulator, nor, when it is no command, when it would
//    begin with "/" after blanks.
#include <cstring>

#include "core/app_state.h"
#include "core/text_template.h"
#include "fuzz_fail.h"
#include "settings/operator_rules_file.h"
#include "wire/cp1252.h"

namespace {

// 2026-01-01 00:00 UTC: the zones' changes are found from here on.
constexpr int64_t kFromUtc = 1767225600;

struct Hostile {
    const char* Bytes;
    size_t Length;
};
const Hostile kNames[] = {
    {"WWWWWWWWWWWWWWWWWWWWWWWW", 24},
    {"/ban Ana", 8},
    {"\x1B[2J\r\n/x", 8},
    {" /end", 5},
    {"", 0},
    {"Ana", 3},
};
const Hostile kTracks[] = {{"/TRACK12", 8}, {"KX1", 3}, {"\x7F\x81  ", 4}};

void CheckFindings(const SettingsFindings& findings) {
    FUZZ_CHECK(findings.Count >= findings.Kept());
    const size_t prefix = std::strlen(kOperatorRulesFile);
    for (int i = 0; i < findings.Kept(); ++i) {
        const char* text = findings.Text[i];
        FUZZ_CHECK(std::strncmp(text, kOperatorRulesFile, prefix) == 0);
        FUZZ_CHECK(std::memchr(text, 0, kFindingWidth) != nullptr);
        for (const char* p = text; *p != '\0'; ++p) {
            const auto byte = static_cast<uint8_t>(*p);
            FUZZ_CHECK(byte >= 0x20 && byte != 0x7F);
        }
    }
}

void CheckHeld(const char* text, size_t width) {
    FUZZ_CHECK(std::memchr(text, 0, width) != nullptr);
}

// `text` as the rules will send it, with every hostile value.
void CheckExpansions(const char* text, size_t width) {
    CheckHeld(text, width);
    const bool command = text[0] == '/';
    for (const Hostile& name : kNames) {
        for (const Hostile& track : kTracks) {
            TemplateValues values;
            values.Name = reinterpret_cast<const uint8_t*>(name.Bytes);
            values.NameLength = name.Length;
            values.Track = reinterpret_cast<const uint8_t*>(track.Bytes);
            values.TrackLength = track.Length;
            values.Players = 255;
            values.Conns = 255;
            values.Strikes = 999;
            values.Max = 99;
            std::strcpy(values.Time, "23:59");
            std::strcpy(values.Left, "59 minutes");
            // Room for more than a line, to see what a line would be.
            char line[4 * kMessageWidth];
            if (ExpandTemplate(text, values, line, sizeof line) != ExpandVerdict::Send) continue;
            FUZZ_CHECK(std::strlen(line) <= static_cast<size_t>(kMaxMessageLength));
            size_t first = 0;
            while (line[first] == ' ') ++first;
            FUZZ_CHECK(command || line[first] != '/');
            for (const char* p = line; *p != '\0'; ++p) FUZZ_CHECK(!Cp1252IsControl(static_cast<uint8_t>(*p)));
        }
    }
}

void CheckRules(const OperatorRules& rules) {
    FUZZ_CHECK(rules.LinesPer10s >= 1 && rules.LinesPer10s <= 50);
    FUZZ_CHECK(rules.ScheduleCount >= 0 && rules.ScheduleCount <= kMaxSchedules);
    FUZZ_CHECK(rules.CountdownCount >= 0 && rules.CountdownCount <= kMaxCountdowns);
    FUZZ_CHECK(rules.ChatCommandCount >= 0 && rules.ChatCommandCount <= kMaxChatCommands);
    FUZZ_CHECK(rules.FilterCount >= 0 && rules.FilterCount <= kMaxFilters);
    for (int i = 0; i < rules.ScheduleCount; ++i) {
        const ScheduleRule& rule = rules.Schedules[i];
        FUZZ_CHECK(rule.Name[0] != '\0');
        FUZZ_CHECK(rule.MessageCount >= 1 && rule.MessageCount <= kMaxScheduleMessages);
        for (int m = 0; m < rule.MessageCount; ++m) {
            FUZZ_CHECK(rule.Messages[m][0] != '/');
            CheckExpansions(rule.Messages[m], kRuleTextWidth);
        }
        FUZZ_CHECK(rule.Timing != ScheduleTiming::Every || rule.PeriodSeconds > rule.OffsetSeconds);
        FUZZ_CHECK(rule.SecondOfDay < 86400);
        FUZZ_CHECK(rule.Zone.Count >= 0 && rule.Zone.Count <= kZoneChanges);
    }
    for (int i = 0; i < rules.CountdownCount; ++i) {
        const CountdownRule& rule = rules.Countdowns[i];
        FUZZ_CHECK(rule.Command[0] == '/');
        CheckExpansions(rule.Command, kRuleTextWidth);
        CheckExpansions(rule.Text, kRuleTextWidth);
        FUZZ_CHECK(rule.WarningCount >= 1 && rule.WarningCount <= kMaxCountdownWarnings);
        for (int w = 0; w < rule.WarningCount; ++w) {
            FUZZ_CHECK(rule.WarningSeconds[w] >= 1 && rule.WarningSeconds[w] <= 86400);
            FUZZ_CHECK(w == 0 || rule.WarningSeconds[w] < rule.WarningSeconds[w - 1]);
        }
    }
    for (int i = 0; i < rules.ChatCommandCount; ++i) {
        const ChatCommandRule& rule = rules.ChatCommands[i];
        FUZZ_CHECK(rule.Trigger[0] != '\0' && rule.Trigger[0] != '/');
        CheckHeld(rule.Trigger, kRuleNameWidth);
        CheckExpansions(rule.Reply, kRuleTextWidth);
    }
    for (int i = 0; i < rules.FilterCount; ++i) {
        const WordFilterRule& rule = rules.Filters[i];
        FUZZ_CHECK(rule.WordCount >= 1 && rule.WordCount <= kMaxFilterWords);
        for (int w = 0; w < rule.WordCount; ++w) {
            const char* word = rule.Words[w];
            CheckHeld(word, kFilterWordWidth);
            const size_t length = std::strlen(word);
            FUZZ_CHECK(length > 0);
            bool letters = false;
            for (size_t c = 0; c < length; ++c) {
                const auto byte = static_cast<uint8_t>(word[c]);
                FUZZ_CHECK(FoldCp1252Lower(byte) == byte);
                if (byte == '*') {
                    FUZZ_CHECK(c == 0 || c == length - 1);
                } else {
                    FUZZ_CHECK(Cp1252IsWordByte(byte));
                    letters = true;
                }
            }
            FUZZ_CHECK(letters);
        }
        FUZZ_CHECK(rule.Warning[0] != '\0' || rule.Action[0] != '\0');
        if (rule.Warning[0] != '\0') CheckExpansions(rule.Warning, kRuleTextWidth);
        if (rule.Action[0] != '\0') {
            FUZZ_CHECK(rule.Action[0] == '/');
            CheckExpansions(rule.Action, kRuleTextWidth);
        }
        FUZZ_CHECK(rule.MaxStrikes >= 1 && rule.MaxStrikes <= 99);
        FUZZ_CHECK(rule.ExemptCount >= 0 && rule.ExemptCount <= kMaxExemptNames);
        for (int e = 0; e < rule.ExemptCount; ++e) CheckHeld(rule.Exempt[e], kExemptNameWidth);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kOperatorRulesFileBytes) return 0;
    OperatorRulesReading& reading = OperatorRulesScratch();
    ReadOperatorRules(data, size, kFromUtc, &reading);
    CheckFindings(reading.Findings);
    CheckRules(reading.Values);
    return 0;
}
