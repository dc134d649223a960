#include "wire/inert_text.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "wire/cp1252.h"

namespace {

struct Range {
    uint32_t First;
    uint32_t Last;
};

// Above U+00A0: the format characters that reorder text, the line and
// paragraph separators, and the characters Unicode makes invisible by
// default (Default_Ignorable_Code_Point), the unassigned ones among them
// included, since a later Unicode may give them a meaning.
constexpr Range kHidden[] = {
    {0x00AD, 0x00AD},    // soft hyphen
    {0x034F, 0x034F},    // combining grapheme joiner
    {0x061C, 0x061C},    // Arabic letter mark
    {0x115F, 0x1160},    // Hangul fillers
    {0x17B4, 0x17B5},    // Khmer inherent vowels
    {0x180B, 0x180F},    // Mongolian variation selectors and vowel separator
    {0x200B, 0x200F},    // zero-width space, non-joiner and joiner, left-to-right and right-to-left marks
    {0x2028, 0x202E},    // line and paragraph separators, embeddings and overrides
    {0x2060, 0x206F},    // word joiner, invisible operators, isolates, deprecated format characters
    {0x3164, 0x3164},    // Hangul filler
    {0xFE00, 0xFE0F},    // variation selectors
    {0xFEFF, 0xFEFF},    // zero-width no-break space (byte order mark)
    {0xFFA0, 0xFFA0},    // halfwidth Hangul filler
    {0xFFF0, 0xFFFB},    // interlinear annotation and the unassigned before it
    {0x1BCA0, 0x1BCA3},  // shorthand format controls
    {0x1D173, 0x1D17A},  // musical beam and phrase controls
    {0xE0000, 0xE0FFF},  // tags and variation selectors supplement
};

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The bytes that go as they are in every style: printable ASCII but the
// quote and the backslash. A table: every byte of every text made inert
// is looked up.
constexpr std::array<bool, 256> kPlainAscii = [] {
    std::array<bool, 256> plain{};
    for (int byte = 0x20; byte < 0x7F; ++byte) plain[byte] = byte != '"' && byte != '\\';
    return plain;
}();

bool PlainAscii(uint8_t byte) {
    return kPlainAscii[byte];
}

// Whether the eight bytes from `text` are all plain: their lookups taken
// together, one test for the eight rather than one a byte (each traced in
// the fuzzers, which make every webhook's news and journal line inert).
bool EightPlain(const char* text) {
    bool plain = true;
    for (int i = 0; i < 8; ++i) plain &= kPlainAscii[static_cast<uint8_t>(text[i])];
    return plain;
}

void Put(InertPiece& piece, char c) {
    piece.Bytes[piece.Length++] = c;
}

void PutBackslash(InertPiece& piece, EscapeStyle style) {
    Put(piece, '\\');
    if (style == EscapeStyle::Json) Put(piece, '\\');
}

void PutByteEscape(InertPiece& piece, uint8_t byte, EscapeStyle style) {
    PutBackslash(piece, style);
    Put(piece, 'x');
    Put(piece, kHexDigits[byte >> 4]);
    Put(piece, kHexDigits[byte & 0x0F]);
}

}  // namespace

bool IsHiddenOrControl(uint32_t codePoint) {
    if (codePoint < 0xA0) return codePoint < 0x20 || codePoint >= 0x7F;
    for (const Range& range : kHidden) {
        if (codePoint < range.First) return false;
        if (codePoint <= range.Last) return true;
    }
    return false;
}

InertPiece NextInertPiece(const char* text, size_t length, TextEncoding from, EscapeStyle style) {
    InertPiece piece;
    piece.Consumed = 1;
    const uint8_t first = static_cast<uint8_t>(text[0]);
    if (first == '"') {
        Put(piece, '\\');
        Put(piece, '"');
        return piece;
    }
    if (first == '\\') {
        PutBackslash(piece, style);
        PutBackslash(piece, style);
        return piece;
    }
    int32_t point = 0;
    size_t consumed = 1;
    if (from == TextEncoding::Windows1252) {
        point = Cp1252ToUnicode(first);
    } else {
        point = DecodeUtf8(text, length, &consumed);
    }
    piece.Consumed = static_cast<uint8_t>(consumed);
    if (point < 0 || IsHiddenOrControl(static_cast<uint32_t>(point))) {
        for (size_t i = 0; i < consumed; ++i) PutByteEscape(piece, static_cast<uint8_t>(text[i]), style);
        return piece;
    }
    if (from == TextEncoding::Utf8) {
        for (size_t i = 0; i < consumed; ++i) Put(piece, text[i]);
    } else {
        piece.Length = static_cast<uint8_t>(AppendUtf8(piece.Bytes, sizeof piece.Bytes, 0, static_cast<uint32_t>(point)));
    }
    return piece;
}

