/*
 * Writes one datagram as one line, in a plain or a JSON form, from a single pass over its fields.
 * AppendPacketIn checks the tag, then looks up the kind, then compares the size, and only after
 * that does AppendFields read values at fixed offsets. The two forms share this path: a Style
 * passed down picks the punctuation and the escaping. Text from the wire goes through
 * AppendQuotedWireText or AppendJsonWireText, while tags and field names are written as they are.
 * All output ends up in AppendBytes, which alone moves `Used` and sets `Full`, so no caller has to
 * check whether a piece fitted.
 */
#include "wire/packet_text.h"

#include <cstdio>
#include <cstring>

#include "wire/bytes.h"
#include "wire/cp1252.h"
#include "wire/packets.h"

namespace {

// The two ways a packet's fields are written: key=value pairs after the
// tag (logs, the plain journal), or the members of a JSON object.
enum class Style { Plain, Json };

// Names in a line are single words: "front end" is written front_end.
char WordChar(char c) {
    // Used both to write a flag's name and, in FlagBitOfWord, to recognise it, so that what was
    // written can be parsed back.
    return c == ' ' ? '_' : c;
}

// Appends first and rewrites in place after. The replacement keeps the length, so `Used` and the 0
// byte stay right, and when the name did not fit, `Used` has not moved and the loop does nothing.
void AppendFlagName(LineWriter& line, const char* name) {
    const size_t start = line.Used;
    AppendText(line, name);
    for (size_t i = start; i < line.Used; ++i) line.Out[i] = WordChar(line.Out[i]);
}

// nullptr tells AppendState to write the number instead: state 1 gives race=race, state 3 gives
// race=3. A reader of the JSON form must therefore accept a string or a number here.
const char* RaceName(uint8_t raceState) {
    switch (raceState) {
        case 0:
            return "none";
        case 1:
            return "race";
        case 2:
            return "qual";
        default:
            return nullptr;
    }
}

// The separator comes before the name, so something must already stand in the line: in JSON the
// leading comma follows the "tag" member. "port" becomes ` port=` or `,"port":`, and the caller
// must append the value right after. The name is not escaped.
void BeginField(LineWriter& line, Style style, const char* name) {
    const bool plain = style == Style::Plain;
    AppendBytes(line, plain ? " " : ",\"", plain ? 1 : 2);
    AppendText(line, name);
    AppendBytes(line, plain ? "=" : "\":", plain ? 1 : 2);
}

// Numbers look the same in both styles, so no quotes are needed around the value.
void AppendField(LineWriter& line, Style style, const char* name, uint32_t value) {
    BeginField(line, style, name);
    AppendNumber(line, value);
}

// One of this program's own words, never text from the wire.
void AppendWordField(LineWriter& line, Style style, const char* name, const char* word) {
    // The word is written without escaping, which holds only as long as it has no quote, backslash
    // or control character in it.
    BeginField(line, style, name);
    const char* quote = style == Style::Json ? "\"" : "";
    AppendText(line, quote);
    AppendText(line, word);
    AppendText(line, quote);
}

void AppendTextField(LineWriter& line, Style style, const char* name, ConstByteSpan packet, size_t offset,
                     size_t width) {
    BeginField(line, style, name);
    ConstByteSpan field = FieldOf(packet, offset, width);
    // The text ends at the first 0 byte or at the end of the field, so a field filled to its last
    // byte is written whole. The bound is the span's own size, not `width`.
    size_t length = 0;
    while (length < field.size() && field[length] != 0) ++length;
    if (style == Style::Plain) {
        AppendQuotedWireText(line, field.data(), length);
    } else {
        AppendJsonWireText(line, field.data(), length);
    }
}

// Plain: names joined by commas, "none" for 0. JSON: an array of names.
void AppendFlagList(LineWriter& line, Style style, uint16_t flags) {
    const bool json = style == Style::Json;
    if (flags == 0) {
        AppendText(line, json ? "[]" : "none");
        return;
    }
    // In JSON the quotes belong to the brackets and separators, not to the names: `["`, then `","`
    // between two names, then `"]`. The empty list has to be handled above, or it would come out
    // as an array with one empty string.
    AppendText(line, json ? "[\"" : "");
    bool first = true;
    for (unsigned bit = 0; bit < 16; ++bit) {
        if ((flags & (1u << bit)) == 0) continue;
        if (!first) AppendText(line, json ? "\",\"" : ",");
        first = false;
        const char* name = nullptr;
        // A bit without an entry in the table leaves `name` null and is written by its number, so
        // flags of 0x0800 give bit11 if bit 11 has no name. Bits are written in rising order.
        for (const StateFlagName& flag : StateFlagNames)
            if (flag.Bit == bit) name = flag.Name;
        if (name != nullptr) {
            AppendFlagName(line, name);
        } else {
            AppendText(line, "bit");
            AppendNumber(line, bit);
        }
    }
    AppendText(line, json ? "\"]" : "");
}

// A value of 0 is left out, so a line without value= means 0, not that the field could not be
// read.
void AppendValue(LineWriter& line, Style style, ConstByteSpan packet) {
    const uint32_t value = GetU32(packet, 4);
    if (value != 0) AppendField(line, style, "value", value);
}

// The numbers come from the decoded report, but the track is taken from the packet again, because
// AppendTextField works on the raw field and does its own cutting and escaping.
void AppendState(LineWriter& line, Style style, ConstByteSpan packet) {
    const StateReport report = ReadStateReport(packet);
    AppendField(line, style, "players", report.NumPlayers);
    AppendField(line, style, "conns", report.NumConns);
    AppendField(line, style, "finished", report.NumFinished);
    const char* race = RaceName(report.RaceState);
    if (race != nullptr) {
        AppendWordField(line, style, "race", race);
    } else {
        AppendField(line, style, "race", report.RaceState);
    }
    AppendField(line, style, "qual", report.Qual);
    AppendField(line, style, "laps", report.Laps);
    AppendTextField(line, style, "track", packet, kTrackOffset, kTrackWidth);
    BeginField(line, style, "flags");
    AppendFlagList(line, style, report.StateFlags);
}

// The fields of a packet whose size is right.
void AppendFields(LineWriter& line, Style style, const char* tag, ConstByteSpan packet) {
    // Three letters are enough to compare: AppendPacketIn has already made sure that they are
    // capitals and that a 0 byte follows.
    const auto is = [tag](const char* other) {
        return tag[0] == other[0] && tag[1] == other[1] && tag[2] == other[2];
    };
    // Only the port is written, since this packet also carries the password. A tag that has no
    // branch in this chain adds no fields, and its line ends after the tag.
    if (is("HLO")) {
        AppendField(line, style, "port", GetU16(packet, 4));
    } else if (is("SST") || is("ACK") || is("VTC")) {
        AppendValue(line, style, packet);
    } else if (is("SCH")) {
        AppendField(line, style, "code", GetU8(packet, 4));
        AppendField(line, style, "modifiers", GetU8(packet, 5));
    } else if (is("MST")) {
        AppendTextField(line, style, "text", packet, 4, kOutgoingTextWidth);
    } else if (is("MTC")) {
        AppendField(line, style, "conn", GetU8(packet, 4));
        AppendTextField(line, style, "text", packet, 8, kOutgoingTextWidth);
    } else if (is("STA")) {
        AppendState(line, style, packet);
    } else if (is("MSO")) {
        AppendTextField(line, style, "text", packet, kChatTextOffset, kChatTextWidth);
    } else if (is("MSS")) {
        AppendTextField(line, style, "name_a", packet, kNameAOffset, kNameWidth);
        AppendTextField(line, style, "name_b", packet, kNameBOffset, kNameWidth);
        AppendTextField(line, style, "text", packet, kNamedTextOffset, kNamedTextWidth);
    } else if (is("VTN")) {
        AppendField(line, style, "conn", GetU8(packet, kVoteConnOffset));
    } else if (is("MPS")) {
        AppendField(line, style, "host", GetU8(packet, kIsHostOffset));
        AppendTextField(line, style, "name", packet, kMultiNameOffset, kMultiNameWidth);
    } else if (is("MPE")) {
        // BuildMultiEnd accepts a span of any length, so here the size is itself worth writing.
        AppendField(line, style, "size", static_cast<uint32_t>(packet.size()));
    }
}

bool IsUpperLetter(uint8_t byte) {
    return byte >= 'A' && byte <= 'Z';
}

// The range 0x80 to 0x9F holds the C1 controls, which some terminals obey like escape sequences.
// U+00E9 lies above it and passes as a letter.
bool IsControlPoint(int32_t point) {
    return point < 0x20 || point == 0x7F || (point >= 0x80 && point < 0xA0);
}

// UTF-8 in double quotes: `"` and `\` escaped, and each byte of a control
// character or of what is no UTF-8 as \xNN, which JSON writes \\xNN so
// that its value reads \xNN.
void AppendLocalText(LineWriter& line, Style style, const char* text, size_t length) {
    const bool json = style == Style::Json;
    AppendText(line, "\"");
    size_t at = 0;
    while (at < length) {
        size_t used = 1;
        // The loop advances by `used`, so it must come back as at least 1, for a malformed
        // sequence too, or the loop would not end.
        const int32_t point = DecodeUtf8(text + at, length - at, &used);
        if (point < 0 || IsControlPoint(point)) {
            // Escapes stand for bytes, not code points: U+0085 arrives as C2 85 and is written
            // \xC2\x85. Each escape is appended in one piece, so a full line never ends in the
            // middle of one.
            for (size_t i = 0; i < used; ++i) {
                char escaped[8];
                const int written = std::snprintf(escaped, sizeof escaped, json ? "\\\\x%02X" : "\\x%02X",
                                                  static_cast<uint8_t>(text[at + i]));
                AppendBytes(line, escaped, static_cast<size_t>(written));
            }
        } else if (point == '"') {
            AppendText(line, "\\\"");
        } else if (point == '\\') {
            // Four backslashes in JSON, which its reader turns into two, the same as the plain
            // form shows. A quote needs just one backslash in either style.
            AppendText(line, json ? "\\\\\\\\" : "\\\\");
        } else {
            AppendBytes(line, text + at, used);
        }
        at += used;
    }
    AppendText(line, "\"");
}

}  // namespace

