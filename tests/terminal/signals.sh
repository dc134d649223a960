#!/usr/bin/env bash
# Ending from outside: SIGTERM, SIGHUP and SIGINT close the window like
# File, Exit (code 0, terminal restored), while Ctrl-C typed at the
# keyboard is only a key. Without a usable terminal the program says why
# and fails.
source "$(dirname "$0")/lib.sh"

read -r listen send <<<"$(free_ports 2 | tr "\n" " ")"
write_link_settings "$listen" "$send"

# No terminal at all.
if "$TARVIK" </dev/null >/dev/null 2>"$WORK/no-tty.err"; then fail "ran without a terminal"; fi
grep -q "terminal" "$WORK/no-tty.err" || fail "no reason given without a terminal: $(cat "$WORK/no-tty.err")"

# A terminal of an unknown type: says so, gives the terminal back.
TERM_OVERRIDE=no-such-terminal-type launch_tarvik
wait_until 10 "Tarvik to give up" exited
[ "$(cat "$WORK/exit.code")" != 0 ] || fail "exit code 0 with an unknown terminal type"
grep -q 'unknown terminal type TERM="no-such-terminal-type"' "$WORK/stderr.txt" ||
    fail "unexpected message: $(cat "$WORK/stderr.txt")"
tmux -S "$SOCK" kill-server
rm -f "$WORK/exit.code" "$WORK/stty.after"

for signal in TERM HUP INT; do
    start_tarvik
    keys h
    wait_until 5 "the link to open" screen_has "Press S to connect to Velor"
    keys C-c
    wait_until 5 "Ctrl-C as a key" screen_has "Unknown Key (^C)"
    kill -0 "$TARVIK_PID" || fail "Ctrl-C ended the program"
    kill -s "$signal" "$TARVIK_PID"
    expect_clean_exit
    tmux -S "$SOCK" kill-server
    rm -f "$WORK/exit.code" "$WORK/stty.after"
done
echo "PASS"
