#!/usr/bin/env bash
# Runs scripts/demo.sh unattended and checks that every rule fired on the
# race night: the login, a welcome, the early vote answered and cancelled
# (and the later one left alone), the disallowed track announced and
# corrected, and Tarvik quitting from its menu.
set -euo pipefail
root=$1
build=$2
log=$(mktemp "${TMPDIR:-/tmp}/tarvik-demo-log.XXXXXX")
trap 'rm -f "$log"' EXIT

TARVIK_DEMO_BUILD=$build timeout 150 "$root/scripts/demo.sh" --headless --log "$log" ||
  { echo "FAIL: the demo did not run to its end"; cat "$log"; exit 1; }

failures=0
expect() {  # description, pattern (grep -E) that some line must match
  if ! grep -qE "$2" "$log"; then
    echo "FAIL: $1 (no line matches: $2)"
    failures=$((failures + 1))
  fi
}
refuse() {  # description, pattern that no line may match
  if grep -qE "$2" "$log"; then
    echo "FAIL: $1 (a line matches: $2)"
    failures=$((failures + 1))
  fi
}

expect "Tarvik logs in with the password" 'recv HLO port=29999 password=ok'
expect "and asks for the state" 'recv SST$'
expect "a rise in connections is welcomed" 'recv MST text="Welcome to the Tarvik demo server, have a clean race!"'
expect "the early vote gets the reply" 'recv MTC conn=3 text="Please do not vote yet, the race has only just started."'
expect "and is cancelled" 'recv VTC$'
refuse "the vote after a result is left alone" 'recv MTC conn=2'
expect "the disallowed track is announced" 'recv MST text="This track is not allowed here: changing track."'
expect "and corrected to the allowed track nearest its code" 'recv MST text="/track RV1"'
expect "keep-alives flow after 30 seconds" 'recv ACK$'
refuse "the password never shows" 'password=demo|"demo"'

# Order matters: the reply comes before the cancel, the announcement
# before the correction.
order() {  # first pattern, second pattern
  local a b
  a=$(grep -nE "$1" "$log" | head -n 1 | cut -d: -f1)
  b=$(grep -nE "$2" "$log" | head -n 1 | cut -d: -f1)
  if [ -z "$a" ] || [ -z "$b" ] || [ "$a" -ge "$b" ]; then
    echo "FAIL: '$1' should come before '$2'"
    failures=$((failures + 1))
  fi
}
order 'recv MTC conn=3' 'recv VTC$'
order 'recv MST text="This track is not allowed' 'recv MST text="/track RV1"'

if [ $failures -ne 0 ]; then
  echo "--- velorsim log"
  cat "$log"
  exit 1
fi
echo "demo race night: every rule fired"
