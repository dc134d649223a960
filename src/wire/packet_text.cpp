#include "wire/packet_text.h"

#include <cstdio>

#include "wire/bytes.h"
#include "wire/cp1252.h"
#include "wire/packets.h"

namespace {

// Names in a line are single words: "front end" is written front_end.
char WordChar(char c) {
    return c == ' ' ? '_' : c;
}

void AppendFlagName(LineWriter& line, const char* name) {
    char word[32];
    size_t n = 0;
    for (; name[n] != '\0' && n + 1 < sizeof word; ++n) word[n] = WordChar(name[n]);
    word[n] = '\0';
    AppendText(line, word);
}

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

void AppendField(LineWriter& line, const char* name, uint32_t value) {
    AppendText(line, " ");
    AppendText(line, name);
    AppendText(line, "=");
    AppendNumber(line, value);
}

void AppendTextField(LineWriter& line, const char* name, ConstByteSpan packet, size_t offset, size_t width) {
    AppendText(line, " ");
    AppendText(line, name);
    AppendText(line, "=");
    ConstByteSpan field = FieldOf(packet, offset, width);
    AppendQuotedField(line, field.data(), field.size());
}

void AppendValue(LineWriter& line, ConstByteSpan packet) {
    const uint32_t value = GetU32(packet, 4);
    if (value != 0) AppendField(line, "value", value);
}

void AppendState(LineWriter& line, ConstByteSpan packet) {
    const StateReport report = ReadStateReport(packet);
    AppendField(line, "players", report.NumPlayers);
    AppendField(line, "conns", report.NumConns);
    AppendField(line, "finished", report.NumFinished);
    AppendText(line, " race=");
    const char* race = RaceName(report.RaceState);
    if (race != nullptr) {
        AppendText(line, race);
    } else {
        AppendNumber(line, report.RaceState);
    }
    AppendField(line, "qual", report.Qual);
    AppendField(line, "laps", report.Laps);
    AppendTextField(line, "track", packet, kTrackOffset, kTrackWidth);
    AppendText(line, " flags=");
    AppendFlagNames(line, report.StateFlags);
}

// The fields of a packet whose size is right.
void AppendFields(LineWriter& line, const char* tag, ConstByteSpan packet) {
    const auto is = [tag](const char* other) {
        return tag[0] == other[0] && tag[1] == other[1] && tag[2] == other[2];
    };
    if (is("HLO")) {
        AppendField(line, "port", GetU16(packet, 4));
    } else if (is("SST") || is("ACK") || is("VTC")) {
        AppendValue(line, packet);
    } else if (is("SCH")) {
        AppendField(line, "code", GetU8(packet, 4));
        AppendField(line, "modifiers", GetU8(packet, 5));
    } else if (is("MST")) {
        AppendTextField(line, "text", packet, 4, kOutgoingTextWidth);
    } else if (is("MTC")) {
        AppendField(line, "conn", GetU8(packet, 4));
        AppendTextField(line, "text", packet, 8, kOutgoingTextWidth);
    } else if (is("STA")) {
        AppendState(line, packet);
    } else if (is("MSO")) {
        AppendTextField(line, "text", packet, kChatTextOffset, kChatTextWidth);
    } else if (is("MSS")) {
        AppendTextField(line, "name_a", packet, kNameAOffset, kNameWidth);
        AppendTextField(line, "name_b", packet, kNameBOffset, kNameWidth);
        AppendTextField(line, "text", packet, kNamedTextOffset, kNamedTextWidth);
    } else if (is("VTN")) {
        AppendField(line, "conn", GetU8(packet, kVoteConnOffset));
    } else if (is("MPS")) {
        AppendField(line, "host", GetU8(packet, kIsHostOffset));
        AppendTextField(line, "name", packet, kMultiNameOffset, kMultiNameWidth);
    } else if (is("MPE")) {
        AppendField(line, "size", static_cast<uint32_t>(packet.size()));
    }
}

bool IsUpperLetter(uint8_t byte) {
    return byte >= 'A' && byte <= 'Z';
}

}  // namespace

