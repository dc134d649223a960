# Shared by the end-to-end runs of tarvik-service: each run gets a temp
# directory of its own, free ports, velorsim, and waits that are always
# bounded. Sourced, not run.
#
# Environment (set by CTest): SERVICE (tarvik-service), VELORSIM, TOOL
# (service_test_tool), SERVICE_NOTIFIES (yes when built with libsystemd),
# EXAMPLES (the examples folder).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/lib.sh"

: "${SERVICE:?SERVICE must name tarvik-service}"
: "${VELORSIM:?VELORSIM must name velorsim}"
: "${TOOL:?TOOL must name service_test_tool}"
SKIP=77  # CTest reports this exit code as skipped

work_folder tarvik-service
JOURNAL=$WORK/journal.txt
SIMLOG=$WORK/velorsim.log

fail() {
    echo "FAIL: $*" >&2
    for log in "$JOURNAL" "$SIMLOG" "$SIMLOG.err" "$WORK/stderr.txt"; do
        [ -f "$log" ] || continue
        echo "--- $log:" >&2
        tail -n 40 "$log" >&2
    done
    exit 1
}

# Two free ports: Tarvik's listen port, then the simulator's.
read -r LISTEN_PORT SIM_PORT <<<"$("$TOOL" ports 2 | tr '\n' ' ')"
PASSWORD="pw-$RANDOM$RANDOM"
printf '%s\n' "$PASSWORD" >"$WORK/password.txt"

# orvane_cfg.txt for the ports above; Setup.txt from the examples.
write_settings() {
    write_link_settings "$WORK" "$LISTEN_PORT" "$SIM_PORT" "$PASSWORD"
    cp "$EXAMPLES/Setup.txt" "$WORK/Setup.txt"
}

# velorsim on SIM_PORT, logging to SIMLOG (a restart keeps the earlier
# lines), with the given scenario file if any.
start_simulator() {
    local scenario=()
    [ -n "${1:-}" ] && scenario=(--scenario "$1")
    start_velorsim "$SIMLOG" --bind 127.0.0.1 --port "$SIM_PORT" --password-file "$WORK/password.txt" \
        "${scenario[@]}"
}

# tarvik-service in $WORK with the given options; standard input from
# $INPUT (default /dev/null), standard output to $OUTPUT (default the
# journal file), standard error to stderr.txt. Its pid is SERVICE_PID; its
# exit code is written to exit.code when it ends.
start_service() {
    local input=${INPUT:-/dev/null} output=${OUTPUT:-$JOURNAL}
    # An earlier run's files would pass the wait below before this run
    # has written its own pid.
    rm -f "$WORK/service.pid" "$WORK/exit.code"
    (
        cd "$WORK"
        set +e
        "$SERVICE" "$@" <"$input" >"$output" 2>"$WORK/stderr.txt" &
        echo $! >"$WORK/service.pid"
        wait $!
        echo $? >"$WORK/exit.code"
    ) &
    BACKGROUND+=($!)
    wait_until 5 "tarvik-service to start" test -s "$WORK/service.pid"
    SERVICE_PID=$(cat "$WORK/service.pid")
    BACKGROUND+=("$SERVICE_PID")
}

ended() {
    [ -s "$WORK/exit.code" ]
}

# Sends `signal`, then expects the end with code 0 and a stop line.
stop_service() {
    kill -s "${1:-TERM}" "$SERVICE_PID"
    wait_until 10 "tarvik-service to end" ended
    [ "$(cat "$WORK/exit.code")" = 0 ] || fail "exit code $(cat "$WORK/exit.code") after SIG${1:-TERM}"
}

# When built with libsystemd: a notification socket recording to
# notify.txt (one message a line, "|" between its assignments), and in
# NOTIFY the environment that names it; empty otherwise.
NOTIFY=()
start_notify_sink() {
    [ "${SERVICE_NOTIFIES:-no}" = yes ] || return 0
    "$TOOL" notify-sink "$WORK/notify.sock" 120 >"$WORK/notify.txt" &
    BACKGROUND+=($!)
    wait_until 5 "the notification socket" test -S "$WORK/notify.sock"
    NOTIFY=(NOTIFY_SOCKET="$WORK/notify.sock")
}

# The systemd journal's stream for standard output `file` (created empty):
# lines then carry their priority and no time.
journal_stream() {
    : >"$1"
    stat -c '%d:%i' "$1"
}

logged_in() {
    has "$SIMLOG" "recv HLO port=$LISTEN_PORT password=ok"
}