// With a size of 0 there is no room even for the 0 byte, so the line starts out full and `Out` is
// never touched.
LineWriter::LineWriter(char* out, size_t size) : Out(out), Size(size) {
    if (Size > 0) Out[0] = '\0';
    Full = Size == 0;
}

void AppendBytes(LineWriter& line, const char* bytes, size_t length) {
    if (line.Full) return;
    // While the line is not full, `Used` is below `Size`, so the subtraction cannot wrap. The test
    // is >= to keep a byte for the 0: with Size 8 and Used 5, two bytes fit and three do not. Once
    // set, `Full` also turns away later pieces that would have fitted.
    if (length >= line.Size - line.Used) {
        line.Full = true;
        return;
    }
    std::memcpy(line.Out + line.Used, bytes, length);
    line.Used += length;
    line.Out[line.Used] = '\0';
}

void AppendText(LineWriter& line, const char* text) {
    AppendBytes(line, text, std::strlen(text));
}

void AppendNumber(LineWriter& line, uint32_t value) {
    // By hand: a journal writes several numbers a datagram, and snprintf
    // costs more than all the rest of a line.
    char digits[10];
    // Filled from the back, as the lowest digit comes first: 207 stores 7, 0, 2 and leaves `first`
    // at 7. Ten digits hold the largest value, 4294967295, and the do-while writes one digit for
    // 0.
    size_t first = sizeof digits;
    do {
        digits[--first] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    AppendBytes(line, digits + first, sizeof digits - first);
}

// An empty text gives two quotes. Each input byte becomes one piece, so a line that fills up can
// lose its closing quote but never holds half a character or half an escape.
void AppendQuotedWireText(LineWriter& line, const uint8_t* text, size_t length) {
    AppendText(line, "\"");
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = text[i];
        if (byte == '"' || byte == '\\') {
            const char escaped[2] = {'\\', static_cast<char>(byte)};
            AppendBytes(line, escaped, 2);
        } else if (Cp1252IsControl(byte)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            AppendBytes(line, escaped, 4);
        } else {
            // Four bytes are enough, as the characters of Windows-1252 need at most three in
            // UTF-8: 0x80, the euro sign, becomes E2 82 AC.
            char utf8[4];
            const size_t used = AppendUtf8(utf8, sizeof utf8, 0, static_cast<uint32_t>(Cp1252ToUnicode(byte)));
            AppendBytes(line, utf8, used);
        }
    }
    AppendText(line, "\"");
}

