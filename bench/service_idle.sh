#!/usr/bin/env bash
# What tarvik-service costs while it sits idle beside a server.
#
#   bench/service_idle.sh [SECONDS]     (default 60; BUILD=dir for another build)
#
# The real tarvik-service (Release) runs connected to velorsim, standard
# input at /dev/null and its journal going to a file, beside cycle_floor,
# a loop that only sleeps 100 ms through the same clock service, and
# beside `cycle_floor --receive`, which also asks a socket for a datagram
# every cycle, as any program polling its link must: what that one call
# costs is shown apart. All start at the same time. Once the service has
# logged in, their CPU times (user and system, the scheduler's nanosecond
# count) are read over the same SECONDS. The service's journal meanwhile
# holds the keep-alive every 2 s and, once a minute, the watchdog's
# question and its answer.
# Budget: at most 1.2 times the sleep loop.
# Exit status: 0 within the budget, 1 over it, 2 when it could not measure.
source "$(dirname "$0")/lib.sh"

seconds=${1:-60}
[[ $seconds =~ ^[0-9]+$ ]] && [ "$seconds" -ge 10 ] || die "SECONDS must be a whole number, 10 or more"
SERVICE=${SERVICE:-$BUILD/tarvik-service}
need "$SERVICE" "$BUILD/bench/cycle_floor"

describe_machine
start_velorsim
write_settings
(cd "$WORK" && exec "$SERVICE" </dev/null >"$WORK/journal.txt" 2>"$WORK/service.err") &
service=$!
STARTED+=("$service")
"$BUILD/bench/cycle_floor" &
floor=$!
STARTED+=("$floor")
"$BUILD/bench/cycle_floor" --receive &
receiving=$!
STARTED+=("$receiving")
poll_until 30 grep -qs "link answered" "$WORK/journal.txt" || die "tarvik-service did not log in: $(cat "$WORK/service.err")"
sleep 2

lines_before=$(wc -l <"$WORK/journal.txt")
service_before=$(cpu_ns "$service")
floor_before=$(cpu_ns "$floor")
receiving_before=$(cpu_ns "$receiving")
sleep "$seconds"
for pid in "$service" "$floor" "$receiving"; do
    [ -d "/proc/$pid" ] || die "a measured program ended during the measurement"
done
service_used=$(($(cpu_ns "$service") - service_before))
floor_used=$(($(cpu_ns "$floor") - floor_before))
receiving_used=$(($(cpu_ns "$receiving") - receiving_before))
lines=$(($(wc -l <"$WORK/journal.txt") - lines_before))

for entry in "tarvik-service:$service_used" "100 ms sleep loop:$floor_used" \
    "100 ms sleep loop with a receive:$receiving_used"; do
    awk -v name="${entry%%:*}" -v ns="${entry##*:}" -v s="$seconds" \
        'BEGIN {printf "idle CPU time, %s: %.1f ms per minute = %.4f%% of one core\n", name, ns * 60 / s / 1e6, ns / (s * 1e9) * 100}'
done
echo "(${seconds} s measured in the same stretch; the service journaled ${lines} lines meanwhile)"
ratio=$(awk -v a="$service_used" -v b="$floor_used" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 99}')
echo "ratio tarvik-service / sleep loop: $ratio, budget 1.20"
awk -v a="$receiving_used" -v b="$floor_used" 'BEGIN {printf "(the sleep loop with a receive: %.2f times the sleep loop)\n", (b > 0) ? a / b : 99}'
if awk -v r="$ratio" 'BEGIN {exit !(r <= 1.2)}'; then
    echo "idle CPU budget of tarvik-service (1.2 times the sleep loop): met"
    exit 0
fi
echo "idle CPU budget of tarvik-service (1.2 times the sleep loop): MISSED"
exit 1
