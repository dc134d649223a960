// Whether the test program runs under Wine, where what the system lists
// for the process (its open descriptors) is the emulator's, and where
// some test mechanisms (a child process for a death test) are unreliable.
#pragma once

bool RunningUnderWine();
