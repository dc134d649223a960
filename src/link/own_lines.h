// The chat lines Tarvik itself sent lately. The simulator shows every
// plain line typed at its prompt to everyone, Tarvik's own included, as a
// chat line ("MSO"); without this record Tarvik would hear its own words
// as a driver's, and a rule could answer itself for ever.
#pragma once

#include <cstddef>
#include <cstdint>

// How long a sent line waits for its echo, and how many lines wait at once.
constexpr uint32_t kOwnLineEchoMs = 10000;
constexpr int kOwnLineCount = 16;

// A plain line (not a "/" command) has just been sent at `now`.
void NoteOwnLine(const char* text, uint32_t now);
// Whether the chat text `text` (as received, at most `length` bytes) is
// the echo of a line sent within kOwnLineEchoMs: the line itself, or the
// line after a name and ": ", as a simulator may show who said it. Each
// sent line is matched once.
bool TakeOwnEcho(const uint8_t* text, size_t length, uint32_t now);
// Forgets every line (a fresh run).
void ForgetOwnLines();
