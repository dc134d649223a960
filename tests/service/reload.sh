#!/usr/bin/env bash
# A reload that would make things worse is refused: a Setup.txt whose
# track count is no number (every track would be allowed), then a named
# pipe in its place (which must not hold the service up). Each finding is
# journaled, then the refusal; the rules in force stay, so a disallowed
# track is still corrected afterwards. A good file then replaces them and
# the journal says what changed.
source "$(dirname "$0")/lib.sh"

write_settings
write_rules "$WORK" "Welcome" "Not yet." 20 "Not this track." KX1 MR2
start_simulator
mkfifo "$WORK/input"
exec 3<>"$WORK/input"  # held open, so standard input does not end
INPUT=$WORK/input start_service
wait_until 10 "the login" logged_in
wait_until 10 "the answer" has "$JOURNAL" "link answered"

printf 'Welcome\nHi\nReply\nWait\nWindow\n20\nNo\nCount\ntwo\nTracks\nKX1\n' >"$WORK/Setup.txt"
kill -HUP "$SERVICE_PID"
wait_until 10 "the first refusal" has "$JOURNAL" 'settings refused file="Setup.txt" findings=2'
has "$JOURNAL" 'settings finding text="Setup.txt:9: the track count \"two\" is no number' ||
    fail "the finding was not journaled"

rm "$WORK/Setup.txt"
mkfifo "$WORK/Setup.txt"
kill -HUP "$SERVICE_PID"
wait_until 10 "the second refusal" at_least 2 "$JOURNAL" 'settings refused'
has "$JOURNAL" 'it is a named pipe (FIFO)' || fail "the pipe was not named as such"
has "$JOURNAL" "settings reloaded" && fail "a broken file was taken"

# The old list still holds: a track outside it is refused and corrected.
echo "/track TZ1" >&3
wait_until 10 "the track change" has "$SIMLOG" 'recv MST text="/track TZ1"'
wait_until 10 "the reject" has "$SIMLOG" 'recv MST text="Not this track."'
wait_until 10 "the correction" has "$SIMLOG" 'recv MST text="/track KX1"'

rm "$WORK/Setup.txt"
write_rules "$WORK" "Welcome" "Not yet." 20 "Not this track." KX1 MR2 TZ1
kill -HUP "$SERVICE_PID"
wait_until 10 "the good reload" has "$JOURNAL" 'settings reloaded file="Setup.txt" changed="tracks"'
stop_service TERM
echo "PASS"
