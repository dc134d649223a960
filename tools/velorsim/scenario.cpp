#include "velorsim/scenario.h"

#include <cstdio>
#include <cstdlib>

namespace {

struct Token {
    std::string Text;
    bool Quoted = false;
};

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A quoted text from line[at] (just after its opening quote) to its closing
// quote, converted to wire bytes; `at` ends after the closing quote.
bool ReadQuoted(const std::string& line, size_t& at, std::string& wire, std::string& error) {
    std::string literal;
    auto flush = [&]() {
        std::string converted;
        if (!Utf8ToWire(literal, converted, error)) return false;
        wire += converted;
        literal.clear();
        return true;
    };
    while (at < line.size()) {
        char c = line[at++];
        if (c == '"') return flush();
        if (c != '\\') {
            literal.push_back(c);
            continue;
        }
        if (at >= line.size()) break;
        char e = line[at++];
        if (e == '"' || e == '\\') {
            literal.push_back(e);
        } else if (e == 'x' && at + 2 <= line.size() && HexDigit(line[at]) >= 0 && HexDigit(line[at + 1]) >= 0) {
            if (!flush()) return false;
            wire.push_back(static_cast<char>(HexDigit(line[at]) * 16 + HexDigit(line[at + 1])));
            at += 2;
        } else {
            error = "unknown escape \"\\" + std::string(1, e) + "\" (use \\\", \\\\ or \\xNN)";
            return false;
        }
    }
    error = "text has no closing quote";
    return false;
}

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
            if (at < line.size() && !IsSpace(line[at])) {
                error = "a space must follow the closing quote";
                return false;
            }
        } else {
            while (at < line.size() && !IsSpace(line[at])) token.Text.push_back(line[at++]);
        }
        tokens.push_back(std::move(token));
    }
}

bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Whole decimal number within [0, max].
bool ParseNumber(const std::string& text, unsigned long max, unsigned long& value) {
    if (!AllDigits(text) || text.size() > 9) return false;
    value = std::strtoul(text.c_str(), nullptr, 10);
    return value <= max;
}

// Seconds with at most three decimals, as milliseconds.
bool ParseSeconds(const std::string& text, uint64_t& ms) {
    size_t dot = text.find('.');
    std::string whole = text.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    if (!AllDigits(whole) || whole.size() > 9) return false;
    if (dot != std::string::npos && (!AllDigits(fraction) || fraction.size() > 3)) return false;
    while (fraction.size() < 3) fraction.push_back('0');
    ms = std::strtoull(whole.c_str(), nullptr, 10) * 1000u + std::strtoull(fraction.c_str(), nullptr, 10);
    return true;
}

