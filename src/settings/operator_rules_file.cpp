/*
 * Turns the operator's TOML rules file into fixed-size rule slots, and writes a finding for what
 * it cannot take. The bytes go through MakeTomlAscii and the TOML parser; ReadOperatorRules then
 * hands the top-level entries it knows to ReadLimits or, by way of ReadKind, to the reader of
 * their kind. Those readers fetch, check and store one key at a time through a Section, which
 * counts the findings of its table. A rule with a finding is dropped, while the others are still
 * taken. Several buffers and the scratch reading are static, so two readings must not run at the
 * same time.
 */
#include "settings/operator_rules_file.h"

#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/app_state.h"
#include "core/text_template.h"
#include "settings/finding.h"
#include "settings/toml_guard.h"
#include "settings/toml_library.h"
#include "wire/cp1252.h"
#include "wire/inert_text.h"
#include "wire/text.h"

namespace {

// Every duration and every warning of a countdown is at most a day: a
// countdown's "{left}" says at most "24 hours".
constexpr uint32_t kLongestDuration = 86400;
// The top of the range ReadLimits accepts for "lines_per_10s"; the bottom is 1.
constexpr int kMostLinesPer10s = 50;
constexpr int kMostStrikes = 99;
constexpr int kMostPlayers = 255;  // one byte of the state report
// In seconds. ReadChatCommand stores it before it looks for "cooldown", so a rule without that key
// keeps it.
constexpr uint32_t kDefaultCooldown = 30;
// The operator's own chat command for countdowns: no trigger may take it.
constexpr char kCountdownWord[] = "!countdown";

// The end of the finding CheckDuration writes when ParseDuration refuses a text; it has to
// describe the same grammar as kUnits there.
constexpr const char* kDurationForm =
    "a duration is a number of hours, minutes and seconds in that order, as \"30s\", \"15m\", \"2h\" or "
    "\"1h30m\"";

// What each table may hold: any other key is a finding.
constexpr std::string_view kLimitsKeys[] = {"lines_per_10s"};
// These lists only decide which keys are let through. A key added here without code in the table's
// reader would be accepted and then silently ignored.
constexpr std::string_view kScheduleKeys[] = {"name",     "every",    "offset", "at",          "timezone", "after",
                                              "delay",    "messages", "order",  "min_players", "during"};
constexpr std::string_view kCountdownKeys[] = {"name", "command", "warnings", "text", "at", "timezone"};
constexpr std::string_view kCommandKeys[] = {"trigger", "reply", "cooldown"};
constexpr std::string_view kFilterKeys[] = {"name",   "words",   "warning", "max",    "window",
                                            "action", "dry_run", "exempt",  "min_players"};

template <size_t N>
bool Holds(const std::string_view (&keys)[N], std::string_view key) {
    // The comparison is exact, so a key in another case is unknown.
    for (const std::string_view& known : keys)
        if (known == key) return true;
    return false;
}

template <size_t N>
void SayKeys(Finding& finding, const std::string_view (&keys)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (i > 0) finding.Say(", ");
        finding.QuoteUtf8(keys[i].data(), keys[i].size());
    }
}

// The parser counts lines from 1. Finding leaves the number out for 0, which is how the file as a
// whole is named.
int LineOf(const toml::node& node) {
    return static_cast<int>(node.source().begin.line);
}

int LineOf(const toml::key& key) {
    return static_cast<int>(key.source().begin.line);
}

// One table of the file being read (a rule, or [limits]): the findings it
// earns are counted, since a rule with any is left out.
struct Section {
    // List and Table are references: a Section must not outlive the findings or the parsed file it
    // was made from.
    SettingsFindings& List;
    const toml::table& Table;
    const char* Kind;  // "[[schedule]]"
    // The moment TakeZone passes on to LoadTimeZone. ReadLimits leaves it at 0, since [limits] has
    // no zone to load.
    int64_t FromUtc = 0;
    // Raised when a finding is begun through At or AtKey, even if the list has no room left to
    // keep it. ReadKind takes a rule only when this is still 0, so a finding about a rule has to
    // be made through its Section.
    int Count = 0;

    Finding At(int line) {
        ++Count;
        // Finding cannot be copied, because its writer points into its own buffer. Returning it
        // unnamed builds it directly in the caller's place; a named local returned here would not
        // compile.
        return Finding(List, kOperatorRulesFile, line);
    }
    // A finding about the value of `key`, which begins with the key.
    Finding AtKey(const toml::node& node, const char* key) {
        ++Count;
        // The line is that of the value, not of the table, so an entry of a list spread over
        // several lines is reported where it stands.
        return Finding(List, kOperatorRulesFile, LineOf(node), key);
    }
    int Line() const { return LineOf(Table); }
    const toml::node* Get(const char* key) const { return Table.get(key); }
};

template <size_t N>
void CheckKeys(Section& section, const std::string_view (&keys)[N]) {
    // A misspelt optional key would otherwise just leave its default in force. Here "cooldwn" in a
    // [[command]] earns a finding, and that leaves the rule out.
    for (auto&& [key, node] : section.Table) {
        if (Holds(keys, key.str())) continue;
        Finding finding = section.At(LineOf(key));
        finding.Say("unknown key ").QuoteUtf8(key.str().data(), key.str().size()).Say(" in ").Say(section.Kind);
        finding.Say(" (it takes ");
        SayKeys(finding, keys);
        finding.Say(")").Add();
    }
}

// A value of the wrong kind: what was wanted.
void SayType(Section& section, const toml::node& node, const char* key, const char* wanted) {
    section.AtKey(node, key).Say("must be ").Say(wanted).Add();
}

// The string of `key`, or nullptr when absent (nothing said) or no string
// (said).
const toml::value<std::string>* StringOf(Section& section, const char* key) {
    // Both an absent key and a value of another kind give nullptr. Callers that must tell them
    // apart ask section.Get(key) again: null there means absent, with nothing said yet.
    const toml::node* node = section.Get(key);
    if (node == nullptr) return nullptr;
    if (!node->is_string()) {
        SayType(section, *node, key, "a text in quotes");
        return nullptr;
    }
    return node->as_string();
}

