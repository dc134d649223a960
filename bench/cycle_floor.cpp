// The physical floor of any program that wakes every 100 ms: it only
// sleeps, through the same clock service as Tarvik's loop. Its CPU time is
// what the timer wake-ups alone cost on this machine.
//
//   cycle_floor [SECONDS]     (default: until killed)
#include <cstdlib>

#include "platform/clock.h"

int main(int argc, char** argv) {
    long seconds = argc > 1 ? std::atol(argv[1]) : 0;
    for (long cycle = 0; seconds <= 0 || cycle < seconds * 10; ++cycle) SleepMilliseconds(100);
    return 0;
}
