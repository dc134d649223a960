#!/usr/bin/env bash
# What tarvik-service costs while it sits idle beside a server.
#
#   bench/service_idle.sh [--reach] [SECONDS]
#                                       (default 60 a round; ROUNDS=n rounds,
#                                        default 3; BUILD=dir for another build;
#                                        --reach: with --metrics and --control,
#                                        budget 1.3 times the protocol's floor)
#
# The real tarvik-service (Release) runs connected to velorsim, standard
# input at /dev/null and its journal going to a file, beside three floors
# built on the same clock and sockets services (bench/cycle_floor.cpp):
#   - a loop that only sleeps 100 ms, which the budget is set against;
#   - the same loop asking a socket for a datagram every cycle, as any
#     program polling its link must;
#   - the protocol's floor: that loop sending, besides, the keep-alive
#     "ACK" to velorsim every 2 s from its 30th second, as the service
#     does, and writing a line to a file for each.
# All start at the same time. Once the service has logged in, their CPU
# times (user and system, the scheduler's nanosecond count) are read over
# the same SECONDS. The service's journal meanwhile holds the keep-alive
# every 2 s from its 30th second and, once a minute, the watchdog's
# question and its answer.
#
# What a wake-up costs depends on how the programs' cycles happen to fall
# against each other and against everything else on the machine, which is
# settled when they start: in one round of a minute two identical loops can
# differ by 40%. So there are ROUNDS rounds, each with every measured
# program started afresh, and the figures are judged on the sums.
# With WEBHOOKS=1 the service also has a Notify.toml with a webhook for
# chat, of which an idle server has none: what webhooks configured cost a
# cycle when nothing is posted.
# Budget: at most 1.2 times the sleep loop.
# Exit status: 0 within the budget, 1 over it, 2 when it could not measure.
source "$(dirname "$0")/lib.sh"

reach=()
if [ "${1:-}" = --reach ]; then
    shift
    reach=(--metrics "$WORK/tarvik.prom" --control "$WORK/control.sock")
fi
seconds=${1:-60}
rounds=${ROUNDS:-3}
[[ $seconds =~ ^[0-9]+$ ]] && [ "$seconds" -ge 10 ] || die "SECONDS must be a whole number, 10 or more"
[[ $rounds =~ ^[0-9]+$ ]] && [ "$rounds" -ge 1 ] || die "ROUNDS must be a whole number, 1 or more"
SERVICE=${SERVICE:-$BUILD/tarvik-service}
need "$SERVICE" "$BUILD/bench/cycle_floor"

describe_machine
start_simulator
write_settings
if [ "${WEBHOOKS:-0}" = 1 ]; then
    printf 'https://127.0.0.1:9/idle\n' >"$WORK/idle.url"
    chmod 600 "$WORK/idle.url"
    printf '[[webhook]]\nname = "idle"\nurl_file = "idle.url"\nformat = "json"\nevents = ["chat"]\n' \
        >"$WORK/Notify.toml"
fi

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 99}'; }

names=("tarvik-service" "100 ms sleep loop" "100 ms sleep loop with a receive" "the protocol's floor (receive, keep-alive, its line)")
totals=(0 0 0 0)
lines=0
for round in $(seq "$rounds"); do
    : >"$WORK/journal.txt"
    (cd "$WORK" && exec "$SERVICE" "${reach[@]}" </dev/null >"$WORK/journal.txt" 2>"$WORK/service.err") &
    pids=($!)
    "$BUILD/bench/cycle_floor" &
    pids+=($!)
    "$BUILD/bench/cycle_floor" --receive &
    pids+=($!)
    "$BUILD/bench/cycle_floor" --receive --keep-alive "$SIM_PORT" >"$WORK/floor_lines.txt" &
    pids+=($!)
    BACKGROUND+=("${pids[@]}")
    poll_until 30 grep -qs "link answered" "$WORK/journal.txt" || die "tarvik-service did not log in: $(cat "$WORK/service.err")"
    sleep 2

    lines_before=$(wc -l <"$WORK/journal.txt")
    before=()
    for pid in "${pids[@]}"; do before+=("$(cpu_ns "$pid")"); done
    sleep "$seconds"
    used=()
    for i in "${!pids[@]}"; do
        [ -d "/proc/${pids[$i]}" ] || die "a measured program ended during the measurement"
        used+=($(($(cpu_ns "${pids[$i]}") - before[i])))
        totals[i]=$((totals[i] + used[i]))
    done
    lines=$((lines + $(wc -l <"$WORK/journal.txt") - lines_before))
    resident=($(for pid in "${pids[@]}"; do awk '/^VmRSS:/ {print $2}' "/proc/$pid/status"; done))
    # Their pids may be handed out again; the cleanup must not reach them.
    for pid in "${pids[@]}"; do stop_background "$pid"; done

    echo "round $round, times the sleep loop: tarvik-service $(ratio "${used[0]}" "${used[1]}"), with a receive $(ratio "${used[2]}" "${used[1]}"), the protocol's floor $(ratio "${used[3]}" "${used[1]}")"
done

measured=$((seconds * rounds))
for i in "${!names[@]}"; do
    awk -v name="${names[$i]}" -v ns="${totals[$i]}" -v s="$measured" \
        'BEGIN {printf "idle CPU time, %s: %.1f ms per minute = %.4f%% of one core\n", name, ns * 60 / s / 1e6, ns / (s * 1e9) * 100}'
done
echo "(${rounds} rounds of ${seconds} s; the service journaled ${lines} lines meanwhile)"
# A wake-up can cost more the more a process holds resident (see
# bench/resident_cost.sh), so the sizes go with the times.
echo "(resident at the end: tarvik-service ${resident[0]} KiB, the protocol's floor ${resident[3]} KiB)"
echo "(the sleep loop with a receive: $(ratio "${totals[2]}" "${totals[1]}") times the sleep loop; the protocol's floor: $(ratio "${totals[3]}" "${totals[1]}") times; tarvik-service: $(ratio "${totals[0]}" "${totals[3]}") times the protocol's floor)"
# judge WHAT AGAINST RATIO BUDGET: the verdict, and the exit status.
judge() {
    echo "ratio $1 / $2: $3, budget $4"
    if awk -v r="$3" -v b="$4" 'BEGIN {exit !(r <= b)}'; then
        echo "idle CPU budget of $1 ($4 times $2): met"
        exit 0
    fi
    echo "idle CPU budget of $1 ($4 times $2): MISSED"
    exit 1
}
# With the metrics and the command socket on, what they add is judged
# against the protocol's floor.
if [ "${#reach[@]}" -gt 0 ]; then
    judge "tarvik-service --metrics --control" "the protocol's floor" "$(ratio "${totals[0]}" "${totals[3]}")" 1.30
fi
judge tarvik-service "the sleep loop" "$(ratio "${totals[0]}" "${totals[1]}")" 1.20
