#!/usr/bin/env bash
# A login that is never answered: velorsim knows another password and
# refuses Tarvik's "HLO" without a word. Past --answer-timeout,
# tarvik-service journals one error that says what to check (at error
# priority on systemd's journal stream) and says it in systemd's status
# line; once velorsim takes the password, the next announcement is
# answered and the service says so.
source "$(dirname "$0")/lib.sh"

write_settings
printf 'wrong\n' >"$WORK/password.txt"
start_simulator
start_notify_sink
stream=$(journal_stream "$JOURNAL")
env JOURNAL_STREAM="$stream" "${NOTIFY[@]}" "$SERVICE" --dir "$WORK" --watchdog 1 --answer-timeout 2 \
    </dev/null >>"$JOURNAL" 2>"$WORK/stderr.txt" &
SERVICE_PID=$!
BACKGROUND+=("$SERVICE_PID")

wait_until 10 "the refused login" has "$SIMLOG" "password=wrong"
error="<3>link unanswered simulator=\"127.0.0.1:$SIM_PORT\" seconds=2 check=\"the address and ports in orvane_cfg.txt, the admin password, and that the simulator's admin interface is on and reachable\""
wait_until 10 "the error line" has "$JOURNAL" "$error"
if [ ${#NOTIFY[@]} -gt 0 ]; then
    wait_until 10 "the status line" has "$WORK/notify.txt" "STATUS=no answer from 127.0.0.1:$SIM_PORT for 2 s: check the address and ports"
fi

# The simulator's password put right: the watchdog's next announcement
# (10 s after its question) logs in, the only error still the first.
stop_background "$VELORSIM_PID"
printf '%s\n' "$PASSWORD" >"$WORK/password.txt"
start_simulator
wait_until 30 "the login" logged_in
wait_until 10 "the answer" has "$JOURNAL" "<6>link answered simulator=\"127.0.0.1:$SIM_PORT\""
[ "$(count "$JOURNAL" "link unanswered")" = 1 ] || fail "the error was said more than once"
if [ ${#NOTIFY[@]} -gt 0 ]; then
    wait_until 10 "the status after the answer" has "$WORK/notify.txt" "STATUS=logged in to 127.0.0.1:$SIM_PORT"
fi
grep -qF -- "$PASSWORD" "$JOURNAL" && fail "the journal holds the password"
kill -TERM "$SERVICE_PID"
code=0
wait "$SERVICE_PID" || code=$?
[ "$code" = 0 ] || fail "exit code $code"
echo "PASS"
