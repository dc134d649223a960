#!/usr/bin/env bash
# What a wake-up every 100 ms costs against how much memory the process
# holds resident, on this machine.
#
#   bench/resident_cost.sh [SECONDS]   (default 60 a round; ROUNDS=n, default 2)
#
# Loops that sleep 100 ms and receive once a cycle (bench/cycle_floor.cpp
# --receive), alike but for the memory each made resident at its start and
# never touches again (--resident MB), run side by side; their CPU times
# are read as bench/service_idle.sh reads them. On a machine where a
# context switch costs the same whatever the process holds, every line
# comes out the same within the noise; on one whose paging makes the
# switch grow with the process, the cost climbs with the size, and a
# program with more private memory pays more for the same cycle.
# Informational: no budget, exit status 0 once measured.
source "$(dirname "$0")/lib.sh"

seconds=${1:-60}
rounds=${ROUNDS:-2}
[[ $seconds =~ ^[0-9]+$ ]] && [ "$seconds" -ge 10 ] || die "SECONDS must be a whole number, 10 or more"
[[ $rounds =~ ^[0-9]+$ ]] && [ "$rounds" -ge 1 ] || die "ROUNDS must be a whole number, 1 or more"
need "$BUILD/bench/cycle_floor"
describe_machine

sizes=(0 0 4 16 64)
totals=(0 0 0 0 0)
for round in $(seq "$rounds"); do
    pids=()
    for size in "${sizes[@]}"; do
        "$BUILD/bench/cycle_floor" --receive --resident "$size" &
        pids+=($!)
    done
    BACKGROUND+=("${pids[@]}")
    sleep 3
    before=()
    for pid in "${pids[@]}"; do before+=("$(cpu_ns "$pid")"); done
    sleep "$seconds"
    for i in "${!pids[@]}"; do
        [ -d "/proc/${pids[$i]}" ] || die "a measured loop ended during the measurement"
        totals[i]=$((totals[i] + $(cpu_ns "${pids[$i]}") - before[i]))
    done
    for pid in "${pids[@]}"; do stop_background "$pid"; done
done
measured=$((seconds * rounds))
for i in "${!sizes[@]}"; do
    awk -v mb="${sizes[$i]}" -v ns="${totals[$i]}" -v s="$measured" \
        'BEGIN {printf "idle CPU time, the loop with a receive and %d MiB resident: %.1f ms per minute\n", mb, ns * 60 / s / 1e6}'
done
echo "(${rounds} rounds of ${seconds} s, side by side)"