void SayMissing(Section& section, const char* key, const char* why) {
    // There is no value to point at, so the finding names the line of the table. `key` is only
    // printed, which lets ReadFilter pass "warning or action".
    section.At(section.Line()).Say(section.Kind).Say(" has no ").Say(key).Say(": ").Say(why).Add();
}

// UTF-8 of the file into Windows-1252, the simulator's text: false, with
// the reason said, when a character has no byte there or it is too long.
bool Convert(Section& section, const toml::node& node, const char* key, std::string_view text, char* out,
             size_t size) {
    const Conversion conversion = Utf8ToCp1252(text.data(), text.size(), out, size);
    if (conversion.Result == ConversionResult::Done) {
        // TOML escapes can put control characters, even a 0, into a quoted text. The loop
        // therefore goes by the converted length and not by the first 0 byte, which would hide
        // whatever follows it.
        for (size_t i = 0; i < conversion.Length; ++i) {
            if (!Cp1252IsControl(static_cast<uint8_t>(out[i]))) continue;
            section.AtKey(node, key)
                .QuoteUtf8(text.data(), text.size())
                .Say(" holds a control character, which the simulator's chat cannot show")
                .Add();
            return false;
        }
        return true;
    }
    // Kept under a name because its ending depends on the result. It quotes the UTF-8 text of the
    // file, since `out` holds no complete conversion here.
    Finding finding = section.AtKey(node, key);
    finding.QuoteUtf8(text.data(), text.size());
    if (conversion.Result == ConversionResult::TooLong) {
        // A character of Windows-1252 is one byte and the ending 0 takes one, so a buffer of
        // `size` holds size - 1 characters.
        finding.Say(" is longer than ").Number(static_cast<int>(size) - 1).Say(" characters");
    } else if (conversion.Result == ConversionResult::NoByte) {
        char point[16];
        // At least four hex digits, as code points are usually written: the Cyrillic letter 0x416
        // shows as "U+0416".
        FormatText(point, sizeof point, "U+%04X", static_cast<unsigned>(conversion.CodePoint));
        finding.Say(" holds ").Say(point).Say(", which Windows-1252, the simulator's text, has no byte for");
    } else {
        finding.Say(" is not UTF-8");
    }
    finding.Add();
    return false;
}

// A name: the journal and the operator's chat lines name the rule by it.
bool TakeName(Section& section, const char* key, char* out, size_t size, bool required) {
    const toml::value<std::string>* value = StringOf(section, key);
    if (value == nullptr) {
        // A value of the wrong kind has already been reported by StringOf, so only a key that is
        // really absent is said to be missing.
        if (required && section.Get(key) == nullptr)
            SayMissing(section, key, "the journal and the operator's lines name each rule by it");
        return false;
    }
    const std::string& text = value->get();
    // Strictly less than `size`, which leaves the byte for the ending 0. Only ASCII passes the
    // loop below, and ASCII is the same in UTF-8 and Windows-1252, so a name is copied without
    // Convert.
    bool plain = !text.empty() && text.size() < size;
    for (const char c : text)
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '_' || c == '-');
    if (!plain) {
        section.AtKey(*value, key)
            .QuoteUtf8(text.data(), text.size())
            .Say(" is no name: 1 to ")
            .Number(static_cast<int>(size) - 1)
            .Say(" letters, digits, \"-\" or \"_\"")
            .Add();
        return false;
    }
    CopyText(out, size, text.c_str());
    return true;
}

// "1h30m": hours, minutes, seconds, each at most once and in that order.
bool ParseDuration(std::string_view text, uint32_t* seconds) {
    static constexpr struct {
        char Unit;
        uint32_t Seconds;
    } kUnits[] = {{'h', 3600}, {'m', 60}, {'s', 1}};
    // For "1h30m" the first round adds 1 * 3600 and the second 30 * 60, which makes 5400. The
    // total is 64 bits wide because seven digits of hours, 9999999 * 3600, do not fit in 32.
    uint64_t total = 0;
    size_t at = 0;
    int unit = 0;
    if (text.empty()) return false;
    while (at < text.size()) {
        uint64_t number = 0;
        size_t digits = 0;
        // At most seven digits are read. An eighth is then taken for the unit, matches none, and
        // the text is refused.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 7) {
            number = number * 10 + static_cast<uint64_t>(text[at++] - '0');
            ++digits;
        }
        // A unit without a number ("h") and a number without a unit ("30") both end here.
        if (digits == 0 || at >= text.size()) return false;
        while (unit < 3 && kUnits[unit].Unit != text[at]) ++unit;
        // The search goes on from the unit after the last one used and never back. In "1m2h" the
        // 'h' is looked for after 'm', is not found, and the text is refused, as is a repeated
        // unit like "1m2m".
        if (unit == 3) return false;
        total += number * kUnits[unit].Seconds;
        ++unit;
        ++at;
    }
    // Everything over a day becomes 86401 before the total is narrowed to 32 bits, so a huge one
    // cannot wrap round to a short duration. The caller still sees that it is too long.
    if (total > kLongestDuration) total = kLongestDuration + 1;
    *seconds = static_cast<uint32_t>(total);
    return true;
}

bool CheckDuration(Section& section, const toml::node& node, const char* key, std::string_view text,
                   bool zeroAllowed, uint32_t* out) {
    uint32_t seconds = 0;
    // `out` is written only after every check has passed, so a refused text leaves the caller's
    // value as it was.
    if (!ParseDuration(text, &seconds)) {
        section.AtKey(node, key).QuoteUtf8(text.data(), text.size()).Say(" is no duration: ").Say(kDurationForm).Add();
        return false;
    }
    // "24h" is 86400 and passes; "24h1s" is 86401 and does not.
    if (seconds > kLongestDuration) {
        section.AtKey(node, key).QuoteUtf8(text.data(), text.size()).Say(" is longer than a day (24h)").Add();
        return false;
    }
    // "offset", "delay" and "cooldown" may be zero, while "every", "window" and the warnings of a
    // countdown may not.
    if (seconds == 0 && !zeroAllowed) {
        section.AtKey(node, key).QuoteUtf8(text.data(), text.size()).Say(" is no time at all").Add();
        return false;
    }
    *out = seconds;
    return true;
}

