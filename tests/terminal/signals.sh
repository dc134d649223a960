#!/usr/bin/env bash
# Ending from outside: every signal that ends the program (a fault's too,
# as abort() or kill sends it) gives the terminal back as it was found, and
# the program then dies of that same signal, so its exit status names it
# (128 + N in the shell): in the main loop, with a menu open and with the
# About box open. Ctrl-C typed at the keyboard is only a key. Without a
# usable terminal the program says why and fails.
source "$(dirname "$0")/lib.sh"

read -r listen send <<<"$(free_ports 2 | tr "\n" " ")"
write_link_settings "$WORK" "$listen" "$send" demo

# No terminal at all.
if "$TARVIK" </dev/null >/dev/null 2>"$WORK/no-tty.err"; then fail "ran without a terminal"; fi
grep -q "terminal" "$WORK/no-tty.err" || fail "no reason given without a terminal: $(cat "$WORK/no-tty.err")"

# A terminal of an unknown type: says so, gives the terminal back.
TERM_OVERRIDE=no-such-terminal-type launch_tarvik
wait_until 10 "Tarvik to give up" exited
[ "$(cat "$WORK/exit.code")" != 0 ] || fail "exit code 0 with an unknown terminal type"
grep -q 'unknown terminal type TERM="no-such-terminal-type"' "$WORK/stderr.txt" ||
    fail "unexpected message: $(cat "$WORK/stderr.txt")"
# The program has ended, and tmux may be ending with it.
end_tmux
rm -f "$WORK/exit.code" "$WORK/stty.after"

# Signal, and what is open when it comes.
for case in TERM:loop HUP:loop INT:loop QUIT:loop PIPE:loop USR1:loop USR2:loop ALRM:loop \
    TERM:menu USR1:about QUIT:about ABRT:loop SYS:menu; do
    signal=${case%%:*}
    state=${case#*:}
    start_tarvik
    keys h
    wait_until 5 "the link to open" screen_has "Press S to connect to Velor"
    if [ "$state" = loop ]; then
        keys C-c
        wait_until 5 "Ctrl-C as a key" screen_has "Unknown Key (^C)"
        kill -0 "$TARVIK_PID" || fail "Ctrl-C ended the program"
    fi
    open_state "$state"
    kill -s "$signal" "$TARVIK_PID"
    expect_exit $((128 + $(kill -l "$signal")))
    end_tmux
    rm -f "$WORK/exit.code" "$WORK/stty.after"
done

# Two signals at once, so one comes while the other is still being seen
# to: the terminal is given back from the handler and the program dies of
# one of them at once.
start_tarvik
keys h
wait_until 5 "the link to open" screen_has "Press S to connect to Velor"
kill -s STOP "$TARVIK_PID"
kill -s TERM "$TARVIK_PID"
kill -s USR2 "$TARVIK_PID"
kill -s CONT "$TARVIK_PID"
wait_until 10 "Tarvik to exit" exited
code=$(cat "$WORK/exit.code")
[ "$code" = $((128 + $(kill -l TERM))) ] || [ "$code" = $((128 + $(kill -l USR2))) ] ||
    fail "exit code $code after SIGTERM and SIGUSR2"
expect_exit "$code"
echo "PASS"
