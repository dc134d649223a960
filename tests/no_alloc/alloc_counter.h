// Counts every heap allocation in the process while counting is on: under
// AddressSanitizer, which owns malloc, through the sanitizer's allocation
// hooks; otherwise malloc and its family are replaced and passed on to the
// C library's allocator. operator new reaches malloc either way.
#pragma once

#include <cstdint>

// False when the counter cannot be installed.
bool InstallAllocationCounter();
void CountAllocations(bool on);
uint64_t AllocationsCounted();
void ResetAllocationCount();
