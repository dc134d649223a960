#!/usr/bin/env bash
# The command line of a front-end (tarvik, tarvik-gui): --help and
# --version print and exit 0 without a terminal or a display, and read no
# settings; an argument it does not know is an error with exit code 2.
#
#   command_line.sh PROGRAM NAME
set -euo pipefail
program=$1
name=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-cli.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"  # no settings files here
unset DISPLAY

fail() {
  echo "FAIL ($name): $*"
  exit 1
}

# Runs the program with the arguments given; sets out, err and code.
run() {
  code=0
  "$program" "$@" </dev/null >"$work/out" 2>"$work/err" || code=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

run --help
[ "$code" = 0 ] || fail "--help exits with $code: $err"
for text in "$name 1." "orvane_cfg.txt" "Setup.txt" "directory it is started in" "F10, Enter, Enter" \
  "Up and Down"; do
  grep -qF -- "$text" <<<"$out" || fail "--help does not mention \"$text\""
done
[ -z "$err" ] || fail "--help wrote to standard error: $err"
# Nothing but text: no escape sequence, so nothing took the screen.
if grep -q $'\e' "$work/out"; then fail "--help wrote an escape sequence"; fi
[ "$(wc -L <"$work/out")" -le 80 ] || fail "--help has lines wider than 80 columns"

run --version
[ "$code" = 0 ] || fail "--version exits with $code"
[[ "$out" =~ ^$name\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version prints \"$out\""

for bad in --nope -x "--help --extra" "--version now"; do
  # shellcheck disable=SC2086
  run $bad
  [ "$code" = 2 ] || fail "\"$bad\" exits with $code"
  grep -qF "unknown argument" <<<"$err" || fail "\"$bad\" says \"$err\""
  [ -z "$out" ] || fail "\"$bad\" printed \"$out\""
done
echo "PASS ($name)"
