#!/usr/bin/env bash
# Rules.toml in the service: without it nothing is said but at debug
# priority; the example loads whole; at start-up a rule with a finding is
# left out, loudly, and the others run; a reload of a file with findings is
# refused whole and the rules in force stay, while Setup.txt, read by the
# same SIGHUP, is taken on its own; a good file then replaces the rules
# and the journal says what changed. A Rules.toml that cannot be read
# stops the service, as Setup.txt does.
source "$(dirname "$0")/lib.sh"

write_settings
start_simulator

# No Rules.toml: not a word above debug.
start_service
wait_until 10 "the login" logged_in
has "$JOURNAL" "Rules.toml" && fail "a missing Rules.toml was journaled"
stop_service TERM
: >"$JOURNAL"
start_service --verbose
wait_until 10 "the debug line for the missing file" has "$JOURNAL" 'settings loaded file="Rules.toml" rules=none'
stop_service TERM

# One good rule, one with a finding: the finding, then what was taken.
cat >"$WORK/Rules.toml" <<'TOML'
[[command]]
trigger = "!rules"
reply = "Clean racing"

[[command]]
trigger = "!track"
reply = "Track: {trak}"
TOML
: >"$JOURNAL"
mkfifo "$WORK/input"
exec 3<>"$WORK/input"  # held open, so standard input does not end
INPUT=$WORK/input start_service
wait_until 10 "the link to open" has "$JOURNAL" "link announced"
has "$JOURNAL" 'settings finding text="Rules.toml:7: reply: \"{trak}\" is no variable' ||
    fail "the start-up finding was not journaled"
has "$JOURNAL" 'settings loaded file="Rules.toml" schedules=0 countdowns=0 commands=1 filters=0 lines_per_10s=5 findings=1' ||
    fail "the rules taken at start-up were not journaled"

# A broken Rules.toml and a changed Setup.txt in one reload: Setup.txt is
# taken, Rules.toml refused.
printf '[[schedule]]\nname = "x"\nevery = "soon"\nmessages = ["Hi"]\n' >"$WORK/Rules.toml"
write_rules "$WORK" "Welcome again" "Not yet." 20 "Not this track." KX1 MR2
kill -HUP "$SERVICE_PID"
wait_until 10 "the refusal" has "$JOURNAL" 'settings refused file="Rules.toml" findings=1'
has "$JOURNAL" 'settings finding text="Rules.toml:3: every: \"soon\" is no duration' || fail "the reload's finding was not journaled"
has "$JOURNAL" 'settings reloaded file="Setup.txt"' || fail "Setup.txt was not taken on its own"
has "$JOURNAL" 'settings reloaded file="Rules.toml"' && fail "a broken Rules.toml was taken"

# The example: every kind, taken whole, and what changed said.
cp "$EXAMPLES/Rules.toml" "$WORK/Rules.toml"
kill -HUP "$SERVICE_PID"
wait_until 10 "the good reload" has "$JOURNAL" 'settings reloaded file="Rules.toml"'
has "$JOURNAL" 'settings reloaded file="Rules.toml" changed="schedules","countdowns","commands","filters" schedules=3 countdowns=1 commands=2 filters=1 lines_per_10s=5' ||
    fail "the good reload did not say what changed"
stop_service TERM

# A Rules.toml that cannot be read: code 2, the file, folder and reason.
rm "$WORK/Rules.toml"
mkdir "$WORK/Rules.toml"
code=0
timeout 10 "$SERVICE" --dir "$WORK" </dev/null >"$WORK/out.txt" 2>"$WORK/err.txt" || code=$?
[ "$code" = 2 ] || fail "a folder as Rules.toml: exit code $code"
has "$WORK/err.txt" "tarvik-service: Rules.toml cannot be read, and without it the operator's rules are off: Rules.toml in \"$WORK\"" ||
    fail "a folder as Rules.toml: stderr said: $(cat "$WORK/err.txt")"
echo "PASS"
