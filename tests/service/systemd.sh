#!/usr/bin/env bash
# Under systemd: with standard output on the journal's stream (named by
# JOURNAL_STREAM), lines carry a priority prefix and no time; with
# NOTIFY_SOCKET and WATCHDOG_USEC, readiness once the link is open, a
# status line, the watchdog pings and the stop reach the notification
# socket (when built with libsystemd). Debug lines only with --verbose.
source "$(dirname "$0")/lib.sh"

write_settings
start_simulator
start_notify_sink
[ ${#NOTIFY[@]} -gt 0 ] && NOTIFY+=(WATCHDOG_USEC=1000000)
stream=$(journal_stream "$JOURNAL")
env JOURNAL_STREAM="$stream" "${NOTIFY[@]}" "$SERVICE" --dir "$WORK" </dev/null >>"$JOURNAL" 2>"$WORK/stderr.txt" &
SERVICE_PID=$!
BACKGROUND+=("$SERVICE_PID")
wait_until 10 "the login" logged_in
wait_until 10 "the answer" has "$JOURNAL" "<6>link answered"
head -n 1 "$JOURNAL" | grep -q '^<6>start version=' || fail "the first line is not a prefixed start: $(head -n 1 "$JOURNAL")"
grep -qE '^<[0-7]>' "$JOURNAL" || fail "no priority prefix"
grep -vqE '^<[0-7]>' "$JOURNAL" && fail "a line without a priority prefix"
grep -qE '^<[0-7]>[0-9]{4}-' "$JOURNAL" && fail "a line with a time: the journal stamps its own"
# The routine stays out without --verbose: standard input, /dev/null here
# as under systemd, ended in the first cycle, and is no news.
grep -q '^<7>' "$JOURNAL" && fail "a debug line without --verbose: $(grep -m1 '^<7>' "$JOURNAL")"
has "$JOURNAL" "command closed" && fail "the end of standard input was journaled without --verbose"

if [ ${#NOTIFY[@]} -gt 0 ]; then
    wait_until 10 "readiness" has "$WORK/notify.txt" "READY=1|STATUS=announced to 127.0.0.1:$SIM_PORT, no answer yet"
    wait_until 10 "the status" has "$WORK/notify.txt" "STATUS=logged in to 127.0.0.1:$SIM_PORT, 0 players, track KX1"
    wait_until 10 "the watchdog pings" at_least 3 "$WORK/notify.txt" "WATCHDOG=1"
fi
kill -TERM "$SERVICE_PID"
code=0
wait "$SERVICE_PID" || code=$?
[ "$code" = 0 ] || fail "exit code $code"
tail -n 1 "$JOURNAL" | grep -qx '<6>stop reason="SIGTERM" code=0' || fail "the stop line: $(tail -n 1 "$JOURNAL")"
if [ ${#NOTIFY[@]} -gt 0 ]; then
    wait_until 5 "the stop notification" has "$WORK/notify.txt" "STOPPING=1"
fi
echo "PASS"
