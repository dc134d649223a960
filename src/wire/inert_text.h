// Texts from outside (the wire, the settings files, a command line, a
// folder's name) made safe to write where a person or another program
// reads them, and the conversions between the wire's Windows-1252 and
// UTF-8. The one place that decides what is shown as it is and what is
// escaped; the characters themselves are in cp1252.h. Nothing here
// allocates.
//
// Inert text is UTF-8 in which `"` and `\` are escaped with a backslash
// and every byte of a character that could steer a terminal, break a
// line, reorder or hide the text around it is written as \xNN (the byte of
// the original text, whichever its encoding). So it can neither move the
// cursor, nor end a line or a quoted field early, nor make a reader see
// something other than what came, and it reads back to the exact bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/line_writer.h"

enum class TextEncoding : uint8_t { Windows1252, Utf8 };

// Plain: as the logs and the plain journal write it. Json: the inside of
// a JSON string whose value reads exactly like the plain form, except that
// `"` needs no backslash there: the backslashes of \\ and \xNN are
// themselves escaped, so a JSON reader gets \xNN and never the byte.
enum class EscapeStyle : uint8_t { Plain, Json };

// Code points never written as they are: the C0 and C1 controls and DEL,
// and the characters that reorder or hide text: the bidirectional
// embeddings, overrides, isolates and marks (U+202A to U+202E, U+2066 to
// U+2069, U+200E, U+200F, U+061C), the line and paragraph separators, and
// every character that is invisible by default (zero-width characters,
// the soft hyphen, fillers, variation selectors, tags and the like).
bool IsHiddenOrControl(uint32_t codePoint);

// The inert form of one character: at most four bytes, each escaped in
// the JSON style.
constexpr size_t kInertPieceWidth = 20;
struct InertPiece {
    char Bytes[kInertPieceWidth] = {};
    uint8_t Length = 0;    // of Bytes
    uint8_t Consumed = 0;  // bytes of the text it stands for, at least 1
};

// The first character of text[0..length), length at least 1, made inert.
InertPiece NextInertPiece(const char* text, size_t length, TextEncoding from, EscapeStyle style);

// `text` made inert, one character after the other: a line that fills up
// ends between two characters, never inside an escape.
void AppendInert(LineWriter& line, const char* text, size_t length, TextEncoding from, EscapeStyle style);
// The same between double quotes.
void AppendQuoted(LineWriter& line, const char* text, size_t length, TextEncoding from, EscapeStyle style);

// Windows-1252 from the wire or the settings files, quoted: plain, and as
// a JSON string.
void AppendQuotedWireText(LineWriter& line, const uint8_t* text, size_t length);
void AppendJsonWireText(LineWriter& line, const uint8_t* text, size_t length);

// The printable filter, for text that goes where no escape would be read
// (an error line on a terminal, systemd's one-line status): printable
// ASCII (space to ~) as it is, every other byte '?'.
inline char PrintableAscii(char c) {
    // One comparison, not two: 0x20 to 0x7E, what lies below wrapped above.
    return static_cast<unsigned char>(c) - 0x20u < 0x5Fu ? c : '?';
}
// Up to `width` bytes of `text`, to its 0 byte, through PrintableAscii,
// cut to fit `out`.
void CopyPrintableAscii(char* out, size_t size, const char* text, size_t width);

// One character of UTF-8 text and its Windows-1252 byte.
struct Utf8Character {
    int32_t CodePoint = -1;  // -1: a malformed sequence
    int Byte = -1;           // -1: Windows-1252 has none (or malformed)
    size_t Consumed = 1;     // at least 1
};
Utf8Character NextUtf8Character(const char* text, size_t length);

enum class ConversionResult : uint8_t { Done, NotUtf8, NoByte, TooLong };
struct Conversion {
    ConversionResult Result = ConversionResult::Done;
    size_t Length = 0;       // bytes written to `out`, without the 0 byte
    size_t At = 0;           // where in the text the conversion stopped
    int32_t CodePoint = -1;  // the character that has no byte (NoByte)
};

// UTF-8 to Windows-1252 into `out`, 0-terminated. Stops at the first
// malformed sequence, at the first character Windows-1252 lacks, or when
// `out` is full; what came before it stays converted.
Conversion Utf8ToCp1252(const char* text, size_t length, char* out, size_t size);

// Windows-1252 to UTF-8 into `out`, 0-terminated; the five undefined
// bytes become U+FFFD. A character that does not fit whole ends the text.
// Returns the bytes written, without the 0 byte.
size_t Cp1252ToUtf8(const char* text, size_t length, char* out, size_t size);
