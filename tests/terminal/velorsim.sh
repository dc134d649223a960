#!/usr/bin/env bash
# A session against the stand-in simulator: H then S greets it with the
# password and asks for its state; the reports show on the state lines; a
# chat line holding escape sequences shows inert; a line typed after T
# reaches it and comes back; a slash command changes the reported track;
# C passes one key on with its Shift state.
source "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

read -r listen send <<<"$(free_ports 2 | tr "\n" " ")"
password="pw-$RANDOM"
write_link_settings "$WORK" "$listen" "$send" "$password"
cat >"$WORK/session.scn" <<'SCN'
# After the greeting: a race with three players, then a hostile chat line.
# The connection count stays at 1, so no welcome goes out meanwhile.
3 state players=3 conns=1 finished=1 race=race qual=0 laps=5 flags=game,multi
+0.5 mso "\x1b[2J\x1b]2;pwned\x07\x1b[31mred\x9b\x81"
SCN
start_simulator "$send" "$password" --scenario "$WORK/session.scn"
start_tarvik
log="$WORK/velorsim.log"

expect_line() {  # row, text: the row holds the text centred on 80 columns
    wait_until 10 "row $1 to read '$2'" row_is "$1" "$(printf '%*s%s' $(((80 - ${#2}) / 2)) '' "$2")"
}

keys h
wait_until 5 "the link to open" screen_has "Press S to connect to Velor"
keys s
wait_until 10 "the greeting" has "$log" "recv HLO port=$listen password=ok"
wait_until 10 "the state request" has "$log" "recv SST"
# Its first report: the server alone on KX1 in the lobby.
wait_until 10 "the first report" has "$log" 'send STA players=0 conns=1 finished=0 race=none qual=0 laps=0 track="KX1" flags=multi'
# A key repaints at once; I asks again, for the same report. The bar
# shows how long ago the simulator was last heard from.
keys i
wait_until 5 "the link's health" screen_has "last datagram "
expect_line 3 "0 Players / 0 Finished / 1 Conn"
expect_line 4 "NO RACE :  Qual 0, Laps 0, Track KX1"
expect_line 5 "multi"
# The scenario's race.
expect_line 3 "3 Players / 1 Finished / 1 Conn"
expect_line 4 "RACE :  Qual 0, Laps 5, Track KX1"
expect_line 5 "game, multi"
expect_line 7 "^[[2J^[]2;pwned^G^[[31mred›�"
[ "$(pane_flag alternate_on)" = 1 ] || fail "the chat line moved the terminal off its screen"
screen_has "Tarvik" || fail "the chat line cleared the screen"

# T, a chat line, Enter: "MST" at the simulator, back as "MSO".
keys t
wait_until 5 "the editor" screen_has "Type message"
type_text "hello from tarvik"
keys Enter
wait_until 10 "the chat line at the simulator" has "$log" 'recv MST text="hello from tarvik"'
expect_line 7 "hello from tarvik"

# A slash command: the next report carries the new track.
keys /
type_text "track MR2"
keys Enter
wait_until 10 "the command at the simulator" has "$log" 'recv MST text="/track MR2"'
expect_line 4 "RACE :  Qual 0, Laps 5, Track MR2"

# C, then a capital A: one keystroke with Shift.
keys c
wait_until 5 "the key prompt" screen_has "Press key to send"
type_text "A"
wait_until 10 "the keystroke at the simulator" has "$log" "recv SCH code=65 modifiers=1"

grep -qF -- "$password" "$log" && fail "the simulator logged the password"

exit_cleanly
echo "PASS"
