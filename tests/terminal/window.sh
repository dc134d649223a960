#!/usr/bin/env bash
# The window on a terminal: the seven lines where they belong, centred;
# one line saying so when the terminal is too small; the menus by F10 (as on
# Windows: F10 selects the bar, Enter drops a menu, Enter chooses) and by
# mouse; the About box holding the loop; File, Exit ending the process
# with code 0 and a clean terminal.
source "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8  # so ${#text} counts characters, not bytes

read -r listen send <<<"$(free_ports 2 | tr "\n" " ")"
write_link_settings "$WORK" "$listen" "$send" demo
start_tarvik 80 24

# The row holds exactly `text`, centred across `width` columns; `got`,
# when given, is the row as read already.
expect_centred() {
    local row=$1 text=$2 width=${3:-80}
    local pad=$(((width - ${#text}) / 2))
    local want got
    want=$(printf '%*s%s' "$pad" '' "$text" | sed 's/ *$//')
    got=${4-$(screen_row "$row")}
    [ "$got" = "$want" ] || fail "row $row: want '$want', got '$got'"
}

wait_until 10 "the settings outcome" screen_has "Press H to initialise"
expect_centred 0 "Tarvik"
# The menu bar holds the link's health beside the hint.
[[ "$(screen_row 1)" == " File  Help "*" no link   F10: menu" ]] || fail "menu bar: '$(screen_row 1)'"
# Tops 0, 20, 40, 60 are consecutive rows; 90, 120 and 150 each follow a
# blank row.
# The counter moves every second: the row is read once.
elapsed=$(screen_row 2)
expect_centred 2 "Orvane for Velor - elapsed time : ${elapsed##*: }" 80 "$elapsed"
expect_centred 3 "0 Players / 0 Finished / 0 Conns"
expect_centred 4 "NO RACE :  Qual 0, Laps 0, Track "
for row in 5 6 7 8 10 11; do
    [ -z "$(screen_row "$row")" ] || fail "row $row should be blank: '$(screen_row "$row")'"
done
expect_centred 9 "Press H to initialise"

# Keys refresh at once: H opens the link and puts the key help on row 11.
keys h
wait_until 5 "the key help" screen_has "T : msg, C : char, S : start, I : info"
expect_centred 9 "Press S to connect to Velor"
expect_centred 11 "T : msg, C : char, S : start, I : info"
[[ "$(screen_row 1)" == *" link open   F10: menu" ]] || fail "menu bar after H: '$(screen_row 1)'"

# Enter in Idle mode: the carriage return in the status line continues it
# on the row below, which is the blank row.
keys Enter
wait_until 5 "the unknown key" screen_has "Unknown Key ("
expect_centred 9 "Unknown Key ("
expect_centred 10 ")"

# Too small a terminal (30 by 8 would hide lines 6 and 7) says so in one
# line with the size needed, and the program goes on: a key typed
# meanwhile is handled. Grown to the size needed, it draws normally,
# centred on 46 columns, and the About box fits beside its text.
tmux_ resize-window -t tarvik -x 30 -y 8
wait_until 5 "the size needed" screen_has "Too small: needs 46x12"
[ "$(screen | grep -c .)" = 1 ] || fail "more than one line when too small: $(screen)"
keys q
tmux_ resize-window -t tarvik -x 46 -y 12
wait_until 5 "the redraw at 46x12" row_is 3 "       0 Players / 0 Finished / 0 Conns"
expect_centred 0 "Tarvik" 46
expect_centred 9 "Unknown Key (q)" 46
expect_centred 11 "T : msg, C : char, S : start, I : info" 46
keys F10 Right Enter Enter
wait_until 5 "the About box at 46x12" screen_has "Race control for Velor, release"
[[ "$(screen_row 5)" == *"Tarvik Version 1.0"*"[  OK  ]"* ]] || fail "About box at 46 columns: '$(screen_row 5)'"
keys Escape
wait_until 5 "the About box to close" screen_lacks "Tarvik Version 1.0"
tmux_ resize-window -t tarvik -x 80 -y 24
wait_until 5 "the redraw at 80 columns" row_is 3 "                        0 Players / 0 Finished / 0 Conns"

# F10 selects File in the menu bar, as on Windows: nothing drops down yet,
# and keys go to the menu, not to the program (x is no menu's letter).
# Enter drops File with Exit highlighted; Escape goes back to the bar,
# where Enter drops it again; Escape twice leaves the menu.
keys F10
sleep 0.3
screen_lacks "│ Exit │" || fail "F10 dropped a menu at once"
keys x Enter
wait_until 5 "the File menu" screen_has "│ Exit │"
screen_lacks "Unknown Key (x)" || fail "a key typed in the menu bar reached the program"
keys Escape
wait_until 5 "the File menu to fold" screen_lacks "│ Exit │"
keys Enter
wait_until 5 "the File menu again" screen_has "│ Exit │"
keys Escape Escape
sleep 0.3  # a key right behind an Escape would come with Alt
keys z
wait_until 5 "the program to have the keys again" screen_has "Unknown Key (z)"

# F10, Right, Enter, Enter: Help, About. While it is open the loop stands
# still, so the elapsed counter does not move; Escape closes it.
keys F10 Right Enter
wait_until 5 "the Help menu" screen_has "│ About ... │"
keys Enter
wait_until 5 "the About box" screen_has "Tarvik Version 1.0"
screen_has "Race control for Velor, release " || fail "no release line"
screen_has "[  OK  ]" || fail "no OK button"
held=$(screen_row 2)
sleep 2.5
[ "$(screen_row 2)" = "$held" ] || fail "the loop ran while the About box was open"
keys Escape
wait_until 5 "the About box to close" screen_lacks "Tarvik Version 1.0"
wait_until 5 "the loop to run again" row_is_not 2 "$held"

# The same by mouse: Help in the menu bar, About in its menu, then OK.
click 1 8
wait_until 5 "the Help menu by mouse" screen_has "│ About ... │"
click 3 9
wait_until 5 "the About box by mouse" screen_has "Tarvik Version 1.0"
ok_row=$(screen | grep -n -F '[  OK  ]' | cut -d: -f1)
ok_line=$(screen_row $((ok_row - 1)))
prefix=${ok_line%%\[  OK  \]*}
click $((ok_row - 1)) $((${#prefix} - 10))  # on the box, beside the button: it stays
sleep 0.3
screen_has "Tarvik Version 1.0" || fail "a click beside OK closed the About box"
click $((ok_row - 1)) $((${#prefix} + 3))
wait_until 5 "the About box to close by OK" screen_lacks "Tarvik Version 1.0"

# Enter closes it too.
keys F10 Right Enter Enter
wait_until 5 "the About box" screen_has "Tarvik Version 1.0"
keys Enter
wait_until 5 "the About box to close by Enter" screen_lacks "Tarvik Version 1.0"

# File, Exit: F10, Enter, Enter.
exit_cleanly
echo "PASS"
