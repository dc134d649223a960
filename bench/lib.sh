# Shared by the measuring scripts: a work directory, a private tmux
# server, velorsim listening on a free port, Tarvik's settings pointing at
# it, and CPU and memory readings from /proc. Sourced, not run.
#
# BUILD is the Release build directory (default build/bench); the scripts
# expect tarvik, tools/velorsim, tests/terminal_udp_tool and the bench/
# programs in it (scripts/bench.sh builds them).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../tests/support/poll_until.sh"

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(cd "${BUILD:-$ROOT/build/bench}" && pwd)
TARVIK=$BUILD/tarvik
VELORSIM=$BUILD/tools/velorsim
UDP_TOOL=$BUILD/tests/terminal_udp_tool

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-bench.XXXXXX")
SOCK=$WORK/tmux.sock
STARTED=()  # pids this script started and must end

cleanup() {
    local pid
    for pid in "${STARTED[@]}"; do kill "$pid" 2>/dev/null || true; done
    tmux -S "$SOCK" kill-server 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

die() {
    echo "$(basename "$0"): $*" >&2
    exit 2
}

need() {
    local program
    for program in "$@"; do
        [ -x "$program" ] || die "$program is not built (run scripts/bench.sh)"
    done
}


# velorsim on a free loopback port, logging to $WORK/velorsim.log; sets
# SIM_PORT.
start_velorsim() {
    need "$VELORSIM"
    "$VELORSIM" --port 0 --password-file "$ROOT/examples/velorsim_password.txt" \
        --log "$WORK/velorsim.log" 2>"$WORK/velorsim.err" &
    STARTED+=($!)
    poll_until 10 grep -qs "note listening" "$WORK/velorsim.log" || die "velorsim did not start"
    SIM_PORT=$(sed -n '1s/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$WORK/velorsim.log")
    [ -n "$SIM_PORT" ] || die "velorsim did not say its port"
}

# orvane_cfg.txt and Setup.txt in $WORK: Tarvik on a free port, sending to
# velorsim, with the example rules.
write_settings() {
    need "$UDP_TOOL"
    local listen
    listen=$("$UDP_TOOL" ports 1)
    printf 'Listen port\n%s\nSend port\n%s\nHost address\n127.0.0.1\nAdmin password\n%s\n' \
        "$listen" "$SIM_PORT" "$(head -n 1 "$ROOT/examples/velorsim_password.txt")" >"$WORK/orvane_cfg.txt"
    chmod 600 "$WORK/orvane_cfg.txt"
    cp "$ROOT/examples/Setup.txt" "$WORK/"
}

# Starts "$@" in window $1 of the private tmux server (80x24, in $WORK),
# with its pid in $WORK/$1.pid.
launch() {
    local name=$1
    shift
    local command
    printf -v command '%q ' "$@"
    local script="cd '$WORK'; export LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=screen; echo \$\$ >'$WORK/$name.pid'; exec $command"
    if tmux -S "$SOCK" has-session -t bench 2>/dev/null; then
        tmux -S "$SOCK" new-window -d -t bench -n "$name" "$script"
    else
        tmux -S "$SOCK" -f /dev/null new-session -d -s bench -n "$name" -x 80 -y 24 "$script"
    fi
    poll_until 10 test -s "$WORK/$name.pid" || die "$name did not start"
}

pid_of() {
    cat "$WORK/$1.pid"
}

keys() {
    tmux -S "$SOCK" send-keys -t "bench:$1" "${@:2}"
}

screen_shows() {
    tmux -S "$SOCK" capture-pane -p -t "bench:$1" 2>/dev/null | grep -qF "$2"
}

logins_above() {
    [ "$(grep -c "HLO accepted" "$WORK/velorsim.log" || true)" -gt "$1" ]
}

# Tarvik in window $1 ("$@" after it: a command to run it under, such as
# valgrind), link opened (H) and announced (S) once its screen asks for
# each, and logged in to velorsim.
start_connected() {
    local name=$1
    shift
    need "$TARVIK"
    local logins
    logins=$(grep -c "HLO accepted" "$WORK/velorsim.log" || true)
    launch "$name" "$@" "$TARVIK"
    poll_until 60 screen_shows "$name" "Press H" || die "Tarvik did not start in $name"
    keys "$name" h
    poll_until 30 screen_shows "$name" "Press S" || die "Tarvik did not open its link in $name"
    keys "$name" s
    poll_until 60 logins_above "$logins" || die "Tarvik did not log in to velorsim from $name"
}

# CPU time the process has run, user and system, in nanoseconds (the
# scheduler's own count, finer than the 10 ms ticks of /proc/PID/stat).
cpu_ns() {
    local total=0 task
    for task in /proc/"$1"/task/*/schedstat; do
        total=$((total + $(cut -d' ' -f1 "$task")))
    done
    echo "$total"
}

# Peak and current resident size in kB.
peak_rss_kb() {
    awk '/^VmHWM:/ {print $2}' "/proc/$1/status"
}

# Machine and date, for the record.
describe_machine() {
    echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo) memory; load average $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "date: $(date)"
}