LineWriter::LineWriter(char* out, size_t size) : Out(out), Size(size) {
    if (Size > 0) Out[0] = '\0';
    Full = Size == 0;
}

void AppendBytes(LineWriter& line, const char* bytes, size_t length) {
    if (line.Full) return;
    if (length >= line.Size - line.Used) {
        line.Full = true;
        return;
    }
    for (size_t i = 0; i < length; ++i) line.Out[line.Used + i] = bytes[i];
    line.Used += length;
    line.Out[line.Used] = '\0';
}

void AppendText(LineWriter& line, const char* text) {
    size_t length = 0;
    while (text[length] != '\0') ++length;
    AppendBytes(line, text, length);
}

void AppendNumber(LineWriter& line, uint32_t value) {
    char digits[16];
    const int length = std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(value));
    if (length > 0) AppendBytes(line, digits, static_cast<size_t>(length));
}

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
            char utf8[4];
            const size_t used = AppendUtf8(utf8, sizeof utf8, 0, static_cast<uint32_t>(Cp1252ToUnicode(byte)));
            AppendBytes(line, utf8, used);
        }
    }
    AppendText(line, "\"");
}

void AppendQuotedField(LineWriter& line, const uint8_t* field, size_t width) {
    size_t length = 0;
    while (length < width && field[length] != 0) ++length;
    AppendQuotedWireText(line, field, length);
}

void AppendFlagNames(LineWriter& line, uint16_t flags) {
    if (flags == 0) {
        AppendText(line, "none");
        return;
    }
    bool first = true;
    for (unsigned bit = 0; bit < 16; ++bit) {
        if ((flags & (1u << bit)) == 0) continue;
        if (!first) AppendText(line, ",");
        first = false;
        const char* name = nullptr;
        for (const StateFlagName& flag : StateFlagNames)
            if (flag.Bit == bit) name = flag.Name;
        if (name != nullptr) {
            AppendFlagName(line, name);
        } else {
            AppendText(line, "bit");
            AppendNumber(line, bit);
        }
    }
}

int FlagBitOfWord(const char* word, size_t length) {
    for (const StateFlagName& flag : StateFlagNames) {
        size_t n = 0;
        while (n < length && flag.Name[n] != '\0' && WordChar(flag.Name[n]) == word[n]) ++n;
        if (n == length && flag.Name[n] == '\0') return flag.Bit;
    }
    return -1;
}

void AppendHex(LineWriter& line, const uint8_t* bytes, size_t length, size_t limit) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < length && i < limit; ++i) {
        const char pair[2] = {kDigits[bytes[i] >> 4], kDigits[bytes[i] & 0x0F]};
        AppendBytes(line, pair, 2);
    }
    if (length > limit) AppendText(line, "...");
}

void AppendPacket(LineWriter& line, const uint8_t* bytes, size_t length) {
    const ConstByteSpan packet(bytes, length);
    if (length < kTagSize || bytes[3] != 0 || !IsUpperLetter(bytes[0]) || !IsUpperLetter(bytes[1]) ||
        !IsUpperLetter(bytes[2])) {
        AppendText(line, "??? size=");
        AppendNumber(line, static_cast<uint32_t>(length));
        AppendText(line, " hex=");
        AppendHex(line, bytes, length, 32);
        return;
    }
    const char tag[4] = {static_cast<char>(bytes[0]), static_cast<char>(bytes[1]), static_cast<char>(bytes[2]), 0};
    AppendText(line, tag);
    const PacketKind* kind = FindPacketKind(packet);
    if (kind == nullptr) {
        AppendField(line, "size", static_cast<uint32_t>(length));
        AppendText(line, " unknown");
        return;
    }
    if (!FitsKind(*kind, length)) {
        AppendField(line, "size", static_cast<uint32_t>(length));
        AppendText(line, " invalid, expected ");
        AppendNumber(line, static_cast<uint32_t>(kind->Size));
        return;
    }
    AppendFields(line, tag, packet);
}

size_t DescribePacket(const uint8_t* bytes, size_t length, char* out, size_t size) {
    LineWriter line(out, size);
    AppendPacket(line, bytes, length);
    return line.Used;
}
