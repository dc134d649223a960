/*
 * Holds the menu table and the state machine that moves a MenuBarState between inactive, name
 * selected and menu dropped. MenuBarKey and MenuBarClick each take one event, change the state in
 * place and return whether the bar took it. Both leave through Close, which resets the state, so a
 * command is returned only as the bar closes.
 */
#include "console/menu_bar.h"

#include "platform/ui.h"
#include "wire/text.h"

// As the Windows build's resource script has menu 109.
const MenuBarMenu kMenuBar[kMenuBarMenus] = {
    {"File", 0, {"Exit", 1, kCommandExit}},
    {"Help", 0, {"About ...", 0, kCommandAbout}},
};

namespace {

// The letters are ASCII: no other character upper-cases to one of them.
bool SameLetter(uint32_t character, char letter) {
    // The range check must come before the cast to a byte: without it 0x146 would be cut to 0x46
    // and match "F".
    return character < 0x80 && AsciiUpper(static_cast<uint8_t>(character)) == AsciiUpper(static_cast<uint8_t>(letter));
}

void Drop(MenuBarState& bar, int menu) {
    bar.Menu = menu;
    bar.Dropped = true;
}

MenuStep Close(MenuBarState& bar, int command) {
    bar = MenuBarState{};
    return {true, command};
}

}  // namespace

int MenuOfMnemonic(uint32_t character) {
    for (int m = 0; m < kMenuBarMenus; ++m)
        if (SameLetter(character, kMenuBar[m].Label[kMenuBar[m].Mnemonic])) return m;
    return kNoMenu;
}

MenuStep MenuBarKey(MenuBarState& bar, const MenuKey& key) {
    const int named = key.Kind == MenuKeyKind::Character ? MenuOfMnemonic(key.Character) : kNoMenu;
    if (!MenuBarActive(bar)) {
        if (key.Kind == MenuKeyKind::F10 && !key.Alt) {
            bar.Menu = 0;
            return {true, 0};
        }
        if (key.Alt && named != kNoMenu) {
            Drop(bar, named);
            return {true, 0};
        }
        return {};
    }
    const MenuStep taken{true, 0};
    // Alt is handled ahead of the key kinds, so Alt with F10, Escape or an arrow is swallowed and
    // changes nothing.
    if (key.Alt) {
        if (named != kNoMenu) Drop(bar, named);
        return taken;
    }
    switch (key.Kind) {
        case MenuKeyKind::Left:
            // Adding the count keeps the remainder from going negative: from menu 0, (0 + 2 - 1) %
            // 2 is 1. Dropped is left as it was, so a dropped menu's neighbour shows dropped too.
            bar.Menu = (bar.Menu + kMenuBarMenus - 1) % kMenuBarMenus;
            return taken;
        case MenuKeyKind::Right:
            bar.Menu = (bar.Menu + 1) % kMenuBarMenus;
            return taken;
        case MenuKeyKind::F10:
            return Close(bar, 0);
        default:
            break;
    }
    if (!bar.Dropped) {
        if (key.Kind == MenuKeyKind::Enter || key.Kind == MenuKeyKind::Down || key.Kind == MenuKeyKind::Up)
            bar.Dropped = true;
        if (key.Kind == MenuKeyKind::Escape) return Close(bar, 0);
        if (named != kNoMenu) Drop(bar, named);
        return taken;
    }
    const MenuBarItem& item = kMenuBar[bar.Menu].Item;
    if (key.Kind == MenuKeyKind::Enter ||
        (key.Kind == MenuKeyKind::Character && SameLetter(key.Character, item.Label[item.Mnemonic])))
        return Close(bar, item.Command);
    if (key.Kind == MenuKeyKind::Escape) bar.Dropped = false;
    // Dropped is still true here, since Escape names no menu, so changing Menu is enough to show
    // the other one.
    if (named != kNoMenu) bar.Menu = named;
    return taken;
}

MenuStep MenuBarClick(MenuBarState& bar, MenuClickPlace place, int menu) {
    // The index is checked before it reaches the table; a label out of range counts as a click
    // elsewhere.
    const bool onLabel = place == MenuClickPlace::Label && menu >= 0 && menu < kMenuBarMenus;
    if (!MenuBarActive(bar)) {
        if (!onLabel) return {};
        Drop(bar, menu);
        return {true, 0};
    }
    if (bar.Dropped && place == MenuClickPlace::Item) return Close(bar, kMenuBar[bar.Menu].Item.Command);
    if (bar.Dropped && place == MenuClickPlace::Frame) return {true, 0};
    if (onLabel && (menu != bar.Menu || !bar.Dropped)) {
        Drop(bar, menu);
        return {true, 0};
    }
    return Close(bar, 0);
}
