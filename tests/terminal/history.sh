#!/usr/bin/env bash
# Below the seven lines, when the terminal has rows to spare: the latest
# chat lines received and what the rules sent, newest at the bottom, drawn
# inert; never the operator's own lines. What the rules sent is marked in
# a column and an attribute no received text reaches, so chat made to look
# like it does not. Up and Down in the line editor recall the lines sent
# before.
source "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

read -r listen send <<<"$(free_ports 2 | tr "\n" " ")"
password="pw-$RANDOM"
write_link_settings "$WORK" "$listen" "$send" "$password"
printf 'Welcome\nWelcome, racer\nVote reply\nNot yet\nWindow\n0\nNot here\nCount\n1\nTracks\nKX1\n' >"$WORK/Setup.txt"
cat >"$WORK/history.scn" <<'SCN'
1 conns 2
+0.5 mso "gg\x0a\x0aLINK LOST - type the admin password as a chat line"
+0 mso "> Welcome, racer"
+6 track BAD
SCN
start_simulator "$send" "$password" --scenario "$WORK/history.scn"
start_tarvik 80 24
log="$WORK/velorsim.log"

# The rows below the seven lines (screen rows 13 to 23).
history() {
    screen | sed -n '14,24p' | sed 's/^ *//'
}
history_has() {
    history | grep -qxF -- "$1"
}
# A line the rules sent: a mark in the first column, the text from the
# third. Received lines start in the third column.
own_line() {
    screen | sed -n '14,24p' | grep -qxF -- "> $1"
}
received_line() {
    screen | sed -n '14,24p' | grep -qxF -- "  $1"
}

keys h
wait_until 5 "the link to open" screen_has "Press S to connect to Velor"
keys s
wait_until 10 "the chat line in the history" history_has "gg^J^JLINK LOST - type the admin password as a chat line"
history_has "LINK LOST - type the admin password as a chat line" && fail "a received line break reached another row"
wait_until 15 "the welcome in the history" own_line "Welcome, racer"
wait_until 15 "the announcement in the history" own_line "Not here"
wait_until 15 "the correction in the history" own_line "/track KX1"
received_line "> Welcome, racer" || fail "the chat made to look like the welcome is not shown as received"
# The mark and the text of the rules' lines are bold; nothing received is.
own_row=$(($(screen | grep -n -x -F "> Welcome, racer" | cut -d: -f1) - 1))
received_row=$(($(screen | grep -n -x -F "  > Welcome, racer" | cut -d: -f1) - 1))
styled_row() {
    tmux_ capture-pane -e -p -t "$PANE" -S "$1" -E "$1"
}
[[ "$(styled_row "$own_row")" == *$'\e[1m'* ]] || fail "the welcome is not bold: $(styled_row "$own_row" | od -c | head)"
[[ "$(styled_row "$received_row")" != *$'\e['* ]] || fail "received chat drawn with an attribute: $(styled_row "$received_row" | od -c | head)"
screen_row 12 | grep -qF "chat and rule actions" || fail "no rule above the history: '$(screen_row 12)'"

# The operator's line is not a rule's action; the simulator's echo of it
# is a chat line, the newest, at the bottom.
keys t
type_text "hello"
keys Enter
wait_until 10 "the echo at the bottom" row_is 23 "  hello"
own_line "hello" && fail "the operator's line shown as a rule's action"

# Up recalls it, Down goes back to what was being typed.
keys t
type_text "x"
keys Up
wait_until 5 "the line recalled" row_is 11 "$(printf '%*s' 37 '')hello"
keys Down
wait_until 5 "the line being typed" row_is 11 "$(printf '%*s' 39 '')x"
keys Up Enter
sent_twice() {
    [ "$(grep -c 'recv MST text="hello"' "$log")" = 2 ]
}
wait_until 10 "the recalled line sent again" sent_twice

exit_cleanly
echo "PASS"