// An optional duration: `out` keeps its default when absent.
bool TakeDuration(Section& section, const char* key, bool zeroAllowed, uint32_t* out) {
    const toml::value<std::string>* value = StringOf(section, key);
    // True for an absent key, which is fine, and false for a value that is no string, which
    // StringOf has reported.
    if (value == nullptr) return section.Get(key) == nullptr;
    return CheckDuration(section, *value, key, value->get(), zeroAllowed, out);
}

// "04:00": hours and minutes, two digits each.
bool TakeClockTime(Section& section, const char* key, uint32_t* secondOfDay) {
    const toml::value<std::string>* value = StringOf(section, key);
    if (value == nullptr) return false;
    const std::string& text = value->get();
    // A character that is no digit counts as 99, which pushes the hours or minutes out of range
    // wherever it stands: "0x:00" gives 0 * 10 + 99 = 99 hours. One range check below then covers
    // both bad characters and bad numbers.
    const auto digit = [&](size_t i) { return text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : 99; };
    // Tested before any digit is read, so a shorter text is never indexed past its end. "4:00" has
    // four characters and is refused.
    const bool form = text.size() == 5 && text[2] == ':';
    const int hours = form ? digit(0) * 10 + digit(1) : 99;
    const int minutes = form ? digit(3) * 10 + digit(4) : 99;
    if (hours > 23 || minutes > 59) {
        section.AtKey(*value, key)
            .QuoteUtf8(text.data(), text.size())
            .Say(" is no time of day: write hours and minutes, \"00:00\" to \"23:59\"")
            .Add();
        return false;
    }
    *secondOfDay = static_cast<uint32_t>(hours * 3600 + minutes * 60);
    return true;
}

// The zone of a rule's clock time and of its "{time}": UTC unless said.
bool TakeZone(Section& section, bool hasAt, TimeZoneTable* zone) {
    char reason[160];
    const toml::node* node = section.Get("timezone");
    if (node == nullptr) {
        // Only a rule with a clock time must name its zone. Without one UTC is loaded, so the rule
        // still has a zone to show its time in.
        if (hasAt) {
            SayMissing(section, "timezone",
                       "a time of day needs its zone: \"UTC\", \"local\" (the machine's) or one such as "
                       "\"Europe/Paris\"");
            return false;
        }
        return LoadTimeZone("UTC", section.FromUtc, zone, reason, sizeof reason);
    }
    const toml::value<std::string>* value = StringOf(section, "timezone");
    if (value == nullptr) return false;
    const std::string& name = value->get();
    // The length is tested first, so LoadTimeZone is not called for a name that is too long.
    if (name.size() >= kTimeZoneNameWidth ||
        !LoadTimeZone(name.c_str(), section.FromUtc, zone, reason, sizeof reason)) {
        // For such a name nothing has been written into `reason` yet, so it gets its text here
        // before it is quoted in the finding.
        if (name.size() >= kTimeZoneNameWidth) CopyText(reason, "unknown time zone: the name is too long");
        section.AtKey(*value, "timezone").QuoteUtf8(name.data(), name.size()).Say(": ").Say(reason).Add();
        return false;
    }
    return true;
}

// An integer within [low, high]; `out` keeps its default when absent.
bool TakeInteger(Section& section, const char* key, int low, int high, int* out) {
    const toml::node* node = section.Get(key);
    if (node == nullptr) return true;
    // A number with a fraction part, such as 5.0, is another kind in TOML and is refused as well.
    if (!node->is_integer()) {
        SayType(section, *node, key, "a whole number, without quotes");
        return false;
    }
    // Kept in 64 bits until the range is checked. Narrowed first, 4294967297 would become 1 and
    // pass.
    const int64_t value = node->as_integer()->get();
    if (value < low || value > high) {
        // Number takes an int, so the value shown is clamped: 5000000000 is reported as
        // 2147483647.
        section.AtKey(*node, key)
            .Say("it is ")
            .Number(static_cast<int>(value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : value))
            .Say(", outside ")
            .Number(low)
            .Say(" to ")
            .Number(high)
            .Add();
        return false;
    }
    *out = static_cast<int>(value);
    return true;
}

// One of a few words, by its index in `words`.
template <size_t N>
bool TakeWord(Section& section, const char* key, const std::string_view (&words)[N], int* out) {
    // An absent key returns true and leaves `out` alone, so the caller's starting index serves as
    // the default.
    const toml::value<std::string>* value = StringOf(section, key);
    if (value == nullptr) return section.Get(key) == nullptr;
    for (size_t i = 0; i < N; ++i) {
        if (words[i] != value->get()) continue;
        *out = static_cast<int>(i);
        return true;
    }
    Finding finding = section.AtKey(*value, key);
    finding.QuoteUtf8(value->get().data(), value->get().size()).Say(" is none of ");
    SayKeys(finding, words);
    finding.Add();
    return false;
}

// The array of `key`: nullptr when absent (said when required) or no
// array (said).
const toml::array* ArrayOf(Section& section, const char* key, const char* missing) {
    const toml::node* node = section.Get(key);
    if (node == nullptr) {
        // A null `missing` marks an optional list, as "exempt" is: its absence is then no finding.
        if (missing != nullptr) SayMissing(section, key, missing);
        return nullptr;
    }
    if (!node->is_array()) {
        SayType(section, *node, key, "a list in brackets, as [\"a\", \"b\"]");
        return nullptr;
    }
    return node->as_array();
}

bool CheckCount(Section& section, const toml::array& list, const char* key, int most) {
    // An empty list is a finding here, so a caller for whom it is harmless must test for it first,
    // as ReadFilter does for "exempt".
    if (list.empty()) {
        section.AtKey(list, key).Say("the list is empty").Add();
        return false;
    }
    // This check bounds the writes of the readers. They put entries into the rule's fixed arrays
    // without looking at the room again, so they must not walk a list that failed here.
    if (list.size() > static_cast<size_t>(most)) {
        section.AtKey(list, key).Say("more than ").Number(most).Say(" entries, which is all a rule holds").Add();
        return false;
    }
    return true;
}

