#!/usr/bin/env bash
# Losing the terminal ends the program, whatever it was doing. Started in
# a session of its own, so no hang-up signal comes, and its terminal then
# killed (the whole tmux server) while the main loop runs, while the File
# menu is open and while the About box is open: each time Tarvik exits at
# once with code 1, instead of reading a dead terminal for ever.
source "$(dirname "$0")/lib.sh"

read -r listen send <<<"$(free_ports 2 | tr "\n" " ")"
write_link_settings "$WORK" "$listen" "$send" demo

for state in loop menu about; do
    launch_detached
    wait_until 10 "Tarvik to start" screen_has "Orvane for Velor"
    pid=$(cat "$WORK/pid")
    BACKGROUND+=("$pid")
    keys h
    wait_until 5 "the link to open" screen_has "Press S to connect to Velor"
    open_state "$state"
    tmux_ kill-server
    wait_until 10 "Tarvik to end without its terminal ($state)" exited
    [ "$(cat "$WORK/exit.code")" = 1 ] || fail "exit code $(cat "$WORK/exit.code") after losing the terminal ($state)"
    if kill -0 "$pid" 2>/dev/null; then fail "still running after losing the terminal ($state)"; fi
    rm -f "$WORK/exit.code" "$WORK/pid"
done
echo "PASS"
