#!/usr/bin/env bash
# A session against velorsim: tarvik-service starts connected (the link
# opened, "HLO" with the password, "SST"), journals its start and every
# chat line of a burst, sends the lines read on standard input and refuses
# a long one, acts on a disallowed track, reads Setup.txt again on SIGHUP
# without touching the link, and ends with code 0 on SIGTERM and SIGINT.
source "$(dirname "$0")/lib.sh"

write_settings
cat >"$WORK/session.scn" <<'SCN'
# A burst of chat at one moment, then a track the rules do not allow.
1 mso "one"
+0 mso "two"
+0 mso "three \x1b[2J"
+0 mss "Ana" "Bo" "four"
+0 mso "five"
3 track TZ1
SCN
start_simulator "$WORK/session.scn"
mkfifo "$WORK/input"
exec 3<>"$WORK/input"  # held open, so standard input does not end
INPUT=$WORK/input start_service

wait_until 10 "the login" logged_in
wait_until 10 "the state request" has "$SIMLOG" "recv SST"
wait_until 10 "the answer in the journal" has "$JOURNAL" "link answered"
for line in "start version=" "settings loaded file=\"Setup.txt\"" "link opened port=$LISTEN_PORT" \
    "link announced simulator=\"127.0.0.1:$SIM_PORT\"" "sent HLO port=$LISTEN_PORT" "sent SST" "state STA"; do
    has "$JOURNAL" "$line" || fail "the journal lacks: $line"
done
grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z start ' "$JOURNAL" ||
    fail "the start line has no ISO 8601 UTC time"

# Every chat line of the burst, not only the last, and inert.
wait_until 10 "the burst" has "$JOURNAL" 'chat MSO text="five"'
for text in 'MSO text="one"' 'MSO text="two"' 'MSO text="three \x1B[2J"' 'MSS name_a="Ana" name_b="Bo" text="four"'; do
    has "$JOURNAL" "chat $text" || fail "the journal lacks chat $text"
done
grep -q $'\x1b' "$JOURNAL" && fail "an escape byte reached the journal"

# The rules act: the reject text at once, then the correction.
wait_until 10 "the reject" has "$SIMLOG" 'recv MST text="This track is not allowed here: changing track."'
wait_until 10 "the correction" has "$SIMLOG" 'recv MST text="/track KX1"'

# Lines on standard input, sent as the editor sends them; a long one refused.
printf 'hello from stdin\n/laps 7\ncaf\xc3\xa9\n%s\n' "$(printf 'x%.0s' {1..64})" >&3
wait_until 10 "the chat line" has "$SIMLOG" 'recv MST text="hello from stdin"'
wait_until 10 "the command" has "$SIMLOG" 'recv MST text="/laps 7"'
wait_until 10 "the accented line" has "$SIMLOG" 'recv MST text="café"'
wait_until 10 "the refusal" has "$JOURNAL" "command refused reason=too-long characters=64"
has "$SIMLOG" "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx" && fail "a line too long was sent cut"

# SIGHUP: the rules read again; the new list allows TZ1, so the
# corrections stop. The link is left as it was: no second greeting.
write_rules "$WORK" "Welcome again" "Not yet." 20 "Wrong track." TZ1 KX1
kill -HUP "$SERVICE_PID"
wait_until 10 "the reload" has "$JOURNAL" \
    'settings reloaded file="Setup.txt" changed="welcome","vote_reply","reject","tracks" welcome="Welcome again"'
has "$JOURNAL" 'track_count=2 tracks="TZ1","KX1"' || fail "the reload did not journal the new tracks"
corrections=$(count "$SIMLOG" 'recv MST text="/track KX1"')
sleep 5
[ "$(count "$SIMLOG" 'recv MST text="/track KX1"')" = "$corrections" ] || fail "corrections went on after the reload"
[ "$(count "$SIMLOG" "recv HLO")" = 1 ] || fail "the reload touched the link"
kill -0 "$SERVICE_PID" || fail "SIGHUP ended the service"

grep -qF -- "$PASSWORD" "$JOURNAL" && fail "the journal holds the password"
stop_service TERM
tail -n 1 "$JOURNAL" | grep -q 'stop reason="SIGTERM" code=0' || fail "no stop line last"

# SIGINT ends it the same way.
start_service
wait_until 10 "the second login" has "$JOURNAL" "link announced"
stop_service INT
tail -n 1 "$JOURNAL" | grep -q 'stop reason="SIGINT" code=0' || fail "no stop line after SIGINT"
echo "PASS"
