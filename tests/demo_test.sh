#!/usr/bin/env bash
# Runs scripts/demo.sh unattended: its verdict, rule by rule, must say
# that every rule held on the race night (the login, a welcome, the early
# vote answered and cancelled and the later one left alone, the disallowed
# track announced and corrected, a scheduled message, a chat command
# answered, a warning for bad language, keep-alives, Tarvik quitting from
# its menu).
set -euo pipefail
root=$1
build=$2
log=$(mktemp "${TMPDIR:-/tmp}/tarvik-demo-log.XXXXXX")
out=$(mktemp "${TMPDIR:-/tmp}/tarvik-demo-out.XXXXXX")
trap 'rm -f "$log" "$out"' EXIT

code=0
TARVIK_DEMO_BUILD=$build timeout 150 "$root/scripts/demo.sh" --headless --log "$log" >"$out" 2>&1 || code=$?
cat "$out"
if [ $code -ne 0 ] || ! grep -qx "every rule held" "$out"; then
  echo "FAIL: the demo's verdict (exit code $code)"
  echo "--- velorsim log"
  cat "$log"
  exit 1
fi
# A verdict line for every rule.
for rule in "logs in" "welcome:" "vote guard: the early vote" "vote guard: the vote after" "track rule:" "schedule:" "chat command:" "word filter:" "keep-alives" "File, Exit"; do
  grep -q "^ok .*$rule" "$out" || { echo "FAIL: no verdict on: $rule"; exit 1; }
done
