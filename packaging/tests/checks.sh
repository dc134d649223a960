# The checks of the package suites, sourced by scripts/test-packages.sh
# and, inside the container, by systemd-inside.sh. Each check prints one
# line and counts a failure without stopping the run, so one fault does
# not hide the others; a suite ends with `checks_done`.
failures=0
pass() { echo "ok   - $*"; }
fail() { echo "FAIL - $*"; failures=$((failures + 1)); }
# check WHAT COMMAND...: the command's success is the check's.
check() {
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
# same WHAT EXPECTED ACTUAL: prints both when they differ.
same() {
  if [ "$2" = "$3" ]; then
    pass "$1"
  else
    fail "$1"
    { diff <(echo "$2") <(echo "$3") || true; } | sed 's/^/       /'
  fi
}
# lacks PATTERN TEXT: no line of TEXT matches the extended PATTERN.
lacks() { ! grep -qE "$1" <<<"$2"; }
# Polls a command every 0.2 s for at most $1 seconds.
wait_for() {
  local tries=$(($1 * 5))
  shift
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.2
  done
}
# The count, and the status of the suite.
checks_done() {
  echo "== $failures failed"
  [ "$failures" -eq 0 ]
}