void AppendQuotedLocalText(LineWriter& line, const char* text, size_t length) {
    AppendLocalText(line, Style::Plain, text, length);
}

void AppendJsonLocalText(LineWriter& line, const char* text, size_t length) {
    AppendLocalText(line, Style::Json, text, length);
}

// What follows the first 0 byte is not shown. The caller must own `width` readable bytes, since a
// field without a 0 is read to its end.
void AppendQuotedField(LineWriter& line, const uint8_t* field, size_t width) {
    size_t length = 0;
    while (length < width && field[length] != 0) ++length;
    AppendQuotedWireText(line, field, length);
}

void AppendJsonWireText(LineWriter& line, const uint8_t* text, size_t length) {
    AppendText(line, "\"");
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = text[i];
        if (byte == '"') {
            AppendText(line, "\\\"");
        } else if (byte == '\\') {
            // In the value a backslash reads \\, so that \xNN always stands for one byte.
            AppendText(line, "\\\\\\\\");
        } else if (Cp1252IsControl(byte)) {
            // Five characters, with the backslash doubled, because \x is no valid escape in JSON:
            // the byte 0x1B is written `\\x1B` and its reader gets `\x1B`.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\\\x%02X", byte);
            AppendBytes(line, escaped, 5);
        } else {
            char utf8[4];
            const size_t used = AppendUtf8(utf8, sizeof utf8, 0, static_cast<uint32_t>(Cp1252ToUnicode(byte)));
            AppendBytes(line, utf8, used);
        }
    }
    AppendText(line, "\"");
}