namespace {

// A Windows-1252 byte's inert form depends on the byte and the style
// alone, and is at most an escape in the JSON style (\\xNN, five bytes):
// the 512 of them made once, each in a slot of eight.
struct Cp1252Piece {
    char Bytes[8] = {};
    uint8_t Length = 0;
};

const Cp1252Piece* Cp1252Pieces(EscapeStyle style) {
    struct Pieces {
        Cp1252Piece Of[2][256];
    };
    static const Pieces pieces = [] {
        Pieces made;
        for (int s = 0; s < 2; ++s)
            for (int b = 0; b < 256; ++b) {
                const char c = static_cast<char>(b);
                const InertPiece piece =
                    NextInertPiece(&c, 1, TextEncoding::Windows1252, static_cast<EscapeStyle>(s));
                Cp1252Piece& slot = made.Of[s][b];
                slot.Length = static_cast<uint8_t>(std::min(static_cast<size_t>(piece.Length), sizeof slot.Bytes));
                std::memcpy(slot.Bytes, piece.Bytes, slot.Length);
            }
        return made;
    }();
    return pieces.Of[static_cast<int>(style)];
}

// Windows-1252 text, its pieces looked up rather than decoded, and
// gathered into batches written at once while the line has room for the
// longest; the last few one at a time, so that a line that fills up ends
// between two characters as the piece by piece way ends it. Every line
// with a text from the wire comes this way, and a line cut at the
// journal's width takes thousands of pieces.
void AppendCp1252(LineWriter& line, const char* text, size_t length, const Cp1252Piece* pieces) {
    constexpr size_t kSlot = sizeof pieces->Bytes;
    constexpr size_t kBatch = 64;
    char batch[kBatch * kSlot];
    size_t at = 0;
    while (at < length && !line.Full) {
        const size_t room = line.Size - line.Used - 1;
        const size_t take = std::min(std::min(length - at, kBatch), room / kSlot);
        if (take == 0) {
            const Cp1252Piece& piece = pieces[static_cast<uint8_t>(text[at++])];
            AppendBytes(line, piece.Bytes, piece.Length);
            continue;
        }
        size_t used = 0;
        for (size_t i = 0; i < take; ++i) {
            // The whole slot: a copy of fixed size costs no call.
            const Cp1252Piece& piece = pieces[static_cast<uint8_t>(text[at + i])];
            std::memcpy(batch + used, piece.Bytes, kSlot);
            used += piece.Length;
        }
        AppendBytes(line, batch, used);
        at += take;
    }
}

}  // namespace

void AppendInert(LineWriter& line, const char* text, size_t length, TextEncoding from, EscapeStyle style) {
    if (from == TextEncoding::Windows1252) {
        AppendCp1252(line, text, length, Cp1252Pieces(style));
        return;
    }
    size_t at = 0;
    while (at < length && !line.Full) {
        // Most text is plain ASCII: a run of it goes in as one piece.
        size_t run = at;
        while (length - run >= 8 && EightPlain(text + run)) run += 8;
        while (run < length && PlainAscii(static_cast<uint8_t>(text[run]))) ++run;
        if (run > at) {
            // Whole characters only: a run that does not fit goes in as
            // far as it fits.
            const size_t room = line.Size - line.Used - 1;
            if (run - at > room) {
                AppendBytes(line, text + at, room);
                line.Full = true;
                return;
            }
            AppendBytes(line, text + at, run - at);
            at = run;
            continue;
        }
        const InertPiece piece = NextInertPiece(text + at, length - at, from, style);
        AppendBytes(line, piece.Bytes, piece.Length);
        at += piece.Consumed;
    }
}

void AppendQuoted(LineWriter& line, const char* text, size_t length, TextEncoding from, EscapeStyle style) {
    AppendBytes(line, "\"", 1);
    AppendInert(line, text, length, from, style);
    AppendBytes(line, "\"", 1);
}

void AppendQuotedWireText(LineWriter& line, const uint8_t* text, size_t length) {
    AppendQuoted(line, reinterpret_cast<const char*>(text), length, TextEncoding::Windows1252, EscapeStyle::Plain);
}

void AppendJsonWireText(LineWriter& line, const uint8_t* text, size_t length) {
    AppendQuoted(line, reinterpret_cast<const char*>(text), length, TextEncoding::Windows1252, EscapeStyle::Json);
}

void CopyPrintableAscii(char* out, size_t size, const char* text, size_t width) {
    if (size == 0) return;
    // Its length first: three comparisons a byte were most of the copy.
    const size_t n = strnlen(text, width < size - 1 ? width : size - 1);
    for (size_t i = 0; i < n; ++i) out[i] = PrintableAscii(text[i]);
    out[n] = '\0';
}

Utf8Character NextUtf8Character(const char* text, size_t length) {
    Utf8Character character;
    character.CodePoint = DecodeUtf8(text, length, &character.Consumed);
    if (character.CodePoint >= 0) character.Byte = Cp1252FromUnicode(static_cast<uint32_t>(character.CodePoint));
    return character;
}

Conversion Utf8ToCp1252(const char* text, size_t length, char* out, size_t size) {
    Conversion conversion;
    if (size == 0) {
        conversion.Result = length > 0 ? ConversionResult::TooLong : ConversionResult::Done;
        return conversion;
    }
    size_t at = 0;
    while (at < length) {
        const Utf8Character character = NextUtf8Character(text + at, length - at);
        if (character.CodePoint < 0) {
            conversion.Result = ConversionResult::NotUtf8;
            break;
        }
        if (character.Byte < 0) {
            conversion.Result = ConversionResult::NoByte;
            conversion.CodePoint = character.CodePoint;
            break;
        }
        if (conversion.Length + 1 >= size) {
            conversion.Result = ConversionResult::TooLong;
            break;
        }
        out[conversion.Length++] = static_cast<char>(character.Byte);
        at += character.Consumed;
    }
    out[conversion.Length] = '\0';
    conversion.At = at;
    return conversion;
}

size_t Cp1252ToUtf8(const char* text, size_t length, char* out, size_t size) {
    if (size == 0) return 0;
    size_t used = 0;
    for (size_t i = 0; i < length; ++i) {
        const int32_t point = Cp1252ToUnicode(static_cast<uint8_t>(text[i]));
        const size_t next = AppendUtf8(out, size - 1, used, point < 0 ? 0xFFFDu : static_cast<uint32_t>(point));
        if (next == used) break;
        used = next;
    }
    out[used] = '\0';
    return used;
}
