// The menu bar the terminal and the desktop window draw themselves: how
// keys and clicks move through File and Help, as in a Windows window.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "console/menu_bar.h"
#include "platform/ui.h"

namespace {

// Where the bar stands: "closed", "File", "Help dropped", ...
std::string Describe(const MenuBarState& bar) {
    if (!MenuBarActive(bar)) return "closed";
    return std::string(kMenuBar[bar.Menu].Label) + (bar.Dropped ? " dropped" : "");
}

std::string CommandName(int command) {
    if (command == kCommandExit) return "Exit";
    if (command == kCommandAbout) return "About";
    return command == 0 ? "" : "command " + std::to_string(command);
}

int MenuNamed(const std::string& name) {
    for (int m = 0; m < kMenuBarMenus; ++m)
        if (name == kMenuBar[m].Label) return m;
    return kNoMenu;
}

MenuKey KeyNamed(const std::string& name) {
    MenuKey key;
    std::string rest = name;
    if (rest.rfind("Alt+", 0) == 0 && rest.size() > 4) {
        key.Alt = true;
        rest = rest.substr(4);
    }
    const struct {
        const char* Name;
        MenuKeyKind Kind;
    } named[] = {{"Left", MenuKeyKind::Left},   {"Right", MenuKeyKind::Right}, {"Up", MenuKeyKind::Up},
                 {"Down", MenuKeyKind::Down},   {"Enter", MenuKeyKind::Enter}, {"Esc", MenuKeyKind::Escape},
                 {"F10", MenuKeyKind::F10},     {"Tab", MenuKeyKind::Other}};
    for (const auto& n : named)
        if (rest == n.Name) key.Kind = n.Kind;
    if (rest.rfind("U+", 0) == 0) {
        key.Kind = MenuKeyKind::Character;
        key.Character = static_cast<uint32_t>(std::stoul(rest.substr(2), nullptr, 16));
    } else if (rest.size() == 1) {
        key.Kind = MenuKeyKind::Character;
        key.Character = static_cast<unsigned char>(rest[0]);
    }
    return key;
}

// Plays `script` from a closed bar: keys ("F10", "Alt+f", "x", "Esc") and
// clicks ("click:Help" on a name, "click:item", "click:frame",
// "click:out"). Returns where the bar ends, the commands chosen, and the
// keys and clicks the bar did not take (which reach the program).
std::string Play(const std::string& script) {
    MenuBarState bar;
    std::string chosen;
    std::string passed;
    std::istringstream tokens(script);
    std::string token;
    while (tokens >> token) {
        MenuStep step;
        if (token.rfind("click:", 0) == 0) {
            const std::string where = token.substr(6);
            MenuClickPlace place = MenuClickPlace::Elsewhere;
            if (where == "item") place = MenuClickPlace::Item;
            if (where == "frame") place = MenuClickPlace::Frame;
            if (MenuNamed(where) != kNoMenu) place = MenuClickPlace::Label;
            step = MenuBarClick(bar, place, MenuNamed(where));
        } else {
            step = MenuBarKey(bar, KeyNamed(token));
        }
        if (step.Command != 0) {
            chosen += " " + CommandName(step.Command);
            EXPECT_FALSE(MenuBarActive(bar)) << script << ": a command chosen with the bar open";
        }
        if (!step.Taken) passed += " " + token;
        EXPECT_TRUE(!bar.Dropped || MenuBarActive(bar)) << script;
    }
    return Describe(bar) + " |" + chosen + " |" + passed;
}

struct MenuCase {
    const char* Script;
    const char* Outcome;  // where the bar ends | commands chosen | what reached the program
};

TEST(MenuBar, KeysAndClicks) {
    const MenuCase cases[] = {
        // F10 selects the first name; nothing drops down yet.
        {"F10", "File | |"},
        {"F10 Enter Enter", "closed | Exit |"},
        {"F10 Right Enter Enter", "closed | About |"},
        {"F10 Left", "Help | |"},
        {"F10 Right Right", "File | |"},
        {"F10 Down", "File dropped | |"},
        {"F10 Up", "File dropped | |"},
        {"F10 Right Down Enter", "closed | About |"},
        // An active bar takes every key; one that is no menu's letter does nothing.
        {"F10 x z Tab Enter", "File dropped | |"},
        {"F10 h", "Help dropped | |"},
        {"F10 U+192", "File | |"},
        // Escape folds a dropped menu back to its name, then leaves.
        {"F10 Enter Esc", "File | |"},
        {"F10 Enter Esc Enter Enter", "closed | Exit |"},
        {"F10 Enter Esc Esc x", "closed | | x"},
        // F10 leaves from either state.
        {"F10 F10 x", "closed | | x"},
        {"F10 Enter F10", "closed | |"},
        // Alt and a menu's letter drop it; the item's letter chooses, either case.
        {"Alt+f x", "closed | Exit |"},
        {"Alt+F X", "closed | Exit |"},
        {"Alt+h a", "closed | About |"},
        {"Alt+f a", "File dropped | |"},
        {"Alt+f h a", "closed | About |"},
        {"Alt+f Right Enter", "closed | About |"},
        {"Alt+f Left Left", "File dropped | |"},
        {"Alt+f Alt+h", "Help dropped | |"},
        {"Alt+f Alt+x Alt+Left Alt+Enter", "File dropped | |"},
        // A bar that is not active takes only F10 and Alt with a menu's letter.
        {"x Enter Esc Left Alt+x Alt+F10", "closed | | x Enter Esc Left Alt+x Alt+F10"},
        {"x Alt+f", "File dropped | | x"},
        // Clicks: a name drops its menu, the dropped one's name closes it.
        {"click:Help", "Help dropped | |"},
        {"click:out click:item", "closed | | click:out click:item"},
        {"click:File click:item", "closed | Exit |"},
        {"click:Help click:item", "closed | About |"},
        {"click:File click:frame", "File dropped | |"},
        {"click:File click:File", "closed | |"},
        {"click:File click:Help", "Help dropped | |"},
        {"click:File click:out", "closed | |"},
        {"F10 click:File", "File dropped | |"},
        {"F10 click:item", "closed | |"},
        {"Alt+h click:out x", "closed | | x"},
    };
    for (const MenuCase& c : cases) EXPECT_EQ(Play(c.Script), c.Outcome) << c.Script;
}

TEST(MenuBar, LettersOfTheMenus) {
    EXPECT_EQ(MenuOfMnemonic('f'), 0);
    EXPECT_EQ(MenuOfMnemonic('H'), 1);
    // Characters that only upper-case to a letter in some locale, and a
    // code point whose low byte is one: none is a menu's letter.
    for (uint32_t character : {0x131u, 0x17Fu, 0x146u, 0x166u, 0x0u, 0x1Bu})
        EXPECT_EQ(MenuOfMnemonic(character), kNoMenu) << character;
}

}  // namespace
