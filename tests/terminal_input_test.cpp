// What the terminal sends for keys, read into keys without a terminal: a
// lone Escape, Alt with a key, and the unknown escape sequences that must
// never arrive as typed text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/terminal_input.h"

namespace {

constexpr uint32_t kEsc = kTermEscape;
constexpr uint32_t kF10 = 0x112;  // any key code: the decoder hands them on as they are

TermInput C(uint32_t character) {
    return {TermInputKind::Character, character};
}
TermInput K(uint32_t code) {
    return {TermInputKind::KeyCode, code};
}
// The end of a burst: nothing more has arrived for now.
const TermInput Pause{};

std::vector<TermInput> Text(const std::string& text) {
    std::vector<TermInput> inputs;
    for (unsigned char c : text) inputs.push_back(C(c));
    return inputs;
}

std::vector<TermInput> Join(std::initializer_list<std::vector<TermInput>> parts) {
    std::vector<TermInput> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A key as the table writes it: "x", "Alt+x", "Esc", "#274" (a key code).
std::string Name(const TermKey& key) {
    std::string name = key.Alt ? "Alt+" : "";
    if (key.Kind == TermInputKind::KeyCode) return name + "#" + std::to_string(key.Code);
    if (key.Code == kEsc) return name + "Esc";
    if (key.Code < 0x80) return name + static_cast<char>(key.Code);
    return name + "U+" + std::to_string(key.Code);
}

// Reads from a list of inputs; a Pause in it is what a read finds between
// two bursts. Past the end nothing more arrives.
struct ListSource {
    std::vector<TermInput> Inputs;
    size_t Next = 0;
    std::vector<bool> WaitAllowed;  // of each read that took an input

    static TermInput Read(void* context, bool waitingOnly) {
        auto* self = static_cast<ListSource*>(context);
        if (self->Next == self->Inputs.size()) return Pause;
        self->WaitAllowed.push_back(!waitingOnly);
        return self->Inputs[self->Next++];
    }
};

std::vector<std::string> ReadAll(ListSource& source) {
    TermKeyDecoder decoder;
    std::vector<std::string> keys;
    const TermInputSource from{ListSource::Read, &source};
    // Each read of a key takes at least one input, so this many reads
    // always reach the end.
    for (size_t guard = 0; guard <= source.Inputs.size(); ++guard) {
        const TermKey key = ReadTermKey(decoder, from);
        if (key.Kind != TermInputKind::None) keys.push_back(Name(key));
    }
    EXPECT_EQ(source.Next, source.Inputs.size()) << "inputs left unread";
    EXPECT_EQ(decoder.State, TermDecoderState::Ground);
    return keys;
}

struct DecodeCase {
    const char* Name;
    std::vector<TermInput> Inputs;
    std::vector<std::string> Keys;
};

TEST(TerminalInput, KeysFromWhatTheTerminalSends) {
    const std::vector<TermInput> longParameters(kTermSequenceLimit - 1, C('0'));
    const DecodeCase cases[] = {
        {"text", Join({Text("ab "), {C(0xE9)}}), {"a", "b", " ", "U+233"}},
        {"key codes pass", {K(kF10), C('x')}, {"#274", "x"}},
        {"lone Escape, then a pause", {C(kEsc), Pause, C('x')}, {"Esc", "x"}},
        {"Escape at the end of what came", {C('x'), C(kEsc)}, {"x", "Esc"}},
        {"Escape and a key in one burst is Alt", {C(kEsc), C('x'), C('y')}, {"Alt+x", "y"}},
        {"Alt with a character beyond ASCII", {C(kEsc), C(0xE9)}, {"Alt+U+233"}},
        {"Alt with a key code", {C(kEsc), K(kF10)}, {"Alt+#274"}},
        {"Escape twice: the first alone", {C(kEsc), C(kEsc), Pause}, {"Esc", "Esc"}},
        {"Escape twice, then a key: Escape, Alt", {C(kEsc), C(kEsc), C('x')}, {"Esc", "Alt+x"}},
        {"Escape three times", {C(kEsc), C(kEsc), C(kEsc), Pause}, {"Esc", "Esc", "Esc"}},
        {"an unknown CSI sequence vanishes", Join({Text("\x1b[99~"), Text("z")}), {"z"}},
        {"CSI with intermediate bytes", Join({Text("\x1b[1;5 q"), Text("z")}), {"z"}},
        {"CSI cut short by a pause", Join({Text("\x1b[12;"), {Pause}, Text("z")}), {"z"}},
        {"CSI cut short by a key code, which goes too", Join({Text("\x1b[1"), {K(kF10)}, Text("z")}), {"z"}},
        {"an Escape inside CSI is a parameter", Join({Text("\x1b[1\x1b"), Text("Az")}), {"z"}},
        {"an unknown SS3 sequence vanishes", Text("\x1bOPx"), {"x"}},
        {"SS3 takes a key code as its last", {C(kEsc), C('O'), K(kF10), C('x')}, {"x"}},
        {"SS3 cut short by a pause", Join({Text("\x1bO"), {Pause}, Text("x")}), {"x"}},
        {"the longest CSI vanishes whole", Join({Text("\x1b["), longParameters, Text("Az")}), {"z"}},
        {"past the longest CSI, text again", Join({Text("\x1b["), longParameters, Text("0Az")}), {"A", "z"}},
        {"pauses between keys change nothing", {Pause, C('a'), Pause, Pause, C('b')}, {"a", "b"}},
    };
    for (const DecodeCase& c : cases) {
        ListSource source{c.Inputs, 0, {}};
        EXPECT_EQ(ReadAll(source), c.Keys) << c.Name;
    }
}

// The source may wait for the first input of a key, never for the rest of
// one: what follows an Escape counts only if it came in the same burst.
TEST(TerminalInput, WaitsOnlyBetweenKeys) {
    ListSource source{Join({Text("a\x1b[1~"), Text("\x1bx"), {C(kEsc), Pause}}), 0, {}};
    ReadAll(source);
    const std::vector<bool> allowed{true, true, false, false, false, true, false, true, false};
    EXPECT_EQ(source.WaitAllowed, allowed);
}

// Fed one input at a time, with the state carried between calls, the
// decoder gives the keys the reader gives.
TEST(TerminalInput, FedOneByOneAsRead) {
    const std::vector<TermInput> inputs = Join({Text("a\x1b[99~b\x1bx\x1b"), {Pause}, Text("\x1bOPc")});
    TermKeyDecoder decoder;
    std::vector<std::string> fed;
    for (const TermInput& input : inputs) {
        TermKey key;
        if (TermDecodeInput(decoder, input, &key)) fed.push_back(Name(key));
    }
    ListSource source{inputs, 0, {}};
    EXPECT_EQ(fed, ReadAll(source));
    EXPECT_EQ(fed, (std::vector<std::string>{"a", "b", "Alt+x", "Esc", "c"}));
}

// The keys the menu bar knows by name, from what the reader below hands on.
TEST(TerminalInput, KeysAsTheMenuBarTakesThem) {
    constexpr TermMenuKeyCodes codes{0x104, 0x105, 0x103, 0x102, 0x157, kF10};
    const struct {
        TermKey Key;
        MenuKeyKind Kind;
        bool Alt;
    } cases[] = {
        {{TermInputKind::Character, '\r', false}, MenuKeyKind::Enter, false},
        {{TermInputKind::Character, '\n', false}, MenuKeyKind::Enter, false},
        {{TermInputKind::KeyCode, 0x157, false}, MenuKeyKind::Enter, false},
        {{TermInputKind::Character, kEsc, false}, MenuKeyKind::Escape, false},
        {{TermInputKind::KeyCode, 0x104, false}, MenuKeyKind::Left, false},
        {{TermInputKind::KeyCode, 0x105, false}, MenuKeyKind::Right, false},
        {{TermInputKind::KeyCode, 0x103, false}, MenuKeyKind::Up, false},
        {{TermInputKind::KeyCode, 0x102, false}, MenuKeyKind::Down, false},
        {{TermInputKind::KeyCode, kF10, false}, MenuKeyKind::F10, false},
        {{TermInputKind::KeyCode, 0x199, false}, MenuKeyKind::Other, false},
        {{TermInputKind::Character, 'f', true}, MenuKeyKind::Character, true},
        {{TermInputKind::Character, '\r', true}, MenuKeyKind::Character, true},
        {{TermInputKind::KeyCode, kF10, true}, MenuKeyKind::Other, true},
        {{TermInputKind::KeyCode, 0x104, true}, MenuKeyKind::Other, true},
    };
    for (const auto& c : cases) {
        const MenuKey key = TermMenuKey(c.Key, codes);
        EXPECT_EQ(key.Kind, c.Kind) << Name(c.Key);
        EXPECT_EQ(key.Alt, c.Alt) << Name(c.Key);
        if (key.Kind == MenuKeyKind::Character) {
            EXPECT_EQ(key.Character, c.Key.Code) << Name(c.Key);
        }
    }
}

}  // namespace
