#!/usr/bin/env bash
# In a locale that is not UTF-8 (LANG=C) every character outside ASCII
# shows as a highlighted "?" and cannot be sent: pasted text with one in it
# loses that character only, never the rest of the paste.
source "$(dirname "$0")/lib.sh"

read -r listen send <<<"$(free_ports 2 | tr "\n" " ")"
write_link_settings "$WORK" "$listen" "$send" demo
"$UDP_TOOL" listen "$send" 120 >"$WORK/sim.log" 2>&1 &
BACKGROUND+=($!)
LOCALE_OVERRIDE=C start_tarvik

sent() {
    grep -q "^$1" "$WORK/sim.log"
}

keys h
wait_until 5 "the link to open" screen_has "Press S to connect to Velor"
keys t
wait_until 5 "the editor" screen_has "Type message"
# One paste: all of it arrives at once.
tmux_ send-keys -t "$PANE" -l -- "x é y z"
keys Enter
wait_until 5 "the line without the é" sent "MST 68 4d 53 54 00 78 20 20 79 20 7a 00"

# Received text beyond ASCII shows as a highlighted "?".
"$UDP_TOOL" send "$listen" MSO 132 4 $'caf\xe9'
wait_until 5 "the chat line" screen_has "caf?"

exit_cleanly
echo "PASS"
