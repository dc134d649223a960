#include "support/text_checks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "wire/cp1252.h"

namespace {

// One UTF-8 character at text[at]: its code point, or -1 when malformed
// (overlong forms, surrogates and points past U+10FFFF included).
int32_t Utf8At(std::string_view text, size_t at, size_t* length) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    *length = 1;
    const uint8_t lead = byte(at);
    if (lead < 0x80) return lead;
    size_t count = 0;
    int32_t point = 0;
    int32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        count = 2, point = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 3, point = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 4, point = lead & 0x07, least = 0x10000;
    } else {
        return -1;
    }
    if (text.size() - at < count) return -1;
    for (size_t i = 1; i < count; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return -1;
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return -1;
    *length = count;
    return point;
}

// Eight bytes at once, for the runs of plain ASCII that most texts are:
// the fuzzers read every webhook body and journal line through these.
constexpr uint64_t kEveryByte = 0x0101010101010101u;
constexpr uint64_t kHighBits = 0x8080808080808080u;

uint64_t EightBytes(const char* at) {
    uint64_t bytes = 0;
    std::memcpy(&bytes, at, sizeof bytes);
    return bytes;
}

bool HasByte(uint64_t bytes, uint8_t value) {
    const uint64_t zeroed = bytes ^ (kEveryByte * value);
    return ((zeroed - kEveryByte) & ~zeroed & kHighBits) != 0;
}

// Every byte printable ASCII, 0x20 to 0x7E.
bool AllPrintable(uint64_t bytes) {
    return (bytes & kHighBits) == 0 && ((bytes - kEveryByte * 0x20) & ~bytes & kHighBits) == 0 && !HasByte(bytes, 0x7F);
}

// The same, none of them a quote or a backslash: a JSON string's bytes
// that stand for themselves.
bool PlainInString(uint64_t bytes) {
    return AllPrintable(bytes) && !HasByte(bytes, '"') && !HasByte(bytes, '\\');
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // the module writes upper case only
}

// Whether each character of `bytes`, taken as the module takes it, needed
// the escape it was given.
bool EscapesNeeded(std::string_view bytes, TextEncoding from) {
    for (size_t at = 0; at < bytes.size();) {
        size_t length = 1;
        int32_t point = -1;
        if (from == TextEncoding::Utf8) {
            point = Utf8At(bytes, at, &length);
        } else {
            point = Cp1252ToUnicode(static_cast<uint8_t>(bytes[at]));
        }
        if (point >= 0 && !IsHiddenOrControl(static_cast<uint32_t>(point))) return false;
        at += length;
    }
    return true;
}

class JsonReader {
public:
    JsonReader(std::string_view text, char* room, size_t roomSize, JsonStringVisit visit, void* context)
        : Text(text), Room(room), RoomSize(roomSize), Visit(visit), Context(context) {}

    bool Document() {
        SkipBlanks();
        if (At >= Text.size() || Text[At] != '{') return false;
        if (!Value("", 0)) return false;
        SkipBlanks();
        return At == Text.size();
    }

private:
    static constexpr int kDeepest = 32;

    void SkipBlanks() {
        while (At < Text.size() && (Text[At] == ' ' || Text[At] == '\t' || Text[At] == '\n' || Text[At] == '\r')) ++At;
    }

    bool Take(char c) {
        SkipBlanks();
        if (At >= Text.size() || Text[At] != c) return false;
        ++At;
        return true;
    }

    bool Literal(std::string_view word) {
        if (Text.substr(At, word.size()) != word) return false;
        At += word.size();
        return true;
    }

    bool Digits() {
        const size_t start = At;
        while (At < Text.size() && Text[At] >= '0' && Text[At] <= '9') ++At;
        return At > start;
    }

    bool Number() {
        if (Text[At] == '-') ++At;
        if (At < Text.size() && Text[At] == '0') {
            ++At;
        } else if (At >= Text.size() || Text[At] < '1' || Text[At] > '9' || !Digits()) {
            return false;
        }
        if (At < Text.size() && Text[At] == '.' && (++At, !Digits())) return false;
        if (At < Text.size() && (Text[At] == 'e' || Text[At] == 'E')) {
            ++At;
            if (At < Text.size() && (Text[At] == '+' || Text[At] == '-')) ++At;
            if (!Digits()) return false;
        }
        return true;
    }

