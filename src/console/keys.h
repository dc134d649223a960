// The operator's keys: single-letter commands, and the line editor for
// chat lines and slash commands.
#pragma once

#include <cstdint>

void OnCharKey(uint8_t key);
void HandleCommandKey(uint8_t key);
void HandleMessageKey(uint8_t key);
