// The 8-bit character codes of the keys that are not text, as the window
// delivers them to OnCharKey; every front-end turns its keys into these.
#pragma once

#include <cstdint>

constexpr uint8_t kKeyBackspace = 8;
constexpr uint8_t kKeyTab = 9;
constexpr uint8_t kKeyLineFeed = 10;  // Ctrl with Enter
constexpr uint8_t kKeyEnter = 13;
constexpr uint8_t kKeyEscape = 27;
constexpr uint8_t kKeyFirstPrintable = 32;
constexpr uint8_t kKeyDelete = 127;  // Ctrl with Backspace; most terminals' Backspace