    bool Hex4(uint32_t* value) {
        if (Text.size() - At < 4) return false;
        *value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = Text[At++];
            int digit = HexValue(c);
            if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            if (digit < 0) return false;
            *value = *value * 16 + static_cast<uint32_t>(digit);
        }
        return true;
    }

    // Appends to the string being decoded at Room + Used, which is
    // `*length` long; false when the room is too small.
    bool Put(size_t* length, const char* bytes, size_t count) {
        if (RoomSize - Used - *length < count) return false;
        std::memcpy(Room + Used + *length, bytes, count);
        *length += count;
        return true;
    }

    bool PutUtf8(size_t* length, uint32_t point) {
        char bytes[4];
        size_t count = 0;
        if (point < 0x80) {
            bytes[count++] = static_cast<char>(point);
        } else if (point < 0x800) {
            bytes[count++] = static_cast<char>(0xC0 | (point >> 6));
            bytes[count++] = static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            bytes[count++] = static_cast<char>(0xE0 | (point >> 12));
            bytes[count++] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            bytes[count++] = static_cast<char>(0x80 | (point & 0x3F));
        } else {
            bytes[count++] = static_cast<char>(0xF0 | (point >> 18));
            bytes[count++] = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            bytes[count++] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            bytes[count++] = static_cast<char>(0x80 | (point & 0x3F));
        }
        return Put(length, bytes, count);
    }

    // A string decoded at Room + Used, `*length` long.
    bool String(size_t* length) {
        *length = 0;
        if (!Take('"')) return false;
        // Where the characters taken as they are begin: appended a run at
        // a time, as a character at a time costs the fuzzers more than the
        // rest of their checks.
        size_t plain = At;
        while (At < Text.size()) {
            const uint8_t c = static_cast<uint8_t>(Text[At]);
            if (c == '"') {
                if (!Put(length, Text.data() + plain, At - plain)) return false;
                ++At;
                return true;
            }
            if (c < 0x20) return false;
            // A run of plain ASCII passes without a lookup a character:
            // the fuzzers read every body and journal line this way.
            size_t run = At;
            while (Text.size() - run >= 8 && PlainInString(EightBytes(Text.data() + run))) run += 8;
            while (run < Text.size() && Text[run] >= 0x20 && Text[run] < 0x7F && Text[run] != '"' && Text[run] != '\\')
                ++run;
            if (run > At) {
                At = run;
                continue;
            }
            if (c != '\\') {
                size_t bytes = 1;
                if (Utf8At(Text, At, &bytes) < 0) return false;
                At += bytes;
                continue;
            }
            if (!Put(length, Text.data() + plain, At - plain)) return false;
            if (++At >= Text.size()) return false;
            const char e = Text[At++];
            const char* simple = "\"\\/bfnrt";
            const char* meaning = "\"\\/\b\f\n\r\t";
            bool known = false;
            for (int i = 0; simple[i] != '\0'; ++i) {
                if (e == simple[i]) {
                    if (!Put(length, &meaning[i], 1)) return false;
                    known = true;
                }
            }
            if (known) {
                plain = At;
                continue;
            }
            uint32_t point = 0;
            if (e != 'u' || !Hex4(&point)) return false;
            if (point >= 0xDC00 && point <= 0xDFFF) return false;
            if (point >= 0xD800 && point <= 0xDBFF) {
                uint32_t low = 0;
                if (!Literal("\\u") || !Hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
                point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
            }
            if (!PutUtf8(length, point)) return false;
            plain = At;
        }
        return false;
    }

    bool Value(std::string_view key, int depth) {
        if (depth > kDeepest) return false;
        SkipBlanks();
        if (At >= Text.size()) return false;
        const char c = Text[At];
        if (c == '{') {
            ++At;
            if (Take('}')) return true;
            do {
                size_t length = 0;
                if (!String(&length)) return false;
                const std::string_view name(Room + Used, length);
                Used += length;
                const bool read = Take(':') && Value(name, depth + 1);
                Used -= length;
                if (!read) return false;
            } while (Take(','));
            return Take('}');
        }
        if (c == '[') {
            ++At;
            if (Take(']')) return true;
            do {
                if (!Value(key, depth + 1)) return false;
            } while (Take(','));
            return Take(']');
        }
        if (c == '"') {
            size_t length = 0;
            return String(&length) && Visit(Context, key, std::string_view(Room + Used, length));
        }
        if (c == 't') return Literal("true");
        if (c == 'f') return Literal("false");
        if (c == 'n') return Literal("null");
        return Number();
    }

    std::string_view Text;
    // The keys of the members being read, then the string being read,
    // decoded one after another; each freed when its value has been read.
    char* Room;
    size_t RoomSize;
    size_t Used = 0;
    JsonStringVisit Visit;
    void* Context;
    size_t At = 0;
};

}  // namespace

