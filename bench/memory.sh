#!/usr/bin/env bash
# How small Tarvik stays.
#
#   bench/memory.sh [SECONDS]   (default 60; BUILD=dir for another build,
#                                TARVIK_EXE=path of the Windows program)
#
# 1. Peak resident size (VmHWM) of the real terminal program (Release, not
#    sanitized) over a connected run of SECONDS, against the floor: the
#    smallest ncurses program that shows seven lines, new every 2 s, and
#    reads keys every 100 ms (bench/ncurses_floor.cpp), built and linked the
#    same way and run beside it in the same tmux server for the same time.
#    Budget: at most 1.2 times the floor.
# 2. The size of the static Windows program, tarvik.exe (the MinGW-w64
#    cross build), when it has been built.
# Exit status: 0 within the budget, 1 over it, 2 when it could not measure.
source "$(dirname "$0")/lib.sh"

seconds=${1:-60}
[[ $seconds =~ ^[0-9]+$ ]] && [ "$seconds" -ge 1 ] || die "SECONDS must be a whole number"
floor_program=$BUILD/bench/ncurses_floor
need "$TARVIK" "$floor_program"

describe_machine
start_simulator
write_settings
launch floor "$floor_program"
start_connected tarvik
pid=$(pid_of tarvik)
floor_pid=$(pid_of floor)
sleep "$seconds"
[ -d "/proc/$pid" ] && [ -d "/proc/$floor_pid" ] || die "a program ended during the run"
peak=$(peak_rss_kb "$pid")
floor=$(peak_rss_kb "$floor_pid")
ratio=$(awk -v a="$peak" -v b="$floor" 'BEGIN {printf "%.2f", a / b}')
echo "peak resident size: tarvik ${peak} kB, ncurses floor ${floor} kB, ratio ${ratio} (${seconds} s connected)"
echo "binary sizes: tarvik $(stat -c %s "$TARVIK") bytes, ncurses floor $(stat -c %s "$floor_program") bytes (not stripped)"

exe=${TARVIK_EXE:-$ROOT/build/bench-windows/tarvik.exe}
if [ -f "$exe" ]; then
    stripped=""
    if command -v x86_64-w64-mingw32-strip >/dev/null; then
        x86_64-w64-mingw32-strip -o "$WORK/stripped.exe" "$exe"
        stripped=", $(stat -c %s "$WORK/stripped.exe") bytes stripped"
    fi
    echo "tarvik.exe (static, MinGW-w64, Release): $(stat -c %s "$exe") bytes as built$stripped"
else
    echo "tarvik.exe: not built ($exe)"
fi

if awk -v r="$ratio" 'BEGIN {exit !(r <= 1.2)}'; then
    echo "memory budget (at most 1.2 times the floor): met"
    exit 0
fi
echo "memory budget (at most 1.2 times the floor): MISSED"
exit 1
