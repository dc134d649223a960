#!/usr/bin/env bash
# Whether a stranger's flood crowds out the simulator: the real loop in
# real time (bench/flood_driver.cpp), a steady flood from 127.0.0.2 to its
# listen port, and paced reports from the simulator at 127.0.0.1, half of
# them of a disallowed track. Run at two flood rates, each with what the
# link asks for when it opens (a filter by source address and a receive
# buffer for a cycle's datagrams), with the buffer alone (as on a system
# without the filter), and with neither (the link as it was before).
#
#   bench/flood.sh [REPORTS]     (default 200; BUILD=dir for another build)
#
# Goal: under 60,000 datagrams a second, every report taken in the cycle
# it arrives and every reject sent in that cycle. Each run lasts REPORTS
# cycles of 100 ms and sends only to loopback.
# Exit status: 0 when the goal is met, 1 when not, 2 when it could not
# measure.
source "$(dirname "$0")/lib.sh"

reports=${1:-200}
[[ $reports =~ ^[0-9]+$ ]] && [ "$reports" -ge 10 ] || die "REPORTS must be a whole number, 10 or more"
driver=$BUILD/bench/tarvik_flood_driver
need "$driver"
[ "$(uname -s)" = Linux ] || die "the driver reads Linux's socket counters"

describe_machine
goal=2
for rate in 10000 60000; do
    for protection in none buffer both; do
        echo
        echo "== $rate datagrams a second from a stranger; protection: $protection"
        status=0
        "$driver" --rate "$rate" --reports "$reports" --protection "$protection" || status=$?
        [ $status -le 1 ] || die "the driver could not measure (exit $status)"
        if [ "$rate" = 60000 ] && [ "$protection" = both ]; then goal=$status; fi
    done
done
echo
if [ "$goal" = 0 ]; then
    echo "Goal met: under 60,000 a second from a stranger, every report and every reject in its cycle."
else
    echo "Goal missed under 60,000 a second from a stranger."
fi
exit "$goal"
