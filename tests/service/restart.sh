#!/usr/bin/env bash
# The simulator restarts: velorsim is stopped and started again on the
# same port, forgetting the login. tarvik-service finds it silent, asks,
# announces again and is logged in again by itself, and its rules act
# again: a disallowed track reported after the restart is corrected. With
# --verbose the watchdog's routine question is journaled too.
source "$(dirname "$0")/lib.sh"

write_settings
write_rules "$WORK" "Welcome" "Not yet." 20 "Not this track." KX1 MR2
start_simulator
start_service --watchdog 2 --verbose
wait_until 10 "the first login" logged_in
wait_until 10 "the first answer" has "$JOURNAL" "link answered"

stop_background "$VELORSIM_PID"
printf '0.5 track TZ1\n' >"$WORK/again.scn"
start_simulator "$WORK/again.scn"

# Silent 2 s: "SST"; 10 s more: "HLO" and "SST" again.
wait_until 40 "the second login" at_least 2 "$SIMLOG" "recv HLO port=$LISTEN_PORT password=ok"
wait_until 10 "the reject after the restart" has "$SIMLOG" 'recv MST text="Not this track."'
wait_until 10 "the correction after the restart" has "$SIMLOG" 'recv MST text="/track KX1"'
has "$JOURNAL" "watchdog silent seconds=2" || fail "the silence was not journaled"
has "$JOURNAL" "watchdog announce seconds=" || fail "the new announcement was not journaled"
wait_until 10 "the second answer" at_least 2 "$JOURNAL" "link answered"
stop_service TERM
echo "PASS"