bool ReadInert(std::string_view inert, TextEncoding from, EscapeStyle style, std::string* bytes) {
    bytes->clear();
    // Where the run of \xNN that ends here began in `bytes`, checked when
    // it ends: read in place, not aside, where a long run was made on the
    // heap.
    size_t run = 0;
    const auto endRun = [&] { return EscapesNeeded(std::string_view(*bytes).substr(run), from); };
    for (size_t at = 0; at < inert.size();) {
        const char c = inert[at];
        if (c == '\\' && at + 3 < inert.size() && inert[at + 1] == 'x') {
            const int high = HexValue(inert[at + 2]);
            const int low = HexValue(inert[at + 3]);
            if (high < 0 || low < 0) return false;
            *bytes += static_cast<char>(high * 16 + low);
            at += 4;
            continue;
        }
        if (!endRun()) return false;
        if (c == '\\') {
            if (at + 1 >= inert.size()) return false;
            const char next = inert[at + 1];
            if (next != '\\' && !(next == '"' && style == EscapeStyle::Plain)) return false;
            *bytes += next;
            run = bytes->size();
            at += 2;
            continue;
        }
        if (c == '"') {
            if (style != EscapeStyle::Json) return false;
            *bytes += c;
            run = bytes->size();
            ++at;
            continue;
        }
        // Printable ASCII, most of any text, stands for itself in either
        // encoding: a run of it goes in at once.
        size_t plain = at;
        while (inert.size() - plain >= 8 && PlainInString(EightBytes(inert.data() + plain))) plain += 8;
        while (plain < inert.size() && inert[plain] >= 0x20 && inert[plain] < 0x7F && inert[plain] != '\\' &&
               inert[plain] != '"')
            ++plain;
        if (plain > at) {
            bytes->append(inert, at, plain - at);
            run = bytes->size();
            at = plain;
            continue;
        }
        size_t length = 1;
        const int32_t point = Utf8At(inert, at, &length);
        if (point < 0 || IsHiddenOrControl(static_cast<uint32_t>(point))) return false;
        if (from == TextEncoding::Utf8) {
            bytes->append(inert.substr(at, length));
        } else {
            const int byte = Cp1252FromUnicode(static_cast<uint32_t>(point));
            if (byte < 0) return false;
            *bytes += static_cast<char>(byte);
        }
        run = bytes->size();
        at += length;
    }
    return endRun();
}

bool ShowsOnlyWhatItSays(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        // Printable ASCII, most of any text, shows what it is.
        if (text.size() - at >= 8 && AllPrintable(EightBytes(text.data() + at))) {
            at += 8;
            continue;
        }
        if (text[at] >= 0x20 && text[at] < 0x7F) {
            ++at;
            continue;
        }
        size_t length = 1;
        const int32_t point = Utf8At(text, at, &length);
        if (point < 0 || IsHiddenOrControl(static_cast<uint32_t>(point))) return false;
        at += length;
    }
    return true;
}

bool SplitPlainLine(std::string_view line, PlainFields* fields) {
    fields->Outside.clear();
    fields->QuotedCount = 0;
    for (size_t at = 0; at < line.size();) {
        if (line[at] != '"') {
            const size_t quote = std::min(line.find('"', at), line.size());
            fields->Outside.append(line, at, quote - at);
            at = quote;
            continue;
        }
        const size_t start = ++at;
        while (at < line.size() && line[at] != '"') at += line[at] == '\\' ? 2 : 1;
        if (at >= line.size()) return false;
        if (fields->QuotedCount == fields->Quoted.size()) fields->Quoted.emplace_back();
        if (!ReadInert(line.substr(start, at - start), TextEncoding::Windows1252, EscapeStyle::Plain,
                       &fields->Quoted[fields->QuotedCount]))
            return false;
        ++fields->QuotedCount;
        fields->Outside += "\"\"";
        ++at;
    }
    return true;
}

bool ReadJsonObject(std::string_view text, char* room, size_t roomSize, JsonStringVisit visit, void* context) {
    return JsonReader(text, room, roomSize, visit, context).Document();
}

bool ParseJsonObject(std::string_view text, std::vector<JsonString>* strings) {
    strings->clear();
    // Nothing decoded is longer than the text it was read from. Kept from
    // call to call: the fuzzers read a text after every event.
    static std::string room;
    if (room.size() < text.size()) room.resize(text.size());
    return ReadJsonObject(
        text, room.data(), room.size(),
        [](void* context, std::string_view key, std::string_view value) {
            static_cast<std::vector<JsonString>*>(context)->push_back({std::string(key), std::string(value)});
            return true;
        },
        strings);
}
