// The main window's menu bar (menu 109: File with Exit, Help with About
// ...) for the front-ends that draw their own, and how keys and clicks
// move through it, as in a Windows window. F10 selects the first menu's
// name; Alt with a menu's letter drops that menu. With a name selected and
// nothing dropped: Enter, Down or Up drops the menu, Left and Right move, a
// menu's letter drops that one, Escape or F10 leaves. With a menu dropped:
// Enter or the item's letter chooses the item, Left and Right move to the
// next menu, a menu's letter drops that one, Escape goes back to the name,
// F10 leaves. Alt with a menu's letter drops that menu; other Alt keys do
// nothing while the bar is active.
#pragma once

#include <cstdint>

struct MenuBarItem {
    const char* Label;
    int Mnemonic;  // index of the underlined letter in Label
    int Command;
};

// Each menu holds one item.
struct MenuBarMenu {
    const char* Label;
    int Mnemonic;
    MenuBarItem Item;
};

constexpr int kMenuBarMenus = 2;
extern const MenuBarMenu kMenuBar[kMenuBarMenus];

constexpr int kNoMenu = -1;

struct MenuBarState {
    int Menu = kNoMenu;    // the menu selected or dropped; kNoMenu while the bar is not active
    bool Dropped = false;  // its item shows
};

inline bool MenuBarActive(const MenuBarState& bar) {
    return bar.Menu != kNoMenu;
}

// The menu whose letter `character` is (either case), or kNoMenu.
int MenuOfMnemonic(uint32_t character);

enum class MenuKeyKind : uint8_t { Character, Left, Right, Up, Down, Enter, Escape, F10, Other };

// A key as the menu bar takes it; each front-end names its own keys so.
struct MenuKey {
    MenuKeyKind Kind = MenuKeyKind::Other;
    uint32_t Character = 0;  // of a Character: its code point
    bool Alt = false;
};

struct MenuStep {
    bool Taken = false;  // the key was the menu bar's: it reaches nothing else
    int Command = 0;     // the command chosen, as the bar closes; 0 for none
};

// One key to the bar, active or not. A bar that is not active takes only
// F10 and Alt with a menu's letter; an active bar takes every key.
MenuStep MenuBarKey(MenuBarState& bar, const MenuKey& key);

// Where a click landed, as the front-end that drew the bar sees it.
enum class MenuClickPlace : uint8_t {
    Label,     // on a menu's name in the bar
    Item,      // on the dropped menu's item
    Frame,     // on the dropped menu, beside its item
    Elsewhere,
};

// One click: on a name drops that menu, unless it is the one dropped
// already, which closes the bar; on the item chooses it; on the dropped
// menu's frame does nothing; anywhere else closes the bar. A bar that is
// not active takes only clicks on a name.
MenuStep MenuBarClick(MenuBarState& bar, MenuClickPlace place, int menu);
