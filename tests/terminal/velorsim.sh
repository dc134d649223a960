#!/usr/bin/env bash
# A session against the stand-in simulator: H then S greets it with the
# password and asks for its state; the state report shows; a chat line
# typed after T reaches it and comes back; a slash command changes the
# track it reports.
source "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

read -r listen send <<<"$(free_ports 2 | tr "\n" " ")"
password="pw-$RANDOM"
write_link_settings "$listen" "$send" "$password"
start_velorsim "$send" "$password"
start_tarvik
log="$WORK/velorsim.log"

keys h
wait_until 5 "the link to open" screen_has "Press S to connect to Velor"
keys s
wait_until 10 "the greeting" log_has "$log" "recv HLO port=$listen password=ok"
wait_until 10 "the state request" log_has "$log" "recv SST"
wait_until 10 "the state report" log_has "$log" "send STA"
# The report's counts replace the zeros of a fresh start only if the
# simulator has players; its track is what we can be sure of below.

# T, a chat line, Enter: "MST" at the simulator, back as "MSO".
keys t
wait_until 5 "the editor" screen_has "Type message"
type_text "hello from tarvik"
keys Enter
wait_until 10 "the chat line at the simulator" log_has "$log" 'recv MST text="hello from tarvik"'
wait_until 10 "the chat line back on screen" row_is 7 "$(printf '%*s%s' $(((80 - 17) / 2)) '' 'hello from tarvik')"

# A slash command: the next report carries the new track.
keys /
type_text "track KX1"
keys Enter
wait_until 10 "the command at the simulator" log_has "$log" 'recv MST text="/track KX1"'
wait_until 10 "the new track on screen" screen_has ", Track KX1"

grep -qF -- "$password" "$log" && fail "the simulator logged the password"

keys F10
wait_until 5 "the File menu" screen_has "│ Exit │"
keys Enter
expect_clean_exit
echo "PASS"
