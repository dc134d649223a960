// Readers that check what Tarvik writes for others to read, for the tests
// and the fuzzers: inert text read back to its bytes, the fields of a
// plain journal line, and JSON read strictly. They read UTF-8, escapes and
// JSON with code of their own, not the program's, so that a fault there
// is not repeated here; only the tables of what is hidden and of
// Windows-1252 are shared.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "wire/inert_text.h"

// Reads inert text (as wire/inert_text.h writes it, without its quotes)
// back to the bytes it stands for. Plain is the form inside a plain line's
// quotes; Json the value of a JSON string once JSON has been decoded, in
// which `"` stands as it is. False when it is not inert text exactly as
// that module writes it: a control byte, malformed UTF-8, a hidden
// character, a `"` out of place, a backslash that begins no \\, \" or
// \xNN, an escape of a byte that needs none, or a character the encoding
// lacks.
bool ReadInert(std::string_view inert, TextEncoding from, EscapeStyle style, std::string* bytes);

// Whether `text` is UTF-8 in which no character is a control or hidden
// (IsHiddenOrControl): what may reach a terminal.
bool ShowsOnlyWhatItSays(std::string_view text);

// A plain journal line split into what lies between its quoted texts and
// the quoted texts themselves, read back (Windows-1252). False when a
// quoted text does not end or is not inert.
struct PlainFields {
    std::string Outside;  // the line with each quoted text taken out
    // The first QuotedCount; those after them are kept for their room, so
    // that fields read line after line make nothing more on the heap.
    std::vector<std::string> Quoted;
    size_t QuotedCount = 0;
};
bool SplitPlainLine(std::string_view line, PlainFields* fields);

// A JSON text (RFC 8259, strictly: no trailing commas, no control bytes or
// malformed UTF-8 in strings, numbers as the grammar has them, nothing
// after the value) whose value is an object. Every string value inside it,
// however deep, with the key of the member it belongs to.
struct JsonString {
    std::string Key;
    std::string Value;
};
bool ParseJsonObject(std::string_view text, std::vector<JsonString>* strings);

// The same read without making room for what it finds: each string value
// in turn, with its key, decoded into `room` (its keys and the value at
// most; as long as the text is always enough) and valid only during the
// call. A visit that returns false ends the read, false.
using JsonStringVisit = bool (*)(void* context, std::string_view key, std::string_view value);
bool ReadJsonObject(std::string_view text, char* room, size_t roomSize, JsonStringVisit visit, void* context);
