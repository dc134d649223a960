# Shared by the measuring scripts: a work directory, a private tmux
# server, velorsim listening on a free port, Tarvik's settings pointing at
# it, and CPU and memory readings from /proc. Sourced, not run.
#
# BUILD is the Release build directory (default build/bench); the scripts
# expect tarvik, tools/velorsim, tests/terminal_udp_tool and the bench/
# programs in it (scripts/bench.sh builds them).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../tests/support/lib.sh"

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(cd "${BUILD:-$ROOT/build/bench}" && pwd)
TARVIK=$BUILD/tarvik
VELORSIM=$BUILD/tools/velorsim
UDP_TOOL=$BUILD/tests/terminal_udp_tool

work_folder tarvik-bench
TMUX_SOCKET=$WORK/tmux.sock
end_tmux() {
    tmux_ kill-server 2>/dev/null || true
}
at_exit end_tmux

die() {
    echo "$(basename "$0"): $*" >&2
    exit 2
}
# What could not be measured.
fail() {
    die "$@"
}

need() {
    local program
    for program in "$@"; do
        [ -x "$program" ] || die "$program is not built (run scripts/bench.sh)"
    done
}

# velorsim on a free loopback port, logging to $WORK/velorsim.log; sets
# SIM_PORT.
start_simulator() {
    need "$VELORSIM"
    start_velorsim "$WORK/velorsim.log" --port 0 --password-file "$ROOT/examples/velorsim_password.txt"
    SIM_PORT=$VELORSIM_PORT
}

# orvane_cfg.txt and Setup.txt in $WORK: Tarvik on a free port, sending to
# velorsim, with the example rules.
write_settings() {
    need "$UDP_TOOL"
    write_link_settings "$WORK" "$("$UDP_TOOL" ports 1)" "$SIM_PORT" \
        "$(head -n 1 "$ROOT/examples/velorsim_password.txt")"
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
    if tmux_ has-session -t bench 2>/dev/null; then
        tmux_ new-window -d -t bench -n "$name" "$script"
    else
        tmux_ -f /dev/null new-session -d -s bench -n "$name" -x 80 -y 24 "$script"
    fi
    poll_until 10 test -s "$WORK/$name.pid" || die "$name did not start"
}

pid_of() {
    cat "$WORK/$1.pid"
}

keys() {
    tmux_ send-keys -t "bench:$1" "${@:2}"
}

screen_shows() {
    pane_has "bench:$1" "$2"
}

logins_above() {
    at_least $(($1 + 1)) "$WORK/velorsim.log" "HLO accepted"
}

# Tarvik in window $1 ("$@" after it: a command to run it under, such as
# valgrind), link opened (H) and announced (S) once its screen asks for
# each, and logged in to velorsim.
start_connected() {
    local name=$1
    shift
    need "$TARVIK"
    local logins
    logins=$(count "$WORK/velorsim.log" "HLO accepted")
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
    local total=0 task child
    for task in /proc/"$1"/task/*/schedstat; do
        total=$((total + $(cut -d' ' -f1 "$task")))
    done
    # The processes it started count as its own (tarvik-service's webhooks
    # post from one).
    for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
        total=$((total + $(cpu_ns "$child")))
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
