// What people hand velorsim (the command line, the password file, scenario
// files): whole numbers, files read whole, and their bytes shown inert in
// its own messages, so that a file cannot steer the terminal it is
// reported on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Whole numbers as velorsim takes them, stricter than the settings files:
// 1 to 9 digits, nothing else (no sign, no blanks), at most `max`. False
// leaves `value` alone.
bool ParseWholeNumber(std::string_view text, uint32_t max, uint32_t& value);

// 0 to 15 for a hexadecimal digit, -1 for anything else.
int HexDigit(char c);

// `text` (normally UTF-8) made safe to print, as wire/inert_text.h makes
// it: `"` and `\` escaped with a backslash, controls, the characters that
// reorder or hide text and bytes that are not UTF-8 as \xNN, one per
// byte; other characters as they are.
std::string Inert(std::string_view text);
// The same in double quotes.
std::string Quoted(std::string_view text);

// Reads the whole file at `path`. False with `error` naming the file and
// the system's reason ("cannot read the scenario "x.scn": Is a
// directory"), or saying it is longer than `maxBytes`. `what` names the
// file's role in that message.
bool ReadWholeFile(const std::string& path, const char* what, size_t maxBytes, std::string& text,
                   std::string& error);
