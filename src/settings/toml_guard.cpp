#include "settings/toml_guard.h"

#include <cstdint>
#include <cstring>

#include "wire/cp1252.h"

namespace {

enum class In : uint8_t { Bare, Comment, Basic, Literal, LongBasic, LongLiteral };

bool Ascii(char c) {
    return static_cast<uint8_t>(c) < 0x80;
}

void AppendEscape(std::string& out, uint32_t codePoint) {
    static const char kHex[] = "0123456789ABCDEF";
    const int digits = codePoint > 0xFFFF ? 8 : 4;
    out += digits == 8 ? "\\U" : "\\u";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(codePoint >> shift) & 0xF];
}

}  // namespace

TomlUnparsable MakeTomlAscii(const char* text, size_t size, std::string* ascii) {
    std::string& out = *ascii;
    out.clear();
    out.reserve(size + size / 4);
    In in = In::Bare;
    int line = 1;
    size_t i = 0;
    if (size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) i = 3;  // the byte order mark
    const auto run = [&](char quote) {
        size_t n = 0;
        while (i + n < size && text[i + n] == quote) ++n;
        return n;
    };
    // One character that is not ASCII at i: its escape in a string, "?" in
    // a comment; false when it is no UTF-8.
    const auto takeWide = [&](bool inString) {
        size_t consumed = 0;
        const int32_t codePoint = DecodeUtf8(text + i, size - i, &consumed);
        if (codePoint < 0) return false;
        if (inString) {
            AppendEscape(out, static_cast<uint32_t>(codePoint));
        } else {
            out += '?';
        }
        i += consumed - 1;
        return true;
    };
    constexpr const char* kNotUtf8 = "bytes that are not UTF-8";
    for (; i < size; ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            if (in == In::Comment || in == In::Basic || in == In::Literal) in = In::Bare;
            out += c;
            continue;
        }
        switch (in) {
            case In::Bare:
                if (!Ascii(c)) return {line, "a character that is not ASCII outside quotes and comments"};
                if (c == '#') {
                    in = In::Comment;
                } else if (c == '"' || c == '\'') {
                    const bool isLong = run(c) >= 3;
                    if (isLong) i += 2;
                    in = c == '"' ? (isLong ? In::LongBasic : In::Basic) : (isLong ? In::LongLiteral : In::Literal);
                    out += isLong ? "\"\"\"" : "\"";
                    continue;
                }
                out += c;
                break;
            case In::Comment:
                if (!Ascii(c)) {
                    if (!takeWide(false)) return {line, kNotUtf8};
                    continue;
                }
                out += c;
                break;
            case In::Basic:
            case In::LongBasic:
                if (!Ascii(c)) {
                    if (!takeWide(true)) return {line, kNotUtf8};
                } else if (c == '\\') {
                    // The escaped character goes as it is: a backslash before
                    // one that is not ASCII escapes nothing, and before blanks
                    // and the end of the line it ends the line.
                    out += c;
                    if (i + 1 < size && text[i + 1] != '\n') {
                        if (!Ascii(text[i + 1]))
                            return {line, "a backslash before a character that is not ASCII: no escape begins so"};
                        if (text[i + 1] != ' ' && text[i + 1] != '\t' && text[i + 1] != '\r') out += text[++i];
                    }
                } else if (c == '"' && in == In::Basic) {
                    in = In::Bare;
                    out += c;
                } else if (c == '"') {
                    // Up to two quotes before the closing three are text.
                    const size_t n = run('"');
                    const size_t taken = n > 5 ? 5 : n;
                    out.append(taken, '"');
                    i += taken - 1;
                    if (n >= 3) in = In::Bare;
                } else {
                    out += c;
                }
                break;
            case In::Literal:
            case In::LongLiteral:
                // Written as a basic string: what a literal string holds as
                // it is, a basic one holds escaped.
                if (!Ascii(c)) {
                    if (!takeWide(true)) return {line, kNotUtf8};
                } else if (c == '\'' && in == In::Literal) {
                    in = In::Bare;
                    out += '"';
                } else if (c == '\'') {
                    const size_t n = run('\'');
                    if (n >= 3) {
                        const size_t taken = n > 5 ? 5 : n;
                        out.append(taken - 3, '\'');
                        out += "\"\"\"";
                        i += taken - 1;
                        in = In::Bare;
                    } else {
                        out.append(n, '\'');
                        i += n - 1;
                    }
                } else if (c == '\\' || c == '"') {
                    out += '\\';
                    out += c;
                } else {
                    out += c;
                }
                break;
        }
    }
    return {};
}