// Decides the rule about the slash in CheckText: a Command must have "/" as its very first byte, a
// Chat text must not have it as its first character after any blanks.
enum class TextKind : uint8_t { Chat, Command };

// The variables one kind of text may name, for the findings.
void SayVariables(Finding& finding, uint32_t allowed) {
    bool first = true;
    for (int i = 0; i < kTemplateVarCount; ++i) {
        // Bit i of `allowed` stands for the TemplateVar with the value i.
        if ((allowed & (1u << i)) == 0) continue;
        finding.Say(first ? "" : " ").Say("{").Say(TemplateVarName(static_cast<TemplateVar>(i))).Say("}");
        first = false;
    }
}

// A text in Windows-1252 as a template of its kind: every finding the
// template can have, then what the wire takes.
bool CheckText(Section& section, const toml::node& node, const char* key, const char* text, uint32_t allowed,
               TextKind kind) {
    TemplateCheck check;
    // From here on `good` can only turn false. The later checks run even after a template problem,
    // so that one reading reports all that is wrong with the text.
    bool good = CheckTemplate(text, allowed, &check);
    const size_t length = std::strlen(text);
    switch (check.Problem) {
        case TemplateProblem::None:
            break;
        case TemplateProblem::UnknownVariable:
        case TemplateProblem::NotAllowedHere: {
            // The size of check.Where already counts its ending 0, so two more bytes are just
            // enough for the braces.
            char braced[sizeof check.Where + 2];
            FormatText(braced, sizeof braced, "{%s}", check.Where);
            Finding finding = section.AtKey(node, key);
            // Quote and not QuoteUtf8: the name was cut from the text after its conversion to
            // Windows-1252.
            finding.Quote(braced);
            if (check.Problem == TemplateProblem::UnknownVariable) {
                finding.Say(" is no variable");
            } else {
                finding.Say(" has no value in ").Say(section.Kind);
            }
            finding.Say(": here the variables are ");
            SayVariables(finding, allowed);
            finding.Add();
            break;
        }
        case TemplateProblem::UnclosedBrace:
            section.AtKey(node, key).Say("a \"{\" is never closed with \"}\"").Add();
            break;
        case TemplateProblem::Empty:
            section.AtKey(node, key).Say("it is empty: there is nothing to send").Add();
            break;
    }
    // The widest case counts, not the text as written: a short template can still grow past a line
    // once its variables are filled in.
    if (check.LongestExpansion > static_cast<size_t>(kMaxMessageLength)) {
        section.AtKey(node, key)
            .Say("its longest expansion is ")
            .Number(static_cast<int>(check.LongestExpansion))
            .Say(" characters (each variable at its widest), more than the ")
            .Number(kMaxMessageLength)
            .Say(" a line of the simulator takes")
            .Add();
        good = false;
    }
    size_t first = 0;
    while (first < length && text[first] == ' ') ++first;
    // Blanks are not skipped for a command. " /end" is refused as either kind: as a command
    // because it begins with a blank, as chat because "/" comes first after the blanks.
    if (kind == TextKind::Command && text[0] != '/') {
        section.AtKey(node, key).Say("it must begin with \"/\": it is sent as a command of the simulator").Add();
        good = false;
    } else if (kind == TextKind::Chat && first < length && text[first] == '/') {
        section.AtKey(node, key)
            .Say(first == 0 ? "it begins with \"/\"" : "it begins with blanks and then \"/\"")
            .Say(", so the simulator would take it as a command: commands belong in a countdown's command or a "
                 "filter's action")
            .Add();
        good = false;
    }
    return good;
}

// A text of the rule into `out`, checked as a template.
bool TakeText(Section& section, const char* key, char* out, size_t size, uint32_t allowed, TextKind kind,
              const char* missing) {
    const toml::value<std::string>* value = StringOf(section, key);
    if (value == nullptr) {
        if (missing != nullptr && section.Get(key) == nullptr) SayMissing(section, key, missing);
        return false;
    }
    // The conversion comes first because CheckText reads `out`, so lengths are counted in the
    // bytes that would be sent and not in those of the UTF-8 file.
    if (!Convert(section, *value, key, value->get(), out, size)) return false;
    return CheckText(section, *value, key, out, allowed, kind);
}

// Names taken so far by the rules of one kind, for the duplicates.
struct Taken {
    // How many entries of Names and Lines are in use; the two run side by side, a name and the
    // line of its rule at the same index.
    int Count = 0;
    char Names[kMaxChatCommands][kRuleNameWidth] = {};
    int Lines[kMaxChatCommands] = {};
};

bool SameFolded(const char* a, const char* b) {
    for (;; ++a, ++b) {
        // Stops at the first difference or at the 0 that ends both. Both sides are folded, so
        // spellings that differ only in case count as one name.
        if (FoldCp1252Lower(static_cast<uint8_t>(*a)) != FoldCp1252Lower(static_cast<uint8_t>(*b))) return false;
        if (*a == '\0') return true;
    }
}

bool CheckUnique(Section& section, Taken& taken, const char* what, const char* name) {
    for (int i = 0; i < taken.Count; ++i) {
        if (!SameFolded(taken.Names[i], name)) continue;
        // The finding goes to the later rule. The earlier one has been dealt with and is only
        // named by its line.
        section.At(section.Line())
            .Say("the ")
            .Say(what)
            .Say(" ")
            .Quote(name)
            .Say(" is already that of the ")
            .Say(section.Kind)
            .Say(" on line ")
            .Number(taken.Lines[i])
            .Add();
        return false;
    }
    // When the table is full a name is still compared with those in it, but no longer remembered.
    // Rules that are left out take room here too, so there can be more names than slots for rules.
    if (taken.Count < kMaxChatCommands) {
        CopyText(taken.Names[taken.Count], kRuleNameWidth, name);
        taken.Lines[taken.Count++] = section.Line();
    }
    return true;
}

// ---- the kinds of rules

