#include "console/terminal_input.h"

namespace {

// A CSI sequence ends with one byte of this range, after parameter and
// intermediate bytes below it.
bool IsFinalByte(const TermInput& input) {
    return input.Kind == TermInputKind::Character && input.Code >= 0x40 && input.Code <= 0x7E;
}

bool IsCharacter(const TermInput& input, uint32_t character) {
    return input.Kind == TermInputKind::Character && input.Code == character;
}

bool Emit(TermInputKind kind, uint32_t code, bool alt, TermKey* out) {
    out->Kind = kind;
    out->Code = code;
    out->Alt = alt;
    return true;
}

}  // namespace

bool TermDecodeInput(TermKeyDecoder& decoder, const TermInput& input, TermKey* out) {
    const bool nothing = input.Kind == TermInputKind::None;
    switch (decoder.State) {
        case TermDecoderState::Ground:
            if (nothing) return false;
            if (IsCharacter(input, kTermEscape)) {
                decoder.State = TermDecoderState::Escape;
                return false;
            }
            return Emit(input.Kind, input.Code, false, out);
        case TermDecoderState::Escape:
            // Escape again: the first stands alone, the second waits for
            // what follows it as the first did.
            if (nothing || IsCharacter(input, kTermEscape)) {
                if (nothing) decoder.State = TermDecoderState::Ground;
                return Emit(TermInputKind::Character, kTermEscape, false, out);
            }
            if (IsCharacter(input, '[')) {
                decoder.State = TermDecoderState::Csi;
                decoder.SequenceLength = 0;
                return false;
            }
            if (IsCharacter(input, 'O')) {
                decoder.State = TermDecoderState::Ss3;
                return false;
            }
            decoder.State = TermDecoderState::Ground;
            return Emit(input.Kind, input.Code, true, out);
        case TermDecoderState::Csi:
            // A key code or a pause cuts the sequence short; the key code
            // goes with it.
            if (input.Kind != TermInputKind::Character || IsFinalByte(input) ||
                ++decoder.SequenceLength == kTermSequenceLimit)
                decoder.State = TermDecoderState::Ground;
            return false;
        case TermDecoderState::Ss3:
            decoder.State = TermDecoderState::Ground;
            return false;
    }
    return false;
}

MenuKey TermMenuKey(const TermKey& key, const TermMenuKeyCodes& codes) {
    MenuKey menu;
    menu.Alt = key.Alt;
    if (key.Kind == TermInputKind::Character) {
        menu.Kind = MenuKeyKind::Character;
        menu.Character = key.Code;
        if (!key.Alt && (key.Code == '\r' || key.Code == '\n')) menu.Kind = MenuKeyKind::Enter;
        if (!key.Alt && key.Code == kTermEscape) menu.Kind = MenuKeyKind::Escape;
        return menu;
    }
    if (key.Kind != TermInputKind::KeyCode || key.Alt) return menu;
    const struct {
        uint32_t Code;
        MenuKeyKind Kind;
    } named[] = {{codes.Left, MenuKeyKind::Left}, {codes.Right, MenuKeyKind::Right}, {codes.Up, MenuKeyKind::Up},
                 {codes.Down, MenuKeyKind::Down}, {codes.Enter, MenuKeyKind::Enter}, {codes.F10, MenuKeyKind::F10}};
    for (const auto& n : named)
        if (key.Code == n.Code) menu.Kind = n.Kind;
    return menu;
}

TermKey ReadTermKey(TermKeyDecoder& decoder, const TermInputSource& source) {
    for (;;) {
        const bool pending = decoder.State != TermDecoderState::Ground;
        const TermInput input = source.Read(source.Context, pending);
        TermKey key;
        if (TermDecodeInput(decoder, input, &key)) return key;
        // A sequence thrown away at the end of its burst: what follows is
        // read afresh, as between keys.
        if (input.Kind == TermInputKind::None && !pending) return key;
    }
}
