// What a terminal sends for keys, through the terminal's key decoder and
// on into the menu bar, with no program around them, so each input takes
// microseconds. Each byte of the input is read twice.
//
// As what the terminal sends: 0xFF is a pause (the end of a burst),
// 0xF0 to 0xFE a key code the reader below knew, any other byte that
// character. Every input is read exactly once and never past the end; the
// reader waits only between keys; fed one input at a time, or split in two
// at any point with the state carried over, the decoder gives the same
// keys; no key is made of nothing, and Alt never comes with a byte that
// begins a sequence. The keys then drive the menu bar, whose state stays
// whole.
//
// As what the operator pressed: 0xFF an unknown CSI sequence, 0xFE an
// unknown SS3 one, 0xF0 to 0xFD a key code, 0xE0 to 0xEF Alt with the
// next key, Escape a lone Escape, any other byte that character. Sent as
// a terminal sends them, they read back as exactly those keys, the
// unknown sequences gone.
#include <cstddef>
#include <cstdint>

#include "console/menu_bar.h"
#include "console/terminal_input.h"
#include "fuzz_fail.h"
#include "platform/ui.h"

namespace {

constexpr int kMaxInputs = 8192;
constexpr uint32_t kFirstKeyCode = 0x100;

// The key codes as the menu bar takes them, and as clicks.
enum : uint32_t {
    kLeft = kFirstKeyCode,
    kRight,
    kUp,
    kDown,
    kKeypadEnter,
    kF10,
    kClickFile,
    kClickHelp,
    kClickItem,
    kClickFrame,
    kClickOut,
};

struct Inputs {
    TermInput List[kMaxInputs];
    int Count = 0;

    void Add(TermInputKind kind, uint32_t code) {
        if (Count < kMaxInputs) List[Count++] = TermInput{kind, code};
    }
    void Add(const char* text) {
        for (const char* c = text; *c != '\0'; ++c) Add(TermInputKind::Character, static_cast<uint8_t>(*c));
    }
};

struct Keys {
    TermKey List[kMaxInputs + 1];
    int Count = 0;

    void Add(const TermKey& key) {
        FUZZ_CHECK(Count <= kMaxInputs);
        List[Count++] = key;
    }
};

bool Same(const TermKey& a, const TermKey& b) {
    return a.Kind == b.Kind && a.Code == b.Code && a.Alt == b.Alt;
}

bool SameKeys(const Keys& a, const Keys& b) {
    if (a.Count != b.Count) return false;
    for (int i = 0; i < a.Count; ++i)
        if (!Same(a.List[i], b.List[i])) return false;
    return true;
}

// Hands out the inputs one by one, as a terminal would, and sees how it
// is asked.
struct ListSource {
    const Inputs* From = nullptr;
    const TermKeyDecoder* Decoder = nullptr;
    int Next = 0;