constexpr std::string_view kTriggers[] = {"race_start", "first_result", "track_change", "link_answered"};
// TakeWord gives the index in the list, and ReadSchedule casts it straight to the enum: kTriggers
// to ScheduleTrigger, this one to MessageOrder, kDuring to RaceCondition. The words must stay in
// the order of the enumerators' values.
constexpr std::string_view kOrders[] = {"in_turn", "random"};
constexpr std::string_view kDuring[] = {"any", "race", "no_race"};

// Reading goes on after a finding, so the operator sees all the mistakes of a rule at once. Most
// results of the Take functions can be ignored because ReadKind goes by section.Count.
void ReadSchedule(Section& section, ScheduleRule& rule) {
    CheckKeys(section, kScheduleKeys);
    rule.Line = section.Line();
    TakeName(section, "name", rule.Name, sizeof rule.Name, true);
    const bool every = section.Get("every") != nullptr;
    const bool at = section.Get("at") != nullptr;
    const bool after = section.Get("after") != nullptr;
    const int timings = (every ? 1 : 0) + (at ? 1 : 0) + (after ? 1 : 0);
    // With several timings each branch below still checks its own keys, and the last one sets
    // rule.Timing. That does no harm, since this finding already leaves the rule out.
    if (timings != 1) {
        section.At(section.Line())
            .Say("[[schedule]] needs exactly one of every, at and after; it has ")
            .Say(timings == 0 ? "none" : "several")
            .Add();
    }
    if (every) {
        rule.Timing = ScheduleTiming::Every;
        // Remembered because the offset can only be measured against a period that was read
        // properly.
        const bool period = TakeDuration(section, "every", false, &rule.PeriodSeconds);
        // With every = "15m", an offset of "15m" is 900 >= 900 and is refused, while "14m59s" is
        // 899 and passes. The test for the key itself matters because the finding below
        // dereferences it.
        if (TakeDuration(section, "offset", true, &rule.OffsetSeconds) && period &&
            rule.OffsetSeconds >= rule.PeriodSeconds && section.Get("offset") != nullptr) {
            section.AtKey(*section.Get("offset"), "offset").Say("it must be shorter than every").Add();
        }
    } else if (section.Get("offset") != nullptr) {
        section.AtKey(*section.Get("offset"), "offset").Say("it goes only with every").Add();
    }
    if (at) {
        rule.Timing = ScheduleTiming::At;
        TakeClockTime(section, "at", &rule.SecondOfDay);
    }
    TakeZone(section, at, &rule.Zone);
    if (after) {
        rule.Timing = ScheduleTiming::After;
        int trigger = 0;
        if (TakeWord(section, "after", kTriggers, &trigger)) rule.After = static_cast<ScheduleTrigger>(trigger);
        TakeDuration(section, "delay", true, &rule.DelaySeconds);
    } else if (section.Get("delay") != nullptr) {
        section.AtKey(*section.Get("delay"), "delay").Say("it goes only with after").Add();
    }
    const toml::array* messages =
        ArrayOf(section, "messages", "a schedule sends these, one each time, as [\"Welcome\", \"Be fair\"]");
    if (messages != nullptr && CheckCount(section, *messages, "messages", kMaxScheduleMessages)) {
        for (const toml::node& entry : *messages) {
            if (!entry.is_string()) {
                SayType(section, entry, "messages", "texts in quotes");
                continue;
            }
            // The next free slot. The count goes up only when the text passes both checks, so a
            // refused text is overwritten by the one after it.
            char* out = rule.Messages[rule.MessageCount];
            if (Convert(section, entry, "messages", entry.as_string()->get(), out, kRuleTextWidth) &&
                CheckText(section, entry, "messages", out, kScheduleVars, TextKind::Chat))
                ++rule.MessageCount;
        }
    }
    // An absent key leaves this at 0 and TakeWord still returns true, so the default is the first
    // word of the list: "in_turn" here, and "any" for `during` below.
    int order = 0;
    if (TakeWord(section, "order", kOrders, &order)) rule.Order = static_cast<MessageOrder>(order);
    int during = 0;
    if (TakeWord(section, "during", kDuring, &during)) rule.During = static_cast<RaceCondition>(during);
    TakeInteger(section, "min_players", 0, kMostPlayers, &rule.MinPlayers);
}

void ReadCountdown(Section& section, CountdownRule& rule) {
    CheckKeys(section, kCountdownKeys);
    rule.Line = section.Line();
    // TakeName is true only when the key is there, so the Get that is dereferenced in the finding
    // cannot be null.
    if (TakeName(section, "name", rule.Name, sizeof rule.Name, true) && SameFolded(rule.Name, "cancel"))
        section.AtKey(*section.Get("name"), "name")
            .Say("\"cancel\" is no countdown's name: \"!countdown cancel\" stops the one running")
            .Add();
    TakeText(section, "command", rule.Command, sizeof rule.Command, kWorldVars, TextKind::Command,
             "what is sent when the time is up, as \"/end\"");
    TakeText(section, "text", rule.Text, sizeof rule.Text, kCountdownVars, TextKind::Chat,
             "each warning says it, as \"Restart in {left}\"");
    const toml::array* warnings =
        ArrayOf(section, "warnings", "the first says how long the countdown runs, as [\"5m\", \"1m\", \"30s\"]");
    if (warnings != nullptr && CheckCount(section, *warnings, "warnings", kMaxCountdownWarnings)) {
        for (const toml::node& entry : *warnings) {
            if (!entry.is_string()) {
                SayType(section, entry, "warnings", "durations in quotes, as \"30s\"");
                continue;
            }
            uint32_t seconds = 0;
            if (!CheckDuration(section, entry, "warnings", entry.as_string()->get(), false, &seconds)) continue;
            // Compared with the last warning that was accepted. "5m", "1m", "30s" are stored as
            // 300, 60, 30; in "1m", "5m" the second is 300 >= 60 and is refused. Equal ones are
            // refused too, so the list falls strictly.
            if (rule.WarningCount > 0 && seconds >= rule.WarningSeconds[rule.WarningCount - 1]) {
                section.AtKey(entry, "warnings")
                    .Say("each warning must be shorter than the one before it, the longest first")
                    .Add();
                continue;
            }
            rule.WarningSeconds[rule.WarningCount++] = seconds;
        }
    }
    // Stays false when the time could not be read, but the rule is then left out for the finding
    // in any case.
    if (section.Get("at") != nullptr) rule.HasAt = TakeClockTime(section, "at", &rule.SecondOfDay);
    // The zone is asked for whenever "at" is written, even if its value was refused, so that a
    // missing zone is reported in the same reading.
    TakeZone(section, section.Get("at") != nullptr, &rule.Zone);
}

