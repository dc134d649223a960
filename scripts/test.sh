#!/usr/bin/env bash
# Every test: installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh all

# The time of each part, printed at the end: the whole run must stay
# within CI's budget on a machine of two cores.
times=()
timed() {
  local what=$1 start=$SECONDS
  shift
  "$@"
  times+=("$(printf '%5d s  %s' $((SECONDS - start)) "$what")")
}

build=build/test
sanitizer_build() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVIK_SANITIZE=ON >/dev/null
  cmake --build "$build"
}
timed "sanitizer build" sanitizer_build
timed "ctest" ctest --test-dir "$build" --output-on-failure -j2

# Further suites that need a build of their own (other compilers, other
# platforms) each have a script beside this one.
for suite in scripts/test-*.sh; do
  [ -x "$suite" ] || continue
  echo "== $suite"
  timed "$suite" "$suite"
done
echo "== times"
printf '%s\n' "${times[@]}"
echo "All tests passed."
