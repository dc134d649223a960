#!/usr/bin/env bash
# Every benchmark and budget: installs what is missing, builds Release into
# build/bench (and the Windows program into build/bench-windows, for its
# size), and runs them all. About eight minutes; not part of the tests,
# since timings on a shared machine are noisy.
#
#   scripts/bench.sh            everything
#   scripts/bench.sh --quick    skip the runs of a minute or more (flood, idle, memory)
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
[ "${1:-}" = "--quick" ] && quick=1

scripts/install-deps.sh all

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2
[ -x "$build/bench/tarvik_micro_bench" ] || { echo "bench.sh: the benchmarks were not built (Google Benchmark missing?)" >&2; exit 2; }

if [ -f cmake/mingw-w64-x86_64.cmake ] && command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  cmake -S . -B build/bench-windows -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
  cmake --build build/bench-windows -j2 --target tarvik
fi

missed=()
run() {
  local name=$1
  shift
  echo
  echo "== $name: $*"
  local status=0
  "$@" || status=$?
  [ $status -eq 0 ] || missed+=("$name (exit $status)")
}

run "micro benchmarks" "$build/bench/tarvik_micro_bench"
run "PollLink against a bare receive loop (budget 1.5)" "$build/bench/tarvik_poll_bench"
run "PollLink and tarvik-service's journal to a file, against a bare receive loop (budget 1.5)" \
  "$build/bench/tarvik_poll_bench" --journal "$build/bench/poll_journal.txt"
run "reject latency in cycles (budget 0)" "$build/tests/tarvik_tests" --gtest_filter='RejectLatency*' --gtest_brief=1
run "no heap allocation after start-up" "$build/tests/no_alloc_tests" --gtest_brief=1
if [ $quick = 0 ]; then
  run "a stranger's flood (every report and reject in its cycle)" env BUILD="$build" bench/flood.sh
  run "idle cost (budget under 0.1% of one core)" env BUILD="$build" bench/idle.sh
  run "memory (budget 1.2 times the ncurses floor)" env BUILD="$build" bench/memory.sh
  run "tarvik-service idle (budget 1.2 times the sleep loop)" env BUILD="$build" bench/service_idle.sh
fi

echo
if [ ${#missed[@]} -eq 0 ]; then
  echo "Every budget met."
  exit 0
fi
printf 'Missed or failed: %s\n' "${missed[@]}"
exit 1
