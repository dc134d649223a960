#!/usr/bin/env bash
# What Tarvik costs while it sits idle beside a server.
#
#   bench/idle.sh [SECONDS]     (default 60; BUILD=dir for another build)
#
# 1. CPU time: the real terminal program (Release) runs in tmux, connected
#    to velorsim (H, S, the first report taken), then idles for SECONDS;
#    its CPU time (user and system, the scheduler's nanosecond count) over
#    that stretch is scaled to one minute and to a share of one core.
#    Budget: under 0.1% of one core.
# 2. Instructions per idle cycle, counted by callgrind, so the figure does
#    not depend on the machine's load:
#    - the real loop over the headless user interface (bench/idle_driver):
#      the portable program alone, the same on every platform, counted
#      exactly over 6000 cycles of virtual time;
#    - the real terminal program under callgrind, connected to velorsim,
#      counted over 30 seconds of idling: the above plus the terminal's
#      drawing and key reading. Cycles are its calls of PollLink.
#    Both averages include the refresh every 2 s and the keep-alive.
#    Callgrind counts user-space instructions only; the kernel's share is
#    in the CPU time of part 1.
# Exit status: 0 within the budget, 1 over it, 2 when it could not measure.
source "$(dirname "$0")/lib.sh"

seconds=${1:-60}
[[ $seconds =~ ^[0-9]+$ ]] && [ "$seconds" -ge 10 ] || die "SECONDS must be a whole number, 10 or more"
need "$TARVIK" "$BUILD/bench/tarvik_idle_driver"
command -v valgrind >/dev/null || die "valgrind is not installed"

describe_machine
start_simulator
write_settings

# 1. CPU time of an idle, connected run, beside the two floors started at
#    the same time: a loop that only sleeps 100 ms (what the timer
#    wake-ups alone cost) and the ncurses floor of bench/memory.sh.
launch cycle_floor "$BUILD/bench/cycle_floor"
launch ncurses_floor "$BUILD/bench/ncurses_floor"
start_connected tarvik
pids=("$(pid_of tarvik)" "$(pid_of cycle_floor)" "$(pid_of ncurses_floor)")
names=(tarvik "100 ms sleep loop" "ncurses floor")
sleep 2
acks_before=$(grep -c "recv ACK" "$WORK/velorsim.log" || true)
before=()
for pid in "${pids[@]}"; do before+=("$(cpu_ns "$pid")"); done
sleep "$seconds"
used=()
for i in 0 1 2; do
    [ -d "/proc/${pids[$i]}" ] || die "${names[$i]} ended during the measurement"
    used+=($(($(cpu_ns "${pids[$i]}") - ${before[$i]})))
done
acks=$(($(grep -c "recv ACK" "$WORK/velorsim.log" || true) - acks_before))
for i in 0 1 2; do
    awk -v name="${names[$i]}" -v ns="${used[$i]}" -v s="$seconds" \
        'BEGIN {printf "idle CPU time, %s: %.1f ms per minute = %.4f%% of one core\n", name, ns * 60 / s / 1e6, ns / (s * 1e9) * 100}'
done
echo "(${seconds} s measured in the same stretch; Tarvik sent ${acks} keep-alives meanwhile)"
percent=$(awk -v ns="${used[0]}" -v s="$seconds" 'BEGIN {printf "%.4f", ns / (s * 1e9) * 100}')
within=$(awk -v p="$percent" 'BEGIN {print (p < 0.1) ? 1 : 0}')
for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
poll_until 10 test ! -d "/proc/${pids[0]}" || true

# 2a. The headless driver: exactly 6000 idle cycles.
cycles=6000
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$WORK/driver.cg" \
    "$BUILD/bench/tarvik_idle_driver" "$cycles" >"$WORK/driver.out" 2>"$WORK/driver.err" ||
    die "the idle driver failed: $(tail -n 3 "$WORK/driver.err")"
driver_ir=$(awk '/^totals:/ {print $2}' "$WORK/driver.cg")
echo "instructions per idle cycle, headless loop: $((driver_ir / cycles)) ($driver_ir over $cycles cycles)"

# 2b. The terminal program under callgrind: zeroed once connected and
# settled, dumped 30 s later.
start_connected tarvik_cg valgrind --tool=callgrind --callgrind-out-file="$WORK/real.cg"
cg_pid=$(pid_of tarvik_cg)
sleep 5
callgrind_control -z "$cg_pid" >/dev/null 2>&1
sleep 30
callgrind_control -d "$cg_pid" >/dev/null 2>&1
poll_until 20 test -s "$WORK/real.cg.1" || die "callgrind wrote no dump"
sleep 1
real_ir=$(awk '/^summary:/ {print $2}' "$WORK/real.cg.1")
real_cycles=$(awk -v NAME='PollLink()' -f "$ROOT/bench/callgrind_calls.awk" "$WORK/real.cg.1")
[ "$real_cycles" -gt 0 ] || die "no cycles seen under callgrind"
echo "instructions per idle cycle, terminal program: $((real_ir / real_cycles)) ($real_ir over $real_cycles cycles)"
kill "$cg_pid" 2>/dev/null || true

if [ "$within" = 1 ]; then
    echo "idle CPU budget (under 0.1% of one core): met"
    exit 0
fi
echo "idle CPU budget (under 0.1% of one core): MISSED"
exit 1
