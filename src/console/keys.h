// The operator's keys: single-letter commands, and the line editor for
// chat lines and slash commands.
#pragma once

#include <cstdint>

void OnCharKey(uint8_t key);
void HandleCommandKey(uint8_t key);
void HandleMessageKey(uint8_t key);

// Up and Down in the line editor: the lines sent before (with Enter or
// Tab), most recent first, and back to the line being typed past the
// newest.
// Arrow keys give no character, so this is apart from OnCharKey; it does
// nothing outside the editor.
enum class RecallDirection { Older, Newer };
void OnLineRecallKey(RecallDirection direction);
// Forgets the lines sent (tests start each run afresh).
void ResetLineRecall();
