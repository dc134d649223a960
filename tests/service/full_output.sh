#!/usr/bin/env bash
# Standard output a full pipe that nobody reads: the journal must never
# hold the loop. A disallowed track is still rejected and corrected; once
# the pipe is read again, the lines that could not be written are counted
# in the journal, and the program still ends cleanly.
source "$(dirname "$0")/lib.sh"

write_settings
write_rules "$WORK" "Welcome" "Not yet." 20 "Not this track." KX1
{
    # Far more journal than a pipe and Tarvik's buffer hold together.
    for ((i = 0; i < 3000; i++)); do printf '+0.001 mso "a chat line long enough to fill the pipe quickly, number %d"\n' "$i"; done
    printf '6 track TZ1\n'
} >"$WORK/flood.scn"
start_simulator "$WORK/flood.scn"

mkfifo "$WORK/output"
sleep 600 <"$WORK/output" &  # holds the pipe open and never reads it
READER=$!
BACKGROUND+=("$READER")
OUTPUT=$WORK/output start_service

wait_until 30 "the reject" has "$SIMLOG" 'recv MST text="Not this track."'
wait_until 30 "the correction" has "$SIMLOG" 'recv MST text="/track KX1"'
reject=$(grep -nF 'recv MST text="Not this track."' "$SIMLOG" | head -n1 | cut -d: -f1)
correction=$(grep -nF 'recv MST text="/track KX1"' "$SIMLOG" | head -n1 | cut -d: -f1)
[ "$reject" -lt "$correction" ] || fail "the correction came before the reject"
kill -0 "$SERVICE_PID" || fail "tarvik-service ended with its output full"

# Someone reads again: what waited comes out, then the count of what was
# dropped. The new reader holds the pipe before the old one lets go.
exec 4<"$WORK/output"
cat <&4 >"$JOURNAL" &
BACKGROUND+=($!)
exec 4<&-
kill "$READER"
wait_until 20 "the count of dropped lines" has "$JOURNAL" "journal lines dropped"
dropped=$(grep -oE 'status dropped=[0-9]+' "$JOURNAL" | head -n1 | cut -d= -f2)
[ "${dropped:-0}" -gt 0 ] || fail "no lines counted as dropped"
stop_service TERM
wait_until 10 "the stop line" has "$JOURNAL" 'stop reason="SIGTERM" code=0'
echo "PASS (dropped $dropped lines)"
