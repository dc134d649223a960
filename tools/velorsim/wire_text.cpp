#include "velorsim/wire_text.h"

#include <cstdio>

#include "wire/cp1252.h"

namespace {

constexpr const char* kFlagNames[16] = {
    "game",      "replay",  "paused",    "shiftu",     "su_high", "su_follow", "su_no_opt", "show_2d",
    "front_end", "multi",   "mp_speedup", nullptr,     nullptr,   nullptr,     nullptr,     nullptr,
};

}  // namespace

std::string FieldText(const uint8_t* field, size_t width) {
    std::string text;
    for (size_t i = 0; i < width && field[i] != 0; ++i) text.push_back(static_cast<char>(field[i]));
    return text;
}

std::string QuoteWireText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        uint8_t byte = static_cast<uint8_t>(c);
        if (byte == '"' || byte == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (Cp1252IsControl(byte)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            char utf8[8];
            size_t used = AppendUtf8(utf8, sizeof utf8, 0, static_cast<uint32_t>(Cp1252ToUnicode(byte)));
            out.append(utf8, used);
        }
    }
    out.push_back('"');
    return out;
}

std::string HexBytes(const uint8_t* bytes, size_t size, size_t limit) {
    std::string out;
    char pair[4];
    for (size_t i = 0; i < size && i < limit; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        out += pair;
    }
    if (size > limit) out += "...";
    return out;
}

bool Utf8ToWire(const std::string& utf8, std::string& wire, std::string& error) {
    wire.clear();
    size_t at = 0;
    while (at < utf8.size()) {
        size_t consumed = 1;
        int32_t code = DecodeUtf8(utf8.data() + at, utf8.size() - at, &consumed);
        if (code < 0) {
            error = "text is not valid UTF-8";
            return false;
        }
        int byte = Cp1252FromUnicode(static_cast<uint32_t>(code));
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

const char* FlagName(int bit) {
    return bit >= 0 && bit < 16 ? kFlagNames[bit] : nullptr;
}

int FlagBit(const std::string& name) {
    for (int bit = 0; bit < 16; ++bit)
        if (kFlagNames[bit] != nullptr && name == kFlagNames[bit]) return bit;
    return -1;
}

std::string DescribeFlags(uint16_t flags) {
    if (flags == 0) return "none";
    std::string out;
    for (int bit = 0; bit < 16; ++bit) {
        if ((flags & (1u << bit)) == 0) continue;
        if (!out.empty()) out += ',';
        out += kFlagNames[bit] != nullptr ? kFlagNames[bit] : "bit" + std::to_string(bit);
    }
    return out;
}
