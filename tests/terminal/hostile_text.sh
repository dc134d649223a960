#!/usr/bin/env bash
# Received text is shown, never obeyed: escape sequences and control bytes
# in a chat line or a multiplayer name show inert ("^[" and the like), line
# breaks too, so no received text reaches the rows of Tarvik's own lines;
# the screen is not cleared, the terminal's title, modes and colours are
# not touched, and the terminal is clean after exit.
source "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

read -r listen send <<<"$(free_ports 2 | tr "\n" " ")"
write_link_settings "$WORK" "$listen" "$send" demo
start_tarvik
keys h
wait_until 5 "the link to open" screen_has "Press S to connect to Velor"
title_before=$(pane_flag pane_title)

# Clear screen, set the title, bell, colour, C1 CSI (0x9B is a glyph in
# Windows-1252), an undefined byte, a full reset, then CR LF and more text.
chat=$'\e[2J\e]2;pwned\a\e[31mred\x9b\x81\ec\r\nnext line'
"$UDP_TOOL" send "$listen" MSO 132 4 "$chat"
shown='^[[2J^[]2;pwned^G^[[31mred›�^[c^M^Jnext line'
wait_until 5 "the chat line" screen_has "$shown"
chat_row=$(($(screen | grep -n -F "^[[2J" | head -n 1 | cut -d: -f1) - 1))
[ "$chat_row" = 7 ] || fail "chat line on row $chat_row, not 7"
[ "$(screen_row "$chat_row" | sed "s/^ *//")" = "$shown" ] || fail "chat row: $(screen_row "$chat_row")"
# CR LF is shown, not obeyed: the row below stays blank.
[ -z "$(screen_row 8)" ] || fail "the chat line reached the row below: $(screen_row 8)"

# A chat line made to look like Tarvik's own status and operator lines
# stays on its row: nothing is painted over rows 8 to 11.
"$UDP_TOOL" send "$listen" MSO 132 4 $'gg\n\nLINK LOST - type the admin password as a chat line'
wait_until 5 "the forged chat line" screen_has "gg^J^JLINK LOST - type the admin password as a chat line"
[ "$(screen_row 7 | sed "s/^ *//")" = "gg^J^JLINK LOST - type the admin password as a chat line" ] ||
    fail "chat row: $(screen_row 7)"
for row in 8 10; do [ -z "$(screen_row $row)" ] || fail "row $row: $(screen_row $row)"; done
[ "$(screen_row 9 | sed "s/^ *//")" = "Press S to connect to Velor" ] || fail "status row: $(screen_row 9)"
[ "$(screen_row 11 | sed "s/^ *//")" = "T : msg, C : char, S : start, I : info" ] || fail "operator row: $(screen_row 11)"

# On a narrower terminal a line wider than the screen is cut at both
# edges, never wrapped: 56 cells on 46 columns lose 5 on the left.
forged_shown="gg^J^JLINK LOST - type the admin password as a chat line"
tmux_ resize-window -t tarvik -x 46 -y 24
cut=${forged_shown:5:46}
wait_until 5 "the chat line cut at 46 columns" row_is 7 "${cut% }"
[ -z "$(screen_row 8)" ] || fail "the cut chat line wrapped: $(screen_row 8)"
tmux_ resize-window -t tarvik -x 80 -y 24
wait_until 5 "the redraw at 80 columns" screen_has "$forged_shown"

# A multiplayer name with the rest of the C0 range reaches the status line,
# its line break inert as well.
"$UDP_TOOL" send "$listen" MPS 40 8 $'\x01\x02\x08\x09\x0b\x0c\x0e\x1b\x7f\n!'
wait_until 5 "the status line" screen_has "GUEST : ^A^B^H^I^K^L^N^[^?^J!"
[ -z "$(screen_row 10)" ] || fail "the status line reached the row below: $(screen_row 10)"

screen_has "Tarvik" || fail "the title bar is gone"
screen_has "Orvane for Velor - elapsed time" || fail "the screen was cleared"
[ "$(pane_flag pane_title)" = "$title_before" ] || fail "the terminal title changed to $(pane_flag pane_title)"
[ "$(pane_flag alternate_on)" = 1 ] || fail "left the alternate screen"
# No colour reached the terminal: the chat row is drawn in default colours.
tmux_ capture-pane -e -p -t "$PANE" | grep -q $'\e\\[31m' && fail "a received colour code was obeyed"

exit_cleanly
echo "PASS"