std::string Seconds(uint64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(ms / 1000),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

bool ParseByte(const std::string& what, const std::string& text, std::optional<uint8_t>& out, std::string& error) {
    unsigned long value = 0;
    if (!ParseNumber(text, 255, value)) {
        error = what + " needs a number from 0 to 255, not \"" + text + "\"";
        return false;
    }
    out = static_cast<uint8_t>(value);
    return true;
}

bool ParseRace(const std::string& text, std::optional<uint8_t>& out, std::string& error) {
    if (text == "none") out = 0;
    else if (text == "race") out = 1;
    else if (text == "qual") out = 2;
    else if (!ParseByte("race", text, out, error)) {
        error = "race needs none, race, qual or a number from 0 to 255, not \"" + text + "\"";
        return false;
    }
    return true;
}

bool ParseTrack(const std::string& text, std::optional<std::string>& out, std::string& error) {
    bool plain = !text.empty() && text.size() <= 8;
    for (char c : text)
        if (c < '!' || c > '~') plain = false;
    if (!plain) {
        error = "track needs a code of 1 to 8 printable ASCII characters, not \"" + text + "\"";
        return false;
    }
    out = text;
    return true;
}

// The whole flag set: "none", a number (decimal or 0x hex), or names
// joined by commas.
bool ParseFlagSet(const std::string& text, uint16_t& flags, std::string& error) {
    if (text == "none") {
        flags = 0;
        return true;
    }
    unsigned long value = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        char* end = nullptr;
        value = std::strtoul(text.c_str() + 2, &end, 16);
        if (*end != '\0' || text.size() > 6) {
            error = "flags: \"" + text + "\" is no 16-bit number";
            return false;
        }
        flags = static_cast<uint16_t>(value);
        return true;
    }
    if (AllDigits(text)) {
        if (!ParseNumber(text, 0xFFFF, value)) {
            error = "flags: \"" + text + "\" is no 16-bit number";
            return false;
        }
        flags = static_cast<uint16_t>(value);
        return true;
    }
    flags = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int bit = FlagBit(name);
        if (bit < 0) {
            error = "unknown flag \"" + name + "\"";
            return false;
        }
        flags = static_cast<uint16_t>(flags | (1u << bit));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

bool ParseStateField(const std::string& key, const std::string& value, StateChange& change, std::string& error) {
    if (key == "players") return ParseByte(key, value, change.Players, error);
    if (key == "conns") return ParseByte(key, value, change.Conns, error);
    if (key == "finished") return ParseByte(key, value, change.Finished, error);
    if (key == "qual") return ParseByte(key, value, change.Qual, error);
    if (key == "laps") return ParseByte(key, value, change.Laps, error);
    if (key == "race") return ParseRace(value, change.RaceState, error);
    if (key == "track") return ParseTrack(value, change.Track, error);
    if (key == "flags") {
        uint16_t flags = 0;
        if (!ParseFlagSet(value, flags, error)) return false;
        change.Flags = flags;
        return true;
    }
    error = "unknown state field \"" + key + "\"";
    return false;
}

class LineParser {
public:
    LineParser(std::vector<Token> tokens, std::string& error) : Tokens(std::move(tokens)), Error(error) {}

    bool Parse(ScenarioEvent& event) {
        const std::string& name = Tokens[1].Text;
        Next = 2;
        if (Tokens[1].Quoted) return Fail("an event name must come after the time");
        if (name == "state") return ParseState(event);
        if (name == "players" || name == "conns" || name == "finished" || name == "qual" || name == "laps" ||
            name == "race" || name == "track") {
            std::string value;
            if (!Word(name + " needs a value", value)) return false;
            event.Kind = EventKind::State;
            return ParseStateField(name, value, event.Change, Error) && End();
        }
        if (name == "flags") return ParseFlags(event);
        if (name == "sta") {
            event.Kind = EventKind::Report;
            return End();
        }
        if (name == "mso") {
            event.Kind = EventKind::Chat;
            return Text("mso", 127, event.Text) && End();
        }
        if (name == "mss") {
            event.Kind = EventKind::NamedChat;
            return Text("mss first name", 24, event.NameA) && Text("mss second name", 24, event.NameB) &&
                   Text("mss text", 63, event.Text) && End();
        }
        if (name == "vote") {
            std::string value;
            std::optional<uint8_t> conn;
            if (!Word("vote needs a connection number", value) || !ParseByte("vote", value, conn, Error)) return false;
            event.Kind = EventKind::Vote;
            event.Number = *conn;
            return End();
        }
        if (name == "start") {
            event.Kind = EventKind::RaceStart;
            return End();
        }
        if (name == "result") {
            event.Kind = EventKind::Result;
            return End();
        }
        if (name == "mps") {
            std::string role;
            if (!Word("mps needs host or guest", role)) return false;
            if (role != "host" && role != "guest") return Fail("mps needs host or guest, not \"" + role + "\"");
            event.Kind = EventKind::MultiStart;
            event.Number = role == "host" ? 1 : 0;
            return Text("mps name", 32, event.Text) && End();
        }
        if (name == "mpe") {
            event.Kind = EventKind::MultiEnd;
            event.Size = 8;
            if (Next < Tokens.size()) {
                unsigned long size = 0;
                if (Tokens[Next].Quoted || !ParseNumber(Tokens[Next].Text, kMaxScenarioDatagram, size) || size < 4)
                    return Fail("mpe length must be from 4 to " + std::to_string(kMaxScenarioDatagram) + " bytes");
                event.Size = size;
                ++Next;
            }
            return End();
        }
        if (name == "rtp") {
            event.Kind = EventKind::Rtp;
            return End();
        }
        if (name == "raw") return ParseRaw(event);
        return Fail("unknown event \"" + name + "\"");
    }

private:
    bool Fail(const std::string& message) {
        Error = message;
        return false;
    }

    bool End() {
        if (Next < Tokens.size()) return Fail("unexpected \"" + Tokens[Next].Text + "\" after the event");
        return true;
    }

    bool Word(const std::string& missing, std::string& word) {
        if (Next >= Tokens.size() || Tokens[Next].Quoted) return Fail(missing);
        word = Tokens[Next++].Text;
        return true;
    }

    bool Text(const std::string& what, size_t maxBytes, std::string& text) {
        if (Next >= Tokens.size() || !Tokens[Next].Quoted) return Fail(what + " needs a text in double quotes");
        text = Tokens[Next++].Text;
        if (text.size() > maxBytes)
            return Fail(what + " is " + std::to_string(text.size()) + " bytes; at most " + std::to_string(maxBytes) +
                        " fit");
        return true;
    }

    bool ParseState(ScenarioEvent& event) {
        event.Kind = EventKind::State;
        if (Next >= Tokens.size()) return Fail("state needs at least one field=value");
        for (; Next < Tokens.size(); ++Next) {
            const Token& token = Tokens[Next];
            size_t equals = token.Text.find('=');
            if (token.Quoted || equals == std::string::npos) return Fail("state needs field=value, not \"" + token.Text + "\"");
            if (!ParseStateField(token.Text.substr(0, equals), token.Text.substr(equals + 1), event.Change, Error))
                return false;
        }
        return true;
    }

    bool ParseFlags(ScenarioEvent& event) {
        event.Kind = EventKind::State;
        if (Next >= Tokens.size()) return Fail("flags needs a set (game,multi / none / 0x201) or +name -name changes");
        const std::string& first = Tokens[Next].Text;
        if (first[0] != '+' && first[0] != '-') {
            uint16_t flags = 0;
            if (Tokens[Next].Quoted || !ParseFlagSet(first, flags, Error)) return false;
            event.Change.Flags = flags;
            ++Next;
            return End();
        }
        for (; Next < Tokens.size(); ++Next) {
            const std::string& change = Tokens[Next].Text;
            int bit = FlagBit(change.substr(1));
            if (Tokens[Next].Quoted || (change[0] != '+' && change[0] != '-'))
                return Fail("flags changes are +name or -name, not \"" + change + "\"");
            if (bit < 0) return Fail("unknown flag \"" + change.substr(1) + "\"");
            uint16_t mask = static_cast<uint16_t>(1u << bit);
            if (change[0] == '+') {
                event.Change.SetFlags = static_cast<uint16_t>(event.Change.SetFlags | mask);
                event.Change.ClearFlags = static_cast<uint16_t>(event.Change.ClearFlags & ~mask);
            } else {
                event.Change.ClearFlags = static_cast<uint16_t>(event.Change.ClearFlags | mask);
                event.Change.SetFlags = static_cast<uint16_t>(event.Change.SetFlags & ~mask);
            }
        }
        return true;
    }

    bool ParseRaw(ScenarioEvent& event) {
        event.Kind = EventKind::Raw;
        std::string hex;
        for (; Next < Tokens.size(); ++Next) {
            if (Tokens[Next].Quoted) return Fail("raw takes hexadecimal bytes, not a quoted text");
            hex += Tokens[Next].Text;
        }
        if (hex.size() % 2 != 0) return Fail("raw needs whole bytes: an even number of hexadecimal digits");
        for (size_t i = 0; i < hex.size(); i += 2) {
            int high = HexDigit(hex[i]);
            int low = HexDigit(hex[i + 1]);
            if (high < 0 || low < 0) return Fail("raw: \"" + hex.substr(i, 2) + "\" is no hexadecimal byte");
            event.Bytes.push_back(static_cast<uint8_t>(high * 16 + low));
        }
        if (event.Bytes.size() > kMaxScenarioDatagram)
            return Fail("raw datagram longer than " + std::to_string(kMaxScenarioDatagram) + " bytes");
        return true;
    }

    std::vector<Token> Tokens;
    std::string& Error;
    size_t Next = 2;
};

}  // namespace

