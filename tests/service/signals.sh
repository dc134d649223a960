#!/usr/bin/env bash
# Signals: a storm of SIGHUP holds neither the rules nor the stop (each
# cycle reads Setup.txt again at most once, cycles go on in a storm as
# dense as a program can send, and SIGTERM in the middle of the storm
# still ends the service with its stop line); SIGUSR1, SIGUSR2
# and SIGALRM ask nothing of Tarvik: they are journaled and ignored.
source "$(dirname "$0")/lib.sh"

write_settings
write_rules "$WORK" "Welcome" "Not yet." 20 "Not this track." KX1
printf '1 track TZ1\n' >"$WORK/track.scn"
start_simulator "$WORK/track.scn"
start_service
wait_until 10 "the login" logged_in

# Signals sent as fast as the shell can, until this run has seen what it
# waits for: the track is corrected while the storm lasts.
storm() {
    while kill -HUP "$SERVICE_PID" 2>/dev/null; do :; done
}
storm &
STORM=$!
BACKGROUND+=("$STORM")
wait_until 60 "the reject during the storm" has "$SIMLOG" 'recv MST text="Not this track."'
wait_until 60 "the correction during the storm" has "$SIMLOG" 'recv MST text="/track KX1"'
wait_until 60 "reloads during the storm" at_least 3 "$JOURNAL" 'settings reloaded'
kill "$STORM" 2>/dev/null || true
wait "$STORM" 2>/dev/null || true
# A storm far denser than a shell loop makes (a program that does nothing
# but send SIGHUP): the cycles go on, each taking the signals that came
# as one reload, so reloads keep coming while it lasts. A sleep started
# again with the time left after each signal never ends in such a storm:
# not one reload within the bound (3 million signals, where 10 reloads
# take some 150,000 here).
reloads=$(count "$JOURNAL" 'settings reloaded')
"$TOOL" hup-storm "$SERVICE_PID" "$JOURNAL" 'settings reloaded' $((reloads + 10)) 3000000 >"$WORK/storm.txt" ||
    fail "the cycles stopped in a dense storm of SIGHUP: $(cat "$WORK/storm.txt")"
# One reload a cycle at the most, however many signals came: cycles are
# 100 ms apart at the least, so two reloads never stand closer than half
# that (a slow machine only spaces them further).
grep -oE 'T[0-9:.]+Z settings reloaded' "$JOURNAL" | awk -F'[T:Z ]' '
    { ms = (($2 * 60 + $3) * 60 + $4) * 1000 }
    NR > 1 && ms > last && ms - last < 50 { print "reloads " ms - last " ms apart"; bad = 1 }
    { last = ms }
    END { exit bad }' >"$WORK/close.txt" || fail "$(head -n 1 "$WORK/close.txt")"

# Signals that ask nothing of Tarvik: each journaled, the service goes on.
for signal in USR1 USR2 ALRM; do
    kill -s "$signal" "$SERVICE_PID"
    wait_until 10 "SIG$signal journaled" has "$JOURNAL" "signal ignored name=SIG$signal"
done
kill -0 "$SERVICE_PID" || fail "an ignored signal ended the service"

# SIGTERM in the middle of a storm: the stop wins over the reloads.
storm &
STORM=$!
BACKGROUND+=("$STORM")
reloads=$(count "$JOURNAL" 'settings reloaded')
wait_until 60 "more reloads" at_least $((reloads + 2)) "$JOURNAL" 'settings reloaded'
kill -s TERM "$SERVICE_PID"
wait_until 60 "tarvik-service to end in the storm" ended
kill "$STORM" 2>/dev/null || true
wait "$STORM" 2>/dev/null || true
[ "$(cat "$WORK/exit.code")" = 0 ] || fail "exit code $(cat "$WORK/exit.code") after SIGTERM in the storm"
tail -n 1 "$JOURNAL" | grep -q 'stop reason="SIGTERM" code=0' || fail "no stop line last after the storm"
echo "PASS"
