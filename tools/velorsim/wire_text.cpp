#include "velorsim/wire_text.h"

#include <cstdio>

#include "wire/cp1252.h"
#include "wire/packet_text.h"

namespace {

constexpr size_t kHexShown = 32;

}  // namespace

std::string PacketText(const uint8_t* bytes, size_t size) {
    char line[kPacketTextWidth];
    const size_t used = DescribePacket(bytes, size, line, sizeof line);
    return std::string(line, used);
}

std::string HexText(const ByteVector& bytes) {
    char line[2 * kHexShown + 4];
    LineWriter writer(line, sizeof line);
    AppendHex(writer, bytes.data(), bytes.size(), kHexShown);
    return std::string(line, writer.Used);
}

bool Utf8ToWire(const std::string& utf8, std::string& wire, std::string& error) {
    wire.clear();
    size_t at = 0;
    while (at < utf8.size()) {
        size_t consumed = 1;
        const int32_t code = DecodeUtf8(utf8.data() + at, utf8.size() - at, &consumed);
        if (code < 0) {
            error = "text is not valid UTF-8";
            return false;
        }
        const int byte = Cp1252FromUnicode(static_cast<uint32_t>(code));
        if (byte < 0) {
            char what[64];
            std::snprintf(what, sizeof what, "character U+%04X has no Windows-1252 byte", static_cast<unsigned>(code));
            error = what;
            return false;
        }
        wire.push_back(static_cast<char>(byte));
        at += consumed;
    }
    return true;
}

int FlagBit(const std::string& name) {
    return FlagBitOfWord(name.data(), name.size());
}
