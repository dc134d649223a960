#include "settings/toml_guard.h"

#include <cstdint>
#include <cstring>

#include "wire/cp1252.h"
#include "wire/line_writer.h"

namespace {

enum class In : uint8_t { Bare, Comment, Basic, Literal, LongBasic, LongLiteral };

bool Ascii(char c) {
    return static_cast<uint8_t>(c) < 0x80;
}

void AppendEscape(LineWriter& out, uint32_t codePoint) {
    static const char kHex[] = "0123456789ABCDEF";
    const int digits = codePoint > 0xFFFF ? 8 : 4;
    char escape[10] = {'\\', digits == 8 ? 'U' : 'u'};
    for (int d = 0; d < digits; ++d) escape[2 + d] = kHex[(codePoint >> ((digits - 1 - d) * 4)) & 0xF];
    AppendBytes(out, escape, 2 + static_cast<size_t>(digits));
}

void AppendChar(LineWriter& out, char c) {
    AppendBytes(out, &c, 1);
}

void AppendRepeated(LineWriter& out, char c, size_t count) {
    for (size_t n = 0; n < count; ++n) AppendChar(out, c);
}

// Whether `c` goes to the library as it is, with nothing to change and
// nothing to note: such characters are copied a run at a time, as most
// of a file is.
bool Ordinary(In in, char c) {
    if (!Ascii(c) || c == '\n') return false;
    switch (in) {
        case In::Bare:
            return c != '#' && c != '"' && c != '\'';
        case In::Comment:
            return true;
        case In::Basic:
        case In::LongBasic:
            return c != '\\' && c != '"';
        case In::Literal:
        case In::LongLiteral:
            return c != '\'' && c != '\\' && c != '"';
    }
    return false;
}

}  // namespace

TomlUnparsable MakeTomlAscii(const char* text, size_t size, char* ascii, size_t room, size_t* length) {
    LineWriter out(ascii, room);
    *length = 0;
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
            AppendChar(out, '?');
        }
        i += consumed - 1;
        return true;
    };
    constexpr const char* kNotUtf8 = "bytes that are not UTF-8";
    for (; i < size; ++i) {
        size_t plain = 0;
        while (i + plain < size && Ordinary(in, text[i + plain])) ++plain;
        if (plain > 0) {
            AppendBytes(out, text + i, plain);
            i += plain;
            if (i == size) break;
        }
        // What is left is what the run stopped at: a line end, a character
        // that is not ASCII, or one the state gives a meaning.
        const char c = text[i];
        if (c == '\n') {
            ++line;
            if (in == In::Comment || in == In::Basic || in == In::Literal) in = In::Bare;
            AppendChar(out, c);
            continue;
        }
        switch (in) {
            case In::Bare:
                if (!Ascii(c)) return {line, "a character that is not ASCII outside quotes and comments"};
                if (c == '#') {
                    in = In::Comment;
                    AppendChar(out, c);
                } else {  // a quote
                    const bool isLong = run(c) >= 3;
                    if (isLong) i += 2;
                    in = c == '"' ? (isLong ? In::LongBasic : In::Basic) : (isLong ? In::LongLiteral : In::Literal);
                    AppendText(out, isLong ? "\"\"\"" : "\"");
                }
                break;
            case In::Comment:  // a character that is not ASCII
                if (!takeWide(false)) return {line, kNotUtf8};
                break;
            case In::Basic:
            case In::LongBasic:
                if (!Ascii(c)) {
                    if (!takeWide(true)) return {line, kNotUtf8};
                } else if (c == '\\') {
                    // The escaped character goes as it is: a backslash before
                    // one that is not ASCII escapes nothing, and before blanks
                    // and the end of the line it ends the line.
                    AppendChar(out, c);
                    if (i + 1 < size && text[i + 1] != '\n') {
                        if (!Ascii(text[i + 1]))
                            return {line, "a backslash before a character that is not ASCII: no escape begins so"};
                        if (text[i + 1] != ' ' && text[i + 1] != '\t' && text[i + 1] != '\r') AppendChar(out, text[++i]);
                    }
                } else if (c == '"' && in == In::Basic) {
                    in = In::Bare;
                    AppendChar(out, c);
                } else {
                    // A quote in a long string: up to two before the
                    // closing three are text.
                    const size_t n = run('"');
                    const size_t taken = n > 5 ? 5 : n;
                    AppendRepeated(out, '"', taken);
                    i += taken - 1;
                    if (n >= 3) in = In::Bare;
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
                    AppendChar(out, '"');
                } else if (c == '\'') {
                    const size_t n = run('\'');
                    if (n >= 3) {
                        const size_t taken = n > 5 ? 5 : n;
                        AppendRepeated(out, '\'', taken - 3);
                        AppendText(out, "\"\"\"");
                        i += taken - 1;
                        in = In::Bare;
                    } else {
                        AppendRepeated(out, '\'', n);
                        i += n - 1;
                    }
                } else {  // a backslash or a double quote
                    AppendChar(out, '\\');
                    AppendChar(out, c);
                }
                break;
        }
    }
    // Never, with the room asked for: every character written is one of
    // the text's, or its escape, or stands for three quotes.
    if (out.Full) return {line, "too long once written as ASCII"};
    *length = out.Used;
    return {};
}