void ReadChatCommand(Section& section, ChatCommandRule& rule) {
    CheckKeys(section, kCommandKeys);
    rule.Line = section.Line();
    const toml::value<std::string>* trigger = StringOf(section, "trigger");
    // An absent key is said to be missing here; a value that is no string was reported by
    // StringOf.
    if (trigger == nullptr && section.Get("trigger") == nullptr)
        SayMissing(section, "trigger", "the word a chat line begins with, as \"!rules\"");
    if (trigger != nullptr && Convert(section, *trigger, "trigger", trigger->get(), rule.Trigger, sizeof rule.Trigger)) {
        bool word = rule.Trigger[0] != '\0' && rule.Trigger[0] != '/';
        // The byte 0xA0 is the no-break space of Windows-1252: it looks like a blank, so it ends a
        // word as well. As a char literal it compares equal whether char is signed or not.
        for (const char* p = rule.Trigger; *p != '\0'; ++p) word = word && *p != ' ' && *p != '\xA0';
        if (!word) {
            section.AtKey(*trigger, "trigger")
                .QuoteUtf8(trigger->get().data(), trigger->get().size())
                .Say(" is no trigger: one word, not beginning with \"/\", as \"!rules\"")
                .Add();
        } else if (SameFolded(rule.Trigger, kCountdownWord)) {
            section.AtKey(*trigger, "trigger").Say("\"!countdown\" is the operator's own, for countdowns").Add();
        }
    }
    TakeText(section, "reply", rule.Reply, sizeof rule.Reply, kChatCommandVars, TextKind::Chat,
             "what is said in answer");
    // Must come before TakeDuration, which leaves the value alone when the key is absent.
    rule.CooldownSeconds = kDefaultCooldown;
    TakeDuration(section, "cooldown", true, &rule.CooldownSeconds);
}

// A filter's word, folded: letters, digits and apostrophes, with a '*' at
// either end for any letters there.
void TakeFilterWord(Section& section, const toml::node& entry, WordFilterRule& rule) {
    if (!entry.is_string()) {
        SayType(section, entry, "words", "texts in quotes");
        return;
    }
    const std::string& written = entry.as_string()->get();
    // Converted straight into the next free slot, which counts as used only once WordCount goes up
    // at the end.
    char* word = rule.Words[rule.WordCount];
    if (!Convert(section, entry, "words", written, word, kFilterWordWidth)) return;
    const size_t length = std::strlen(word);
    size_t begin = 0;
    size_t end = length;
    // One star at most is passed over at each end. For "*" alone begin becomes 1 and meets end, so
    // the second test leaves end as it is, and begin >= end then tells that no letters are left.
    if (begin < end && word[begin] == '*') ++begin;
    if (begin < end && word[end - 1] == '*') --end;
    const char* problem = nullptr;
    char boundary[2] = {};
    if (length == 0) {
        problem = "an empty word never matches";
    } else if (begin >= end) {
        problem = "a \"*\" alone would match every word: put letters with it, as \"blast*\"";
    }
    // Ends at the first problem. In "bl*st" the star at index 2 lies between begin and end and is
    // refused, while in "*last*" the loop sees only the four letters.
    for (size_t i = begin; i < end && problem == nullptr; ++i) {
        const auto byte = static_cast<uint8_t>(word[i]);
        if (byte == '*') {
            problem = "a \"*\" inside a word never matches: it stands only at its beginning or end, as \"blast*\"";
        } else if (!Cp1252IsWordByte(byte)) {
            boundary[0] = static_cast<char>(byte);
            // This only has to be non-null, to end the loop and reach the finding. The wording is
            // put together there from `boundary`, because it names the character.
            problem = "";
        }
    }
    if (problem != nullptr) {
        Finding finding = section.AtKey(entry, "words");
        finding.QuoteUtf8(written.data(), written.size()).Say(": ");
        if (boundary[0] != '\0') {
            finding.Say("it holds ").Quote(boundary).Say(", which ends a word, so it never matches: lines are "
                                                         "matched one word at a time");
        } else {
            finding.Say(problem);
        }
        finding.Add();
        // The slot is cleared because WordCount has not moved: the next word is written into the
        // same one.
        std::memset(word, 0, kFilterWordWidth);
        return;
    }
    // Folded only after the checks, over the whole length. begin and end served the checks alone,
    // so the stars stay in the stored word.
    for (size_t i = 0; i < length; ++i) word[i] = static_cast<char>(FoldCp1252Lower(static_cast<uint8_t>(word[i])));
    ++rule.WordCount;
}

