/*
 * Keeps one count for the process, raised from inside the allocator while a switch is on; the two
 * builds differ only in how an allocation reaches Count. Install the counter first, then reset,
 * switch on, run the code, switch off and read.
 */
#include "no_alloc/alloc_counter.h"

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// GCC defines this macro; Clang answers through __has_feature, tested in a nested #if because
// other compilers cannot parse the call.
#define TARVIK_COUNT_WITH_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVIK_COUNT_WITH_SANITIZER 1
#endif
#endif

namespace {

volatile bool Counting = false;
volatile uint64_t Allocations = 0;

// Runs inside malloc, so it must not allocate.
void Count() {
    if (Counting) Allocations = Allocations + 1;
}

}  // namespace

void CountAllocations(bool on) {
    Counting = on;
}

uint64_t AllocationsCounted() {
    return Allocations;
}

void ResetAllocationCount() {
    Allocations = 0;
}

#ifdef TARVIK_COUNT_WITH_SANITIZER

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                          void (*freeHook)(const volatile void*));

namespace {

void OnMalloc(const volatile void*, size_t) {
    Count();
}

// The sanitizer takes the two hooks only as a pair.
void OnFree(const volatile void*) {}

}  // namespace

bool InstallAllocationCounter() {
    return __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
}

#else

extern "C" {
// glibc's own entry points: calling malloc from its replacement would recurse without end.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);

void* malloc(size_t size) {
    Count();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    Count();
    return __libc_calloc(count, size);
}

// Counts even when the block is resized in place.
void* realloc(void* block, size_t size) {
    Count();
    return __libc_realloc(block, size);
}

void free(void* block) {
    __libc_free(block);
}
}

bool InstallAllocationCounter() {
    return true;
}

#endif
