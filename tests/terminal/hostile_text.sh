#!/usr/bin/env bash
# Received text is shown, never obeyed: escape sequences and control bytes
# in a chat line or a multiplayer name show inert ("^[" and the like), the
# screen is not cleared, the terminal's title, modes and colours are not
# touched, and the terminal is clean after exit.
source "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

read -r listen send <<<"$(free_ports 2 | tr "\n" " ")"
write_link_settings "$listen" "$send"
start_tarvik
keys h
wait_until 5 "the link to open" screen_has "Press S to connect to Velor"
title_before=$(pane_flag pane_title)

# Clear screen, set the title, bell, colour, C1 CSI (0x9B is a glyph in
# Windows-1252), an undefined byte, a full reset, then CR LF and more text.
chat=$'\e[2J\e]2;pwned\a\e[31mred\x9b\x81\ec\r\nnext line'
"$UDP_TOOL" send "$listen" MSO 132 4 "$chat"
wait_until 5 "the chat line" screen_has "^[[2J^[]2;pwned^G^[[31mred›�^[c"
chat_row=$(($(screen | grep -n -F "^[[2J" | cut -d: -f1) - 1))
[ "$chat_row" = 7 ] || fail "chat line on row $chat_row, not 7"
[ "$(screen_row "$chat_row" | sed "s/^ *//")" = "^[[2J^[]2;pwned^G^[[31mred›�^[c" ] || fail "chat row: $(screen_row "$chat_row")"
# CR LF continues the text on the row below.
[ "$(screen_row $((chat_row + 1)) | sed "s/^ *//")" = "next line" ] || fail "no continuation row"

# A multiplayer name with the rest of the C0 range reaches the status line.
"$UDP_TOOL" send "$listen" MPS 40 8 $'\x01\x02\x08\x09\x0b\x0c\x0e\x1b\x7f!'
wait_until 5 "the status line" screen_has "GUEST : ^A^B^H^I^K^L^N^[^?!"

screen_has "Tarvik" || fail "the title bar is gone"
screen_has "Orvane for Velor - elapsed time" || fail "the screen was cleared"
[ "$(pane_flag pane_title)" = "$title_before" ] || fail "the terminal title changed to $(pane_flag pane_title)"
[ "$(pane_flag alternate_on)" = 1 ] || fail "left the alternate screen"
# No colour reached the terminal: the chat row is drawn in default colours.
tmux -S "$SOCK" capture-pane -e -p -t "$PANE" | grep -q $'\e\\[31m' && fail "a received colour code was obeyed"

keys F10
wait_until 5 "the File menu" screen_has "│ Exit │"
keys Enter
expect_clean_exit
echo "PASS"