void ReadFilter(Section& section, WordFilterRule& rule) {
    CheckKeys(section, kFilterKeys);
    rule.Line = section.Line();
    TakeName(section, "name", rule.Name, sizeof rule.Name, true);
    const toml::array* words =
        ArrayOf(section, "words", "the words it looks for, as [\"darn\", \"blast*\"]");
    if (words != nullptr && CheckCount(section, *words, "words", kMaxFilterWords))
        for (const toml::node& entry : *words) TakeFilterWord(section, entry, rule);
    const bool warning = section.Get("warning") != nullptr;
    const bool action = section.Get("action") != nullptr;
    // No reason for a missing key is passed: each text is optional by itself, and the test below
    // asks for at least one of the two.
    if (warning)
        TakeText(section, "warning", rule.Warning, sizeof rule.Warning, kFilterVars, TextKind::Chat, nullptr);
    if (action) TakeText(section, "action", rule.Action, sizeof rule.Action, kFilterVars, TextKind::Command, nullptr);
    if (!warning && !action)
        SayMissing(section, "warning or action", "a filter with neither would do nothing");
    TakeInteger(section, "max", 1, kMostStrikes, &rule.MaxStrikes);
    TakeDuration(section, "window", false, &rule.WindowSeconds);
    if (const toml::node* dryRun = section.Get("dry_run")) {
        if (dryRun->is_boolean()) {
            rule.DryRun = dryRun->as_boolean()->get();
        } else {
            SayType(section, *dryRun, "dry_run", "true or false, without quotes");
        }
    }
    const toml::array* exempt = ArrayOf(section, "exempt", nullptr);
    // An empty list exempts nobody, which is harmless, so it is passed over before CheckCount
    // would report it.
    if (exempt != nullptr && !exempt->empty() && CheckCount(section, *exempt, "exempt", kMaxExemptNames)) {
        for (const toml::node& entry : *exempt) {
            if (!entry.is_string()) {
                SayType(section, entry, "exempt", "names in quotes");
                continue;
            }
            // As with the messages of a schedule, a name that is refused leaves ExemptCount alone
            // and its slot is used again.
            char* name = rule.Exempt[rule.ExemptCount];
            if (!Convert(section, entry, "exempt", entry.as_string()->get(), name, kExemptNameWidth)) continue;
            if (name[0] == '\0') {
                section.AtKey(entry, "exempt").Say("an empty name is nobody's").Add();
                continue;
            }
            ++rule.ExemptCount;
        }
    }
    TakeInteger(section, "min_players", 0, kMostPlayers, &rule.MinPlayers);
}

// ---- the file

void ReadLimits(SettingsFindings& findings, const toml::node& node, OperatorRules& rules) {
    if (!node.is_table()) {
        // There is no table to make a Section of, so the finding is written directly.
        Finding(findings, kOperatorRulesFile, LineOf(node)).Say("limits must be a table, [limits]").Add();
        return;
    }
    Section section{findings, *node.as_table(), "[limits]"};
    // Nothing looks at this section's count: an unknown key in [limits] is reported, but a good
    // "lines_per_10s" beside it is still taken.
    CheckKeys(section, kLimitsKeys);
    int lines = kDefaultLinesPer10s;
    // An absent key stores kDefaultLinesPer10s. A refused value stores nothing, and the limit
    // stays as OperatorRules{} made it.
    if (TakeInteger(section, "lines_per_10s", 1, kMostLinesPer10s, &lines)) rules.LinesPer10s = lines;
}

// Each table of one kind, in order: those with findings are left out, the
// others take the next slot.
template <typename Rule, int Most>
void ReadKind(SettingsFindings& findings, int64_t fromUtc, const toml::node& node, const char* kind,
              const char* key, Rule (&slots)[Most], int* count, void (*read)(Section&, Rule&)) {
    // Null when the entry is no list, as when [schedule] is written with single brackets.
    const toml::array* list = node.as_array();
    // Must come before the next test, because is_array_of_tables is false for an empty array and
    // "schedule = []" would be reported as badly written.
    if (list != nullptr && list->empty()) return;  // "schedule = []": none
    if (list == nullptr || !list->is_array_of_tables()) {
        Finding(findings, kOperatorRulesFile, LineOf(node))
            .Say(key)
            .Say(" must be tables written ")
            .Say(kind)
            .Say(", one for each rule")
            .Add();
        return;
    }
    static Taken taken;
    // Being static, it still holds the names of the last call. Without this a second reading of
    // the same file would find each of its names already taken.
    taken = Taken{};
    bool fullSaid = false;
    for (const toml::node& entry : *list) {
        Section section{findings, *entry.as_table(), kind, fromUtc};
        // *count covers only the rules that were accepted, so one with findings takes no slot from
        // those after it. Once the slots are full the remaining tables are not read at all, and
        // one finding speaks for all of them.
        if (*count >= Most) {
            if (!fullSaid)
                section.At(section.Line())
                    .Say("more than ")
                    .Number(Most)
                    .Say(" ")
                    .Say(kind)
                    .Say(" rules: this one and those after it are left out")
                    .Add();
            fullSaid = true;
            continue;
        }
        Rule& rule = slots[*count];
        // Readers append to lists and rely on defaults for absent keys, so a slot must start out
        // fresh.
        rule = Rule{};
        read(section, rule);
        const char* name = nullptr;
        // Chat commands have no name; their trigger is what must be unique.
        if constexpr (std::is_same_v<Rule, ChatCommandRule>) {
            name = rule.Trigger;
        } else {
            name = rule.Name;
        }
        // Has to run before the count is tested, since its finding is what leaves a duplicate out.
        // The name of a rule that has other findings is remembered too, so a later rule of that
        // name is reported as well.
        if (name[0] != '\0') CheckUnique(section, taken, std::is_same_v<Rule, ChatCommandRule> ? "trigger" : "name", name);
        if (section.Count == 0) {
            ++*count;
        } else {
            // Clears what was read so far, so that no half-read rule stays behind in an unused
            // slot.
            rule = Rule{};
        }
    }
}

// The line a finding names, 0 for the file as a whole.
int FindingLine(const char* text) {
    const size_t prefix = std::strlen(kOperatorRulesFile);
    // Reads back the beginning that Finding's constructor writes: the file's name, ":", then the
    // line.
    if (std::strncmp(text, kOperatorRulesFile, prefix) != 0 || text[prefix] != ':') return 0;
    int line = 0;
    // "42: " gives (0 * 10 + 4) * 10 + 2 = 42. A finding about the whole file has a blank after
    // the colon, so the loop ends at once and the 0 sorts it to the front.
    for (const char* p = text + prefix + 1; *p >= '0' && *p <= '9'; ++p) line = line * 10 + (*p - '0');
    return line;
}

