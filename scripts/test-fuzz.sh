#!/usr/bin/env bash
# Builds the libFuzzer fuzzers with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer too) into build/fuzz and runs each one for a
# short, bounded time from the committed seeds. Longer runs: see docs/DEVELOPING.md.
#   FUZZ_SECONDS=600 scripts/test-fuzz.sh      # each fuzzer for 10 minutes
set -euo pipefail
cd "$(dirname "$0")/.."

# Thirteen fuzzers: 5 s each from their seeds keeps the CI run within its
# budget (about 20 minutes on two cores); longer runs are for developers.
seconds=${FUZZ_SECONDS:-5}
build=build/fuzz
fuzzers=(datagram settings keys terminal_keys text commands options scenario rules_toml notify control chat_rules webhooks)
# The longest input: 600 bytes holds any datagram and settings file worth
# trying. Every line of standard input, and of the command socket, is
# sent, answered and journaled, so their inputs are kept short (the
# fuzzers make the long lines themselves). A Rules.toml worth trying is
# longer: 2 KB holds more rules of each kind than are taken (the example
# without its comments is 1 KB; with them, 3 KB, it is cut). A webhooks'
# run of 256 bytes has dozens of events and answers, and every post of
# them is formatted and read back.
declare -A max_len=([commands]=100 [control]=128 [rules_toml]=2048 [webhooks]=256)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DTARVIK_FUZZ=ON -DTARVIK_TESTS=OFF >/dev/null
cmake --build "$build" --target "${fuzzers[@]/#/fuzz_}"

for name in "${fuzzers[@]}"; do
  # New inputs go to a scratch corpus; the committed seeds are only read.
  work="$build/corpus/$name"
  mkdir -p "$work"
  echo "== fuzz_$name for ${seconds}s"
  log="$build/fuzz_$name.log"
  # The failing input's path from the root: a fuzzer that reads files of
  # its inputs' works in a folder of its own while it does, and a crash
  # there must not leave the input behind in it.
  if ! (cd "$build" && "./fuzz/fuzz_$name" -max_total_time="$seconds" -max_len="${max_len[$name]:-600}" -timeout=10 \
          -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$PWD/fuzz_$name-" \
          "corpus/$name" "../../fuzz/corpus/$name") >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz_$name failed; the input is kept as $build/fuzz_$name-*" >&2
    exit 1
  fi
  grep -E "stat::number_of_executed_units|stat::new_units_added" "$log" | tr '\n' ' '
  echo
done