bool ParseScenario(const std::string& text, std::vector<ScenarioEvent>& events, std::string& error) {
    events.clear();
    uint64_t previous = 0;
    int lineNumber = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;

        auto fail = [&](const std::string& message) {
            error = "line " + std::to_string(lineNumber) + ": " + message;
            return false;
        };
        std::vector<Token> tokens;
        std::string problem;
        if (!Tokenize(line, tokens, problem)) return fail(problem);
        if (tokens[0].Quoted) return fail("a line starts with its time in seconds");
        std::string timeText = tokens[0].Text;
        bool relative = timeText[0] == '+';
        uint64_t ms = 0;
        if (!ParseSeconds(relative ? timeText.substr(1) : timeText, ms))
            return fail("bad time \"" + timeText + "\" (seconds such as 12, 1.5 or +0.25)");
        if (relative) ms += previous;
        if (ms > uint64_t{kMaxScenarioSeconds} * 1000u)
            return fail("time " + Seconds(ms) + " is past the last allowed " + std::to_string(kMaxScenarioSeconds) + " s");
        if (ms < previous)
            return fail("time " + Seconds(ms) + " is before the previous event at " + Seconds(previous));
        if (tokens.size() < 2) return fail("an event must follow the time");

        ScenarioEvent event;
        event.AtMs = static_cast<uint32_t>(ms);
        event.Line = lineNumber;
        LineParser parser(std::move(tokens), problem);
        if (!parser.Parse(event)) return fail(problem);
        previous = ms;
        events.push_back(std::move(event));
    }
    return true;
}
