/*
 * Turns scenario text into a list of timed events, refusing the whole scenario at the first bad
 * line. A line is split into tokens, the first is read as its time, and LineParser looks the
 * second up in a table to pick the method that reads the rest. State fields have a table of their
 * own, used by both the "state" event and the single-field events. The time of the last accepted
 * event is carried from line to line, so times never go back. Failures travel up as false plus a
 * reason, which gains the line number and then the path.
 */
#include "velorsim/scenario.h"

#include <cstdio>

#include "velorsim/input.h"

namespace {

struct Token {
    std::string Text;  // a quoted text is already Windows-1252
    // Kept because the parsers treat a bare word and a quoted text of the same characters
    // differently.
    bool Quoted = false;
};

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

// Returns false in every case, so a caller can set the reason and fail in one return statement.
bool Refuse(std::string& error, const std::string& reason) {
    error = reason;
    return false;
}

// A quoted text from line[at] (just after its opening quote) to its closing
// quote, converted to wire bytes; `at` ends after the closing quote.
bool ReadQuoted(const std::string& line, size_t& at, std::string& wire, std::string& error) {
    // UTF-8 read so far but not yet converted; bytes from \xNN go straight to `wire` instead.
    std::string literal;
    auto flush = [&]() {
        std::string converted;
        if (!Utf8ToWire(literal, converted, error)) return false;
        wire += converted;
        literal.clear();
        return true;
    };
    while (at < line.size()) {
        const char c = line[at++];
        if (c == '"') return flush();
        if (c != '\\') {
            literal.push_back(c);
            continue;
        }
        // A backslash that ends the line leaves nothing to escape, so it is reported as a missing
        // closing quote.
        if (at >= line.size()) break;
        const char e = line[at++];
        if (e == '"' || e == '\\') {
            literal.push_back(e);
        } else if (e == 'x' && at + 2 <= line.size() && HexDigit(line[at]) >= 0 && HexDigit(line[at + 1]) >= 0) {
            // Convert the pending text first, or the raw byte would land ahead of it. For a\xE9b,
            // "a" is converted, byte 0xE9 is appended, and "b" is converted at the closing quote.
            if (!flush()) return false;
            wire.push_back(static_cast<char>(HexDigit(line[at]) * 16 + HexDigit(line[at + 1])));
            at += 2;
        } else {
            return Refuse(error, "unknown escape \"\\" + Inert(std::string(1, e)) + "\" (use \\\", \\\\ or \\xNN)");
        }
    }
    return Refuse(error, "text has no closing quote");
}

// Splits a line at spaces and tabs. A quote opens a text only at the start of a token; inside a
// bare word it is an ordinary character. A bare token has at least one character, while a quoted
// one may be empty and still counts as a token.
bool Tokenize(const std::string& line, std::vector<Token>& tokens, std::string& error) {
    size_t at = 0;
    while (true) {
        while (at < line.size() && IsSpace(line[at])) ++at;
        if (at >= line.size()) return true;
        Token token;
        if (line[at] == '"') {
            ++at;
            token.Quoted = true;
            if (!ReadQuoted(line, at, token.Text, error)) return false;
            // Without this, "a"b would pass as two tokens.
            if (at < line.size() && !IsSpace(line[at])) return Refuse(error, "a space must follow the closing quote");
        } else {
            while (at < line.size() && !IsSpace(line[at])) token.Text.push_back(line[at++]);
        }
        tokens.push_back(std::move(token));
    }
}

// Seconds with at most three decimals, as milliseconds.
bool ParseSeconds(std::string_view text, uint64_t& ms) {
    const size_t dot = text.find('.');
    uint32_t whole = 0;
    uint32_t fraction = 0;
    // With no dot, substr(0, npos) takes the whole text.
    if (!ParseWholeNumber(text.substr(0, dot), 999999999, whole)) return false;
    if (dot != std::string_view::npos) {
        const std::string_view digits = text.substr(dot + 1);
        if (digits.size() > 3 || !ParseWholeNumber(digits, 999, fraction)) return false;
        // Pads to three decimals: "1.5" reads 5, which becomes 50, then 500, so the result is 1500
        // ms. "0.125" needs no padding.
        for (size_t n = digits.size(); n < 3; ++n) fraction *= 10;
    }
    ms = uint64_t{whole} * 1000u + fraction;
    return true;
}

// The remainder is padded to three digits, so 12050 ms reads "12.050" and not "12.50".
std::string Seconds(uint64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(ms / 1000),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

// `out` is set only on success, so a refused value leaves the field as it was.
bool ParseByte(const char* what, const std::string& text, std::optional<uint8_t>& out, std::string& error) {
    uint32_t value = 0;
    if (!ParseWholeNumber(text, 255, value))
        return Refuse(error, std::string(what) + " needs a number from 0 to 255, not " + Quoted(text));
    out = static_cast<uint8_t>(value);
    return true;
}

// A name gives its index in the table, so "qual" is 2. Other text is tried as a number, and
// ParseByte's reason is then replaced by one that lists the names too.
bool ParseRace(const std::string& text, StateChange& change, std::string& error) {
    static constexpr const char* kRaceNames[] = {"none", "race", "qual"};
    for (uint8_t state = 0; state < 3; ++state) {
        if (text == kRaceNames[state]) {
            change.RaceState = state;
            return true;
        }
    }
    if (ParseByte("race", text, change.RaceState, error)) return true;
    return Refuse(error, "race needs none, race, qual or a number from 0 to 255, not " + Quoted(text));
}

bool ParseTrack(const std::string& text, StateChange& change, std::string& error) {
    bool plain = !text.empty() && text.size() <= 8;
    // The range '!' to '~' leaves out the space and control characters. Bytes above 0x7F fail
    // whether char is signed or not: they are either negative or greater than '~'.
    for (char c : text)
        if (c < '!' || c > '~') plain = false;
    if (!plain) return Refuse(error, "track needs a code of 1 to 8 printable ASCII characters, not " + Quoted(text));
    change.Track = text;
    return true;
}

// "0x" and one to four hexadecimal digits.
bool ParseHexFlags(const std::string& text, uint16_t& flags) {
    // The length limit leaves at most four digits, so the value below cannot overflow 16 bits:
    // 0x201 goes 2, 32, 513.
    if (text.size() < 3 || text.size() > 6 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
    uint16_t value = 0;
    for (size_t i = 2; i < text.size(); ++i) {
        const int digit = HexDigit(text[i]);
        if (digit < 0) return false;
        value = static_cast<uint16_t>(value * 16 + digit);
    }
    flags = value;
    return true;
}

// Flag names joined by commas.
bool ParseFlagNames(const std::string& text, uint16_t& flags, std::string& error) {
    // Starts from an empty set and adds a bit for each name. A refusal midway leaves the bits
    // gathered so far in `flags`, so callers parse into a local and copy it on success.
    flags = 0;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const int bit = FlagBit(name);
        if (bit < 0) return Refuse(error, "unknown flag " + Quoted(name));
        flags = static_cast<uint16_t>(flags | (1u << bit));
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// The whole flag set: "none", a number (decimal or 0x hex), or names
// joined by commas.
bool ParseFlagSet(const std::string& text, uint16_t& flags, std::string& error) {
    uint32_t number = 0;
    // The 0x prefix is tested before the decimal case, because it starts with a digit as well.
    if (text == "none") {
        flags = 0;
    } else if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) {
        if (!ParseHexFlags(text, flags)) return Refuse(error, "flags: " + Quoted(text) + " is no 16-bit number");
    } else if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        if (!ParseWholeNumber(text, 0xFFFF, number))
            return Refuse(error, "flags: " + Quoted(text) + " is no 16-bit number");
        flags = static_cast<uint16_t>(number);
    } else {
        return ParseFlagNames(text, flags, error);
    }
    return true;
}

bool ParseFlagsField(const std::string& text, StateChange& change, std::string& error) {
    uint16_t flags = 0;
    if (!ParseFlagSet(text, flags, error)) return false;
    change.Flags = flags;
    return true;
}

// The fields of a state change: a plain byte, or one with a parser of its own.
struct StateField {
    const char* Name;
    // A table row sets either Byte or Parse and leaves the other null; ParseStateField relies on
    // that when it calls Parse without a check.
    std::optional<uint8_t> StateChange::*Byte;
    bool (*Parse)(const std::string& text, StateChange& change, std::string& error);
};
const StateField kStateFields[] = {
    {"players", &StateChange::Players, nullptr}, {"conns", &StateChange::Conns, nullptr},
    {"finished", &StateChange::Finished, nullptr}, {"qual", &StateChange::Qual, nullptr},
    {"laps", &StateChange::Laps, nullptr},        {"race", nullptr, ParseRace},
    {"track", nullptr, ParseTrack},               {"flags", nullptr, ParseFlagsField},
};

// A field given twice is overwritten, so laps=3 laps=5 ends as 5.
bool ParseStateField(const std::string& key, const std::string& value, StateChange& change, std::string& error) {
    for (const StateField& field : kStateFields) {
        if (key != field.Name) continue;
        if (field.Byte != nullptr) return ParseByte(field.Name, value, change.*field.Byte, error);
        return field.Parse(value, change, error);
    }
    return Refuse(error, "unknown state field " + Quoted(key));
}

// The event of one line, from the tokens after its time.
class LineParser {
public:
    // Needs at least one token, the event name; the time must already be removed.
    explicit LineParser(std::vector<Token> tokens) : Tokens(std::move(tokens)) {}

    bool Parse(ScenarioEvent& event, std::string& error);

private:
    using EventParser = bool (LineParser::*)(const char* name, ScenarioEvent& event);
    // Links an event word to the kind it produces and the method that reads its arguments. The
    // method also gets the word, so one method can serve several events.
    struct EventSpec {
        const char* Name;
        ScenarioEventKind Kind;
        EventParser Parse;
    };
    static const EventSpec kEvents[];

    bool ParseEvent(ScenarioEvent& event);
    bool Fail(const std::string& reason) { return Refuse(Error, reason); }
    bool End();
    bool Word(const std::string& missing, std::string& word);
    bool Text(const std::string& what, size_t maxBytes, std::string& text);

    bool Nothing(const char*, ScenarioEvent&) { return End(); }
    bool StateWord(const char* name, ScenarioEvent& event);
    bool State(const char* name, ScenarioEvent& event);
    bool Flags(const char* name, ScenarioEvent& event);
    bool FlagChange(const Token& token, StateChange& change);
    bool Chat(const char* name, ScenarioEvent& event);
    bool NamedChat(const char* name, ScenarioEvent& event);
    bool Vote(const char* name, ScenarioEvent& event);
    bool MultiStart(const char* name, ScenarioEvent& event);
    bool MultiEnd(const char* name, ScenarioEvent& event);
    bool Raw(const char* name, ScenarioEvent& event);

    std::vector<Token> Tokens;
    // The reason set by whichever method failed; Parse copies it out.
    std::string Error;
    // Index of the first token not yet used up; it starts past the event name.
    size_t Next = 1;
};

// Words handled by StateWord must also be names in kStateFields, since the word itself is looked
// up there as the field.
const LineParser::EventSpec LineParser::kEvents[] = {
    {"state", ScenarioEventKind::State, &LineParser::State},
    {"players", ScenarioEventKind::State, &LineParser::StateWord},
    {"conns", ScenarioEventKind::State, &LineParser::StateWord},
    {"finished", ScenarioEventKind::State, &LineParser::StateWord},
    {"qual", ScenarioEventKind::State, &LineParser::StateWord},
    {"laps", ScenarioEventKind::State, &LineParser::StateWord},
    {"race", ScenarioEventKind::State, &LineParser::StateWord},
    {"track", ScenarioEventKind::State, &LineParser::StateWord},
    {"flags", ScenarioEventKind::State, &LineParser::Flags},
    {"sta", ScenarioEventKind::Report, &LineParser::Nothing},
    {"mso", ScenarioEventKind::Chat, &LineParser::Chat},
    {"mss", ScenarioEventKind::NamedChat, &LineParser::NamedChat},
    {"vote", ScenarioEventKind::Vote, &LineParser::Vote},
    {"start", ScenarioEventKind::RaceStart, &LineParser::Nothing},
    {"result", ScenarioEventKind::Result, &LineParser::Nothing},
    {"mps", ScenarioEventKind::MultiStart, &LineParser::MultiStart},
    {"mpe", ScenarioEventKind::MultiEnd, &LineParser::MultiEnd},
    {"rtp", ScenarioEventKind::Rtp, &LineParser::Nothing},
    {"raw", ScenarioEventKind::Raw, &LineParser::Raw},
};

bool LineParser::Parse(ScenarioEvent& event, std::string& error) {
    const bool parsed = ParseEvent(event);
    error = Error;
    return parsed;
}

bool LineParser::ParseEvent(ScenarioEvent& event) {
    const Token& name = Tokens[0];
    if (name.Quoted) return Fail("an event name must come after the time, not a quoted text");
    for (const EventSpec& spec : kEvents) {
        if (name.Text != spec.Name) continue;
        event.Kind = spec.Kind;
        return (this->*spec.Parse)(spec.Name, event);
    }
    return Fail("unknown event " + Quoted(name.Text));
}

// Refuses leftover tokens, so an extra argument is an error instead of being silently ignored.
bool LineParser::End() {
    if (Next < Tokens.size()) return Fail("unexpected " + Quoted(Tokens[Next].Text) + " after the event");
    return true;
}

// Takes the next bare word. `missing` is the complete reason, given both when the line has ended
// and when the next token is quoted.
bool LineParser::Word(const std::string& missing, std::string& word) {
    if (Next >= Tokens.size() || Tokens[Next].Quoted) return Fail(missing);
    word = Tokens[Next++].Text;
    return true;
}

// Takes the next quoted text. The limit counts converted bytes, so "é" is one byte here although
// it takes two in UTF-8.
bool LineParser::Text(const std::string& what, size_t maxBytes, std::string& text) {
    if (Next >= Tokens.size() || !Tokens[Next].Quoted) return Fail(what + " needs a text in double quotes");
    text = Tokens[Next++].Text;
    if (text.size() > maxBytes)
        return Fail(what + " is " + std::to_string(text.size()) + " bytes; at most " + std::to_string(maxBytes) +
                    " fit");
    return true;
}

// A short form of the state event: "laps 5" makes the same change as "state laps=5".
bool LineParser::StateWord(const char* name, ScenarioEvent& event) {
    std::string value;
    return Word(std::string(name) + " needs a value", value) && ParseStateField(name, value, event.Change, Error) &&
           End();
}

// Reads fields until the tokens run out, so it has no need of End. The split is at the first '=',
// and a later one belongs to the value.
bool LineParser::State(const char*, ScenarioEvent& event) {
    if (Next >= Tokens.size()) return Fail("state needs at least one field=value");
    for (; Next < Tokens.size(); ++Next) {
        const Token& token = Tokens[Next];
        const size_t equals = token.Text.find('=');
        if (token.Quoted || equals == std::string::npos)
            return Fail("state needs field=value, not " + Quoted(token.Text));
        if (!ParseStateField(token.Text.substr(0, equals), token.Text.substr(equals + 1), event.Change, Error))
            return false;
    }
    return true;
}

bool LineParser::Flags(const char*, ScenarioEvent& event) {
    if (Next >= Tokens.size()) return Fail("flags needs a set (game,multi / none / 0x201) or +name -name changes");
    const Token& first = Tokens[Next];
    if (first.Quoted) return Fail("flags takes names or a number, not a quoted text");
    // The sign of the first token chooses the form. Without one, a single token is the whole set
    // and nothing may follow; with one, all the tokens must be signed changes.
    if (first.Text[0] != '+' && first.Text[0] != '-') {
        uint16_t flags = 0;
        if (!ParseFlagSet(first.Text, flags, Error)) return false;
        event.Change.Flags = flags;
        ++Next;
        return End();
    }
    for (; Next < Tokens.size(); ++Next)
        if (!FlagChange(Tokens[Next], event.Change)) return false;
    return true;
}

// "+name" sets a flag, "-name" clears it; the last word on a flag wins.
bool LineParser::FlagChange(const Token& token, StateChange& change) {
    const std::string& text = token.Text;
    if (token.Quoted || text.empty() || (text[0] != '+' && text[0] != '-'))
        return Fail("flags changes are +name or -name, not " + Quoted(text));
    const int bit = FlagBit(text.substr(1));
    if (bit < 0) return Fail("unknown flag " + Quoted(text.substr(1)));
    const uint16_t mask = static_cast<uint16_t>(1u << bit);
    // Setting the bit in one mask and clearing it in the other keeps a flag out of both at once.
    // For bit 3 the mask is 0x0008: "+" puts it in SetFlags, and a later "-" for the same flag
    // moves it to ClearFlags.
    uint16_t& on = text[0] == '+' ? change.SetFlags : change.ClearFlags;
    uint16_t& off = text[0] == '+' ? change.ClearFlags : change.SetFlags;
    on = static_cast<uint16_t>(on | mask);
    off = static_cast<uint16_t>(off & ~mask);
    return true;
}

bool LineParser::Chat(const char* name, ScenarioEvent& event) {
    return Text(name, 127, event.Text) && End();
}

// The three texts are read in this order, and the && chain stops at the first failure, so its
// reason is the one reported.
bool LineParser::NamedChat(const char*, ScenarioEvent& event) {
    return Text("mss first name", 24, event.NameA) && Text("mss second name", 24, event.NameB) &&
           Text("mss text", 63, event.Text) && End();
}

bool LineParser::Vote(const char*, ScenarioEvent& event) {
    std::string value;
    std::optional<uint8_t> conn;
    if (!Word("vote needs a connection number", value) || !ParseByte("vote", value, conn, Error)) return false;
    // ParseByte succeeded, so `conn` holds a value.
    event.Number = *conn;
    return End();
}

bool LineParser::MultiStart(const char*, ScenarioEvent& event) {
    std::string role;
    if (!Word("mps needs host or guest", role)) return false;
    if (role != "host" && role != "guest") return Fail("mps needs host or guest, not " + Quoted(role));
    event.Number = role == "host" ? 1 : 0;
    return Text("mps name", 32, event.Text) && End();
}

bool LineParser::MultiEnd(const char*, ScenarioEvent& event) {
    // The length used when the line gives none.
    event.Size = 8;
    if (Next >= Tokens.size()) return true;
    uint32_t size = 0;
    if (Tokens[Next].Quoted || !ParseWholeNumber(Tokens[Next].Text, kMaxScenarioDatagram, size) || size < 4)
        return Fail("mpe length must be from 4 to " + std::to_string(kMaxScenarioDatagram) + " bytes");
    event.Size = size;
    ++Next;
    return End();
}

// The words are joined before decoding, so digits may be grouped freely: "0A 1B" and "0A1B" give
// the same two bytes, and just the total has to be even.
bool LineParser::Raw(const char*, ScenarioEvent& event) {
    std::string hex;
    for (; Next < Tokens.size(); ++Next) {
        if (Tokens[Next].Quoted) return Fail("raw takes hexadecimal bytes, not a quoted text");
        hex += Tokens[Next].Text;
    }
    if (hex.size() % 2 != 0) return Fail("raw needs whole bytes: an even number of hexadecimal digits");
    // Checked before decoding, so an overlong line adds nothing to Bytes.
    if (hex.size() / 2 > kMaxScenarioDatagram)
        return Fail("raw datagram longer than " + std::to_string(kMaxScenarioDatagram) + " bytes");
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return Fail("raw: " + Quoted(hex.substr(i, 2)) + " is no hexadecimal byte");
        // "1F" gives 1 * 16 + 15 = 31.
        event.Bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

// The time that opens a line: absolute, or "+seconds" after `previous`.
bool ParseTime(const Token& token, uint64_t previous, uint64_t& ms, std::string& error) {
    const std::string& text = token.Text;
    if (token.Quoted) return Refuse(error, "a line starts with its time in seconds");
    // An unquoted token is not empty, so there is a first character to look at.
    const bool relative = text[0] == '+';
    if (!ParseSeconds(std::string_view(text).substr(relative ? 1 : 0), ms))
        return Refuse(error, "bad time " + Quoted(text) + " (seconds such as 12, 1.5 or +0.25)");
    // "+0.25" after an event at 1500 ms gives 1750 ms. `previous` has passed the limit below, so
    // the 64-bit sum cannot overflow.
    if (relative) ms += previous;
    // The limit also makes the time fit the 32-bit AtMs: 1000000 s is 1000000000 ms, under
    // 4294967295.
    if (ms > uint64_t{kMaxScenarioSeconds} * 1000u)
        return Refuse(error, "time " + Seconds(ms) + " is past the last allowed " +
                                 std::to_string(kMaxScenarioSeconds) + " s");
    // Equal times pass, and such events keep their order in the file. The list therefore comes out
    // sorted by time, which the replay depends on, as it stops at the first event that is not yet
    // due.
    if (ms < previous)
        return Refuse(error, "time " + Seconds(ms) + " is before the previous event at " + Seconds(previous));
    return true;
}

// One line: nothing for a blank line or a comment, else one event after
// `previous`, which it moves on.
bool ParseLine(std::string line, int number, uint64_t& previous, std::vector<ScenarioEvent>& events,
               std::string& error) {
    // Lines are cut at '\n', so a file with CRLF endings leaves a '\r' that would otherwise stick
    // to the last word.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    // '#' starts a comment only as the first character after blanks; further on it is part of a
    // token. Past this point the line has a non-blank character, so Tokenize yields at least one
    // token and tokens[0] exists.
    if (first == std::string::npos || line[first] == '#') return true;
    std::vector<Token> tokens;
    uint64_t ms = 0;
    if (!Tokenize(line, tokens, error) || !ParseTime(tokens[0], previous, ms, error)) return false;
    if (tokens.size() < 2) return Refuse(error, "an event must follow the time");
    ScenarioEvent event;
    event.AtMs = static_cast<uint32_t>(ms);
    event.Line = number;
    // Drops the time, as LineParser expects the event name at index 0.
    tokens.erase(tokens.begin());
    if (!LineParser(std::move(tokens)).Parse(event, error)) return false;
    // Moved on after the event has parsed, so the next line's time is measured from an accepted
    // event.
    previous = ms;
    events.push_back(std::move(event));
    return true;
}

}  // namespace

// Any earlier content of `events` is dropped. On failure the list still holds the events of the
// lines before the bad one, so callers must go by the return value. Blank and comment lines count
// towards the line number.
bool ParseScenario(const std::string& text, std::vector<ScenarioEvent>& events, std::string& error) {
    events.clear();
    uint64_t previous = 0;
    int number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string problem;
        if (!ParseLine(text.substr(start, end - start), ++number, previous, events, problem)) {
            error = "line " + std::to_string(number) + ": " + problem;
            return false;
        }
        // Without a final newline `end` is the text's size, so this steps past it and the loop
        // ends. A text that does end in a newline gets no extra empty line.
        start = end + 1;
    }
    return true;
}

bool LoadScenario(const std::string& path, std::vector<ScenarioEvent>& events, std::string& error) {
    std::string text;
    // A read failure passes on its reason unchanged; the path is put in front of parse errors
    // below.
    if (!ReadWholeFile(path, "scenario", kMaxScenarioFile, text, error)) return false;
    if (ParseScenario(text, events, error)) return true;
    error = Inert(path) + ": " + error;
    return false;
}
