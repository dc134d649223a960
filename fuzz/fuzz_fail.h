// How a fuzzer's check fails: it prints where and what, then aborts, so
// that libFuzzer reports the input as a crash and keeps it.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void FuzzFail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(condition) \
    do { \
        if (!(condition)) FuzzFail(__FILE__, __LINE__, #condition); \
    } while (0)

// For a check that reads every byte of what came out: its branches guide
// nothing (they all pass, or the run ends there), and with the comparisons
// traced it costs more than the code under test.
#define FUZZ_UNTRACED __attribute__((no_sanitize("coverage")))
