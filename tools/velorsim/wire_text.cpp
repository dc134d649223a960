/*
 * Wraps the wire library's functions, which write into caller-supplied buffers, so that velorsim
 * can work with std::string. The text helpers fill a local array and copy out just the part used.
 * Utf8ToWire converts inside the result string itself and turns a failure into a readable reason.
 */
#include "velorsim/wire_text.h"

#include <cstdio>

#include "wire/inert_text.h"
#include "wire/packet_text.h"

namespace {

constexpr size_t kHexShown = 32;
// A driver's name or a chat text: an "MSO" text at most.
constexpr size_t kNameWidthShown = 128;

}  // namespace

std::string PacketText(const uint8_t* bytes, size_t size) {
    char line[kPacketTextWidth];
    const size_t used = DescribePacket(bytes, size, line, sizeof line);
    return std::string(line, used);
}

std::string QuotedText(const std::string& wire) {
    char line[4 * kNameWidthShown + 4];
    LineWriter writer(line, sizeof line);
    AppendQuotedWireText(writer, reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
    return std::string(line, writer.Used);
}

std::string HexText(const ByteVector& bytes) {
    // Room for 64 digits and the three dots, with one character to spare.
    char line[2 * kHexShown + 4];
    LineWriter writer(line, sizeof line);
    AppendHex(writer, bytes.data(), bytes.size(), kHexShown);
    return std::string(line, writer.Used);
}

bool Utf8ToWire(const std::string& utf8, std::string& wire, std::string& error) {
    // Windows-1252 is never longer than the UTF-8 it comes from.
    wire.assign(utf8.size() + 1, '\0');
    const Conversion conversion = Utf8ToCp1252(utf8.data(), utf8.size(), wire.data(), wire.size());
    // Cut to the converted length before the result is checked, so on failure too; callers must go
    // by the return value.
    wire.resize(conversion.Length);
    if (conversion.Result == ConversionResult::NotUtf8) {
        error = "text is not valid UTF-8";
        return false;
    }
    if (conversion.Result == ConversionResult::NoByte) {
        char what[64];
        // For example, code point 0x416 reads "character U+0416 has no Windows-1252 byte".
        std::snprintf(what, sizeof what, "character U+%04X has no Windows-1252 byte",
                      static_cast<unsigned>(conversion.CodePoint));
        error = what;
        return false;
    }
    return true;
}

int FlagBit(const std::string& name) {
    return FlagBitOfWord(name.data(), name.size());
}
