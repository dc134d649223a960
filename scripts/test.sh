#!/usr/bin/env bash
# Every test: installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh all

build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVIK_SANITIZE=ON >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j2

# Further suites that need a build of their own (other compilers, other
# platforms) each have a script beside this one.
for suite in scripts/test-*.sh; do
  [ -x "$suite" ] || continue
  echo "== $suite"
  "$suite"
done
echo "All tests passed."
