# The checks of the package suites, sourced by scripts/test-packages.sh
# and, inside the container, by systemd-inside.sh. Each check prints one
# line and counts a failure without stopping the run, so one fault does
# not hide the others; a suite ends with `checks_done`. The tests' shell
# library (its waits) stands where it stands in the source tree, in the
# container too.
. "$(dirname "${BASH_SOURCE[0]}")/../../tests/support/lib.sh"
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
# The count, and the status of the suite.
checks_done() {
  echo "== $failures failed"
  [ "$failures" -eq 0 ]
}
