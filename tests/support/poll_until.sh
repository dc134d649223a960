# Sourced by the scripts that drive real programs (tests, benchmarks).
#
#   poll_until SECONDS COMMAND [ARGS...]
#
# Runs COMMAND every 100 ms until it succeeds (status 0) or SECONDS have
# passed (status 1), so that no wait on another process can hang a run.
poll_until() {
    local tries=$(($1 * 10))
    shift
    until "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}

#   wait_until SECONDS WHAT COMMAND [ARGS...]
#
# The same for a test run: on timeout it calls the sourcing script's
# `fail` with WHAT it waited for.
wait_until() {
    local seconds=$1 what=$2
    shift 2
    poll_until "$seconds" "$@" || fail "timed out after ${seconds}s waiting for: $what"
}