void AppendFlagNames(LineWriter& line, uint16_t flags) {
    AppendFlagList(line, Style::Plain, flags);
}

int FlagBitOfWord(const char* word, size_t length) {
    for (const StateFlagName& flag : StateFlagNames) {
        // `word` has no 0 byte, so `n < length` must be tested before `word[n]` is read. Both must
        // end together, which keeps "front" from matching "front end". The spelling with a space
        // does not match either, since the name's space is compared as an underscore.
        size_t n = 0;
        while (n < length && flag.Name[n] != '\0' && WordChar(flag.Name[n]) == word[n]) ++n;
        if (n == length && flag.Name[n] == '\0') return flag.Bit;
    }
    return -1;
}

void AppendHex(LineWriter& line, const uint8_t* bytes, size_t length, size_t limit) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Each pair of digits is one piece, so a cut never falls between the two digits of a byte.
    for (size_t i = 0; i < length && i < limit; ++i) {
        const char pair[2] = {kDigits[bytes[i] >> 4], kDigits[bytes[i] & 0x0F]};
        AppendBytes(line, pair, 2);
    }
    if (length > limit) AppendText(line, "...");
}

namespace {

void AppendPacketIn(LineWriter& line, Style style, const uint8_t* bytes, size_t length) {
    const ConstByteSpan packet(bytes, length);
    const bool json = style == Style::Json;
    // The length is tested first, so that a datagram shorter than a tag is not read past its end.
    // What fails here is shown in hexadecimal only, at most 32 bytes or 64 digits.
    if (length < kTagSize || bytes[3] != 0 || !IsUpperLetter(bytes[0]) || !IsUpperLetter(bytes[1]) ||
        !IsUpperLetter(bytes[2])) {
        AppendText(line, json ? "\"tag\":\"???\"" : "???");
        AppendField(line, style, "size", static_cast<uint32_t>(length));
        BeginField(line, style, "hex");
        AppendText(line, json ? "\"" : "");
        AppendHex(line, bytes, length, 32);
        AppendText(line, json ? "\"" : "");
        return;
    }
    // Three capital letters need no escaping in either style, which is why the tag can be written
    // directly.
    const char tag[4] = {static_cast<char>(bytes[0]), static_cast<char>(bytes[1]), static_cast<char>(bytes[2]), 0};
    AppendText(line, json ? "\"tag\":\"" : "");
    AppendText(line, tag);
    AppendText(line, json ? "\"" : "");
    const PacketKind* kind = FindPacketKind(packet);
    if (kind == nullptr) {
        AppendField(line, style, "size", static_cast<uint32_t>(length));
        AppendText(line, json ? ",\"unknown\":true" : " unknown");
        return;
    }
    // This must come before AppendFields, which reads at the offsets of the right size and does
    // not check the length itself.
    if (!FitsKind(*kind, length)) {
        AppendField(line, style, "size", static_cast<uint32_t>(length));
        AppendText(line, json ? ",\"invalid\":true,\"expected\":" : " invalid, expected ");
        AppendNumber(line, static_cast<uint32_t>(kind->Size));
        return;
    }
    AppendFields(line, style, tag, packet);
}

}  // namespace

void AppendPacket(LineWriter& line, const uint8_t* bytes, size_t length) {
    AppendPacketIn(line, Style::Plain, bytes, length);
}

void AppendPacketJson(LineWriter& line, const uint8_t* bytes, size_t length) {
    AppendPacketIn(line, Style::Json, bytes, length);
}

// Returns what was written, not what would have been needed: with a small `out` that is the length
// of the cut line, and with a size of 0 it is 0.
size_t DescribePacket(const uint8_t* bytes, size_t length, char* out, size_t size) {
    LineWriter line(out, size);
    AppendPacket(line, bytes, length);
    return line.Used;
}