// The TOML library hands tables and keys over sorted by name: the
// findings are put back in the order of the file's lines.
void SortByLine(SettingsFindings& findings) {
    // The rows are gathered here first, because `order` holds positions in findings.Text: moving
    // rows in place would overwrite some that are still to be copied.
    static char sorted[kFindingsKept][kFindingWidth];
    int lines[kFindingsKept];
    int order[kFindingsKept];
    const int kept = findings.Kept();
    for (int i = 0; i < kept; ++i) {
        lines[i] = FindingLine(findings.Text[i]);
        order[i] = i;
    }
    // Insertion sort: stable, and a few dozen entries at most.
    for (int i = 1; i < kept; ++i) {
        const int moving = order[i];
        int j = i;
        for (; j > 0 && lines[order[j - 1]] > lines[moving]; --j) order[j] = order[j - 1];
        order[j] = moving;
    }
    for (int i = 0; i < kept; ++i) std::memcpy(sorted[i], findings.Text[order[i]], kFindingWidth);
    for (int i = 0; i < kept; ++i) std::memcpy(findings.Text[i], sorted[i], kFindingWidth);
}

}  // namespace

void ReadOperatorRules(const uint8_t* bytes, size_t size, int64_t fromUtc, OperatorRulesReading* reading) {
    // Cleared first, so each early return below leaves a reading without rules and with just the
    // finding that explains it. reading->File is not touched; it belongs to ReadOperatorRulesFile.
    reading->Values = OperatorRules{};
    reading->Findings.Count = 0;
    SettingsFindings& findings = reading->Findings;
    static char ascii[TomlAsciiRoom(kOperatorRulesFileBytes)];
    size_t length = 0;
    const TomlUnparsable unparsable =
        MakeTomlAscii(reinterpret_cast<const char*>(bytes), size, ascii, sizeof ascii, &length);
    // A line above 0 means that MakeTomlAscii refused the text, and the parser is then not run.
    if (unparsable.Line > 0) {
        Finding(findings, kOperatorRulesFile, unparsable.Line)
            .Say("not TOML: ")
            .Say(unparsable.Why)
            .Say("; none of its rules is taken")
            .Add();
        return;
    }
    // `parsed` owns the nodes that the sections and readers refer to, so it must live until the
    // loop below is done. What the rules keep is copied into their own arrays.
    toml::parse_result parsed = toml::parse(std::string_view(ascii, length));
    if (!parsed) {
        const toml::parse_error& error = parsed.error();
        const std::string_view what = error.description();
        // The parser's own words are quoted, as they are not text of this program.
        Finding(findings, kOperatorRulesFile, static_cast<int>(error.source().begin.line))
            .Say("not TOML: ")
            .QuoteUtf8(what.data(), what.size())
            .Say("; none of its rules is taken")
            .Add();
        return;
    }
    OperatorRules& rules = reading->Values;
    // One bad entry does not stop the others: each kind is read by itself, and an unknown table
    // only earns its finding.
    for (auto&& [key, node] : parsed.table()) {
        const std::string_view name = key.str();
        if (name == "limits") {
            ReadLimits(findings, node, rules);
        } else if (name == "schedule") {
            ReadKind(findings, fromUtc, node, "[[schedule]]", "schedule", rules.Schedules, &rules.ScheduleCount,
                     ReadSchedule);
        } else if (name == "countdown") {
            ReadKind(findings, fromUtc, node, "[[countdown]]", "countdown", rules.Countdowns, &rules.CountdownCount,
                     ReadCountdown);
        } else if (name == "command") {
            ReadKind(findings, fromUtc, node, "[[command]]", "command", rules.ChatCommands,
                     &rules.ChatCommandCount, ReadChatCommand);
        } else if (name == "filter") {
            ReadKind(findings, fromUtc, node, "[[filter]]", "filter", rules.Filters, &rules.FilterCount, ReadFilter);
        } else {
            Finding(findings, kOperatorRulesFile, LineOf(key))
                .Say("unknown table or key ")
                .QuoteUtf8(name.data(), name.size())
                .Say(" (the file holds [limits], [[schedule]], [[countdown]], [[command]] and [[filter]])")
                .Add();
        }
    }
    // Runs once all kinds are read. The early returns above need no sorting, since they leave a
    // single finding.
    SortByLine(findings);
}

OperatorRulesReading& OperatorRulesScratch() {
    // One reading shared by all callers; what it holds lasts until the next one is read into it.
    static OperatorRulesReading reading;
    return reading;
}

void ReadOperatorRulesFile(int64_t fromUtc, OperatorRulesReading* reading) {
    // One byte more than is read, to tell a file that does not fit.
    static uint8_t bytes[kOperatorRulesFileBytes + 1];
    // ReadOperatorRules clears these again, but it is not reached when the file is missing, cannot
    // be read or is too long.
    reading->Values = OperatorRules{};
    reading->Findings.Count = 0;
    reading->File = ReadSettingsFile(kOperatorRulesFile, bytes, sizeof bytes);
    // No file is no mistake: the rules stay empty and there are no findings, and File.Status tells
    // the caller why.
    if (reading->File.Status == FileStatus::Missing) return;
    if (reading->File.Status != FileStatus::Read) {
        SayFileNotRead(reading->Findings, kOperatorRulesFile, reading->File,
                   "the operator's rules are off, so tarvik-service does not start (exit status 2) and the "
                   "consoles run without them");
        return;
    }
    // `bytes` has room for one byte more than the limit, so a file of exactly
    // kOperatorRulesFileBytes passes, and any longer one shows up here instead of being cut off
    // and read in part.
    if (reading->File.Length > kOperatorRulesFileBytes) {
        Finding(reading->Findings, kOperatorRulesFile, 0)
            .Say("longer than ")
            .Number(static_cast<int>(kOperatorRulesFileBytes))
            .Say(" bytes, more than every rule there is room for takes: none of its rules is taken")
            .Add();
        return;
    }
    ReadOperatorRules(bytes, reading->File.Length, fromUtc, reading);
}

void LoadOperatorRules() {
    OperatorRulesReading& reading = OperatorRulesScratch();
    ReadOperatorRulesFile(GetUtcSeconds(), &reading);
    // The rules are copied over App's own. ArmOperatorRules keeps its rules by reference, so after
    // a reload the caller has to arm them again; nothing is armed here. The findings are not
    // copied and stay in OperatorRulesScratch for whoever reports them.
    App.OperatorRules = reading.Values;
    App.OperatorRulesFile = reading.File;
}
