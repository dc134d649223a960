// What a terminal sends when a key is pressed, read into keys, apart from
// any terminal. The reader below curses (frontends/terminal) hands on
// characters and the key codes of the escape sequences it knows; what is
// left to tell apart is Escape itself: Escape pressed alone, Escape and a
// key in one burst (the terminal's way of sending Alt with that key), and
// the rest of a sequence that was not known (CSI or SS3), which must never
// arrive as typed text.
#pragma once

#include <cstdint>

#include "console/menu_bar.h"

enum class TermInputKind : uint8_t {
    None,       // nothing (more) has arrived
    Character,  // a typed character: its code point
    KeyCode,    // a key the reader below knew by its sequence: its code
};

// One thing read from the terminal.
struct TermInput {
    TermInputKind Kind = TermInputKind::None;
    uint32_t Code = 0;
};

// One key as the program takes it.
struct TermKey {
    TermInputKind Kind = TermInputKind::None;  // None: no key
    uint32_t Code = 0;
    bool Alt = false;  // Escape and this key in one burst
};

constexpr uint32_t kTermEscape = 0x1B;
// The longest unknown CSI sequence thrown away whole, its parameter and
// intermediate bytes and final byte counted: what follows a longer one is
// read as typed text again.
constexpr int kTermSequenceLimit = 64;

enum class TermDecoderState : uint8_t {
    Ground,    // between keys
    Escape,    // an Escape, waiting to see what follows it in the burst
    Csi,       // inside an unknown "ESC [" sequence
    Ss3,       // after "ESC O", one more to throw away
};

struct TermKeyDecoder {
    TermDecoderState State = TermDecoderState::Ground;
    int SequenceLength = 0;  // of the CSI sequence being thrown away
};

// Takes the next input, or the news that nothing more is waiting (an input
// of kind None), which ends a burst: a lone Escape is then a key, and an
// unknown sequence cut short is thrown away. Returns true with the key in
// `out` once one is complete. Every input is taken: it either belongs to
// the key returned, or to a sequence thrown away, or waits in the state.
// Escape twice gives a lone Escape, and the second starts afresh.
bool TermDecodeInput(TermKeyDecoder& decoder, const TermInput& input, TermKey* out);

// Where the inputs come from: `Read` hands the next one, or one of kind
// None. With `waitingOnly` it hands only one that has arrived already
// (the rest of a burst); otherwise it may wait as long as its reader wants.
struct TermInputSource {
    TermInput (*Read)(void* context, bool waitingOnly);
    void* Context = nullptr;
};

// The next key from `source`, or one of kind None when nothing more has
// arrived. Waits (as the source sees fit) only between keys.
TermKey ReadTermKey(TermKeyDecoder& decoder, const TermInputSource& source);

// The codes of the keys the menu bar knows by name, as the reader below
// numbers them.
struct TermMenuKeyCodes {
    uint32_t Left, Right, Up, Down, Enter, F10;
};

// A key as the menu bar takes it: Enter (CR, LF or the keypad's), a lone
// Escape, the arrows and F10 by name, any other character as itself; with
// Alt, a character stays one and a named key is none.
MenuKey TermMenuKey(const TermKey& key, const TermMenuKeyCodes& codes);