    static TermInput Read(void* context, bool waitingOnly) {
        auto* self = static_cast<ListSource*>(context);
        // Waiting is for between keys only.
        FUZZ_CHECK(waitingOnly || self->Decoder->State == TermDecoderState::Ground);
        FUZZ_CHECK(self->Next <= self->From->Count);
        if (self->Next == self->From->Count) return TermInput{};
        return self->From->List[self->Next++];
    }
};

// Reads every key, as the terminal's pump does, until nothing more comes.
void ReadAll(const Inputs& inputs, Keys* keys) {
    TermKeyDecoder decoder;
    ListSource source{&inputs, &decoder, 0};
    const TermInputSource from{ListSource::Read, &source};
    // Each read takes at least one input or finds none left.
    for (int reads = 0;; ++reads) {
        FUZZ_CHECK(reads <= inputs.Count + 1);
        const TermKey key = ReadTermKey(decoder, from);
        if (key.Kind != TermInputKind::None) {
            keys->Add(key);
        } else if (source.Next == inputs.Count) {
            break;
        }
    }
    FUZZ_CHECK(decoder.State == TermDecoderState::Ground);
}

// Feeds inputs [from, to) one at a time, with the state carried over.
void Feed(TermKeyDecoder& decoder, const Inputs& inputs, int from, int to, Keys* keys) {
    for (int i = from; i < to; ++i) {
        TermKey key;
        if (TermDecodeInput(decoder, inputs.List[i], &key)) keys->Add(key);
    }
}

void FeedEnd(TermKeyDecoder& decoder, Keys* keys) {
    TermKey key;
    if (TermDecodeInput(decoder, TermInput{}, &key)) keys->Add(key);
    FUZZ_CHECK(decoder.State == TermDecoderState::Ground);
}

void CheckKey(const TermKey& key) {
    FUZZ_CHECK(key.Kind != TermInputKind::None);
    if (key.Alt && key.Kind == TermInputKind::Character)
        FUZZ_CHECK(key.Code != kTermEscape && key.Code != '[' && key.Code != 'O');
}

constexpr TermMenuKeyCodes kMenuCodes{kLeft, kRight, kUp, kDown, kKeypadEnter, kF10};

bool IsClick(const TermKey& key) {
    return key.Kind == TermInputKind::KeyCode && !key.Alt && key.Code >= kClickFile && key.Code <= kClickOut;
}

// The keys, and the key codes that stand for clicks, through the menu bar.
void DriveMenuBar(const Keys& keys) {
    MenuBarState bar;
    for (int i = 0; i < keys.Count; ++i) {
        const TermKey& key = keys.List[i];
        const bool wasActive = MenuBarActive(bar);
        MenuStep step;
        bool opens = false;
        if (IsClick(key)) {
            const MenuClickPlace places[] = {MenuClickPlace::Label, MenuClickPlace::Label, MenuClickPlace::Item,
                                             MenuClickPlace::Frame, MenuClickPlace::Elsewhere};
            const int menu = key.Code == kClickHelp ? 1 : 0;
            const MenuClickPlace place = places[key.Code - kClickFile];
            opens = place == MenuClickPlace::Label;
            step = MenuBarClick(bar, place, menu);
        } else {
            const MenuKey menuKey = TermMenuKey(key, kMenuCodes);
            opens = (menuKey.Kind == MenuKeyKind::F10 && !menuKey.Alt) ||
                    (menuKey.Alt && menuKey.Kind == MenuKeyKind::Character && MenuOfMnemonic(menuKey.Character) != kNoMenu);
            step = MenuBarKey(bar, menuKey);
        }
        // An active bar takes everything; a closed one only what opens it.
        FUZZ_CHECK(step.Taken == (wasActive || opens));
        FUZZ_CHECK(bar.Menu == kNoMenu || (bar.Menu >= 0 && bar.Menu < kMenuBarMenus));
        FUZZ_CHECK(!bar.Dropped || MenuBarActive(bar));
        if (step.Command != 0) {
            FUZZ_CHECK(wasActive && !MenuBarActive(bar));
            FUZZ_CHECK(step.Command == kCommandExit || step.Command == kCommandAbout);
        }
    }
}

void AsSent(const uint8_t* data, size_t size) {
    static Inputs inputs;
    inputs.Count = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF) {
            inputs.Add(TermInputKind::None, 0);
        } else if (data[i] >= 0xF0) {
            inputs.Add(TermInputKind::KeyCode, kFirstKeyCode + (data[i] - 0xF0u));
        } else {
            inputs.Add(TermInputKind::Character, data[i]);
        }
    }
    static Keys read;
    read.Count = 0;
    ReadAll(inputs, &read);
    for (int i = 0; i < read.Count; ++i) CheckKey(read.List[i]);

    static Keys fed;
    fed.Count = 0;
    TermKeyDecoder decoder;
    Feed(decoder, inputs, 0, inputs.Count, &fed);
    FeedEnd(decoder, &fed);
    FUZZ_CHECK(SameKeys(read, fed));

    // Split where the input's first byte says.
    const int split = size == 0 ? 0 : data[0] % (inputs.Count + 1);
    static Keys halves;
    halves.Count = 0;
    TermKeyDecoder first;
    Feed(first, inputs, 0, split, &halves);
    TermKeyDecoder second = first;
    Feed(second, inputs, split, inputs.Count, &halves);
    FeedEnd(second, &halves);
    FUZZ_CHECK(SameKeys(read, halves));

    DriveMenuBar(read);
}

void AsPressed(const uint8_t* data, size_t size) {
    static Inputs sent;
    static Keys pressed;
    sent.Count = 0;
    pressed.Count = 0;
    bool alt = false;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = data[i];
        const bool withAlt = alt;
        alt = false;
        if (byte == 0xFF) {
            sent.Add("\x1b[1;99~");
        } else if (byte == 0xFE) {
            sent.Add("\x1bOQ");
        } else if (byte >= 0xF0) {
            const uint32_t code = kFirstKeyCode + (byte - 0xF0u);
            if (withAlt) sent.Add(TermInputKind::Character, kTermEscape);
            sent.Add(TermInputKind::KeyCode, code);
            pressed.Add(TermKey{TermInputKind::KeyCode, code, withAlt});
        } else if (byte >= 0xE0) {
            alt = true;
        } else if (byte == kTermEscape) {
            // Alone: nothing follows in its burst.
            sent.Add(TermInputKind::Character, kTermEscape);
            sent.Add(TermInputKind::None, 0);
            pressed.Add(TermKey{TermInputKind::Character, kTermEscape, false});
        } else {
            // Alt with a byte that begins a sequence cannot be told from it.
            const bool altKey = withAlt && byte != '[' && byte != 'O';
            if (altKey) sent.Add(TermInputKind::Character, kTermEscape);
            sent.Add(TermInputKind::Character, byte);
            pressed.Add(TermKey{TermInputKind::Character, byte, altKey});
        }
    }
    static Keys read;
    read.Count = 0;
    ReadAll(sent, &read);
    FUZZ_CHECK(SameKeys(read, pressed));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInputs / 8) return 0;
    AsSent(data, size);
    AsPressed(data, size);
    return 0;
}
