#!/usr/bin/env bash
# How much of the code that reads outside bytes the fuzzers reach: builds
# every fuzzer with clang's source coverage into build/fuzz-coverage,
# replays the committed seeds and what earlier runs found (fuzz/corpus/*
# and build/fuzz/corpus/*) once each, and prints the line coverage of each
# file in the list below. A developers' tool, not run by CI; the figures
# and the lines not reached are kept in docs/DEVELOPING.md.
#   scripts/fuzz-coverage.sh            # the table
#   scripts/fuzz-coverage.sh --lines    # and the lines not reached, per file
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/fuzz-coverage
profdata=${LLVM_PROFDATA:-llvm-profdata-14}
cov=${LLVM_COV:-llvm-cov-14}
show_lines=no
[[ ${1:-} == --lines ]] && show_lines=yes

# The files that read what comes from outside: the wire, the settings
# files (Rules.toml and Notify.toml too), standard input, the command
# socket, the command line, the terminal, scenario files; and those that
# write received text elsewhere (the webhooks' bodies, the metrics' track
# label).
readers=(
  src/wire/*.cpp
  src/core/text_template.cpp
  src/settings/*.cpp
  src/app/dispatch.cpp
  src/link/own_lines.cpp
  src/rules/*.cpp
  src/frontends/service/commands.cpp
  src/frontends/service/journal.cpp
  src/frontends/service/service.cpp
  src/frontends/service/posix/control_io.cpp
  src/frontends/service/service_options.cpp
  src/frontends/service/webhook_settings.cpp
  src/frontends/service/webhook_text.cpp
  src/frontends/service/webhook_queue.cpp
  src/frontends/service/metrics.cpp
  src/console/keys.cpp
  src/console/terminal_input.cpp
  src/console/menu_bar.cpp
  tools/velorsim/scenario.cpp
  tools/velorsim/input.cpp
  tools/velorsim/options.cpp
)

for tool in clang++ "$profdata" "$cov"; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

# NDEBUG as in the fuzzers' own build (scripts/test-fuzz.sh): the same
# code they ran. toml++ asserts its own assumptions without it, and one of
# them fails on a table header that opens with no key ("[~"), which the
# fuzzers have found: that stops a replay and is not Tarvik's to assert.
flags="-fprofile-instr-generate -fcoverage-mapping -DNDEBUG"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DTARVIK_FUZZ=ON -DTARVIK_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
# Whatever fuzzers there are: every target named fuzz_*.
mapfile -t fuzzers < <(ninja -C "$build" -t targets all | sed -n 's|^fuzz/\(fuzz_[a-z0-9_]*\): CXX_EXECUTABLE_LINKER.*|\1|p' | sort -u)
[[ ${#fuzzers[@]} -gt 0 ]] || { echo "no fuzzers found" >&2; exit 1; }
cmake --build "$build" --target "${fuzzers[@]}"

profiles="$build/profiles"
rm -rf "$profiles"
mkdir -p "$profiles"
objects=()
for fuzzer in "${fuzzers[@]}"; do
  name=${fuzzer#fuzz_}
  corpora=()
  for dir in "fuzz/corpus/$name" "build/fuzz/corpus/$name"; do
    [[ -d $dir ]] && corpora+=("$PWD/$dir")
  done
  if [[ ${#corpora[@]} -eq 0 ]]; then
    echo "== $fuzzer: no corpus, not replayed"
    continue
  fi
  echo "== $fuzzer: replaying ${corpora[*]#$PWD/}"
  # -runs=0: each input once, nothing new tried. The sanitizers stay on,
  # so a seed that fails stops the script.
  (cd "$build" && LLVM_PROFILE_FILE="$PWD/profiles/$fuzzer.profraw" \
     "./fuzz/$fuzzer" -runs=0 -max_len=1000000 -rss_limit_mb=4096 "${corpora[@]}") \
    >"$profiles/$fuzzer.log" 2>&1 || { tail -n 30 "$profiles/$fuzzer.log"; exit 1; }
  objects+=(-object "$build/fuzz/$fuzzer")
done

"$profdata" merge -sparse "$profiles"/*.profraw -o "$profiles/merged.profdata"
files=()
for file in "${readers[@]}"; do
  [[ -f $file ]] && files+=("$PWD/$file")
done
"$cov" report "${objects[@]:1}" -instr-profile="$profiles/merged.profdata" \
  -show-region-summary=false -show-branch-summary=false "${files[@]}" | sed "s|$PWD/||"
if [[ $show_lines == yes ]]; then
  # One file at a time: llvm-cov names none of them when given several.
  for file in "${files[@]}"; do
    unreached=$("$cov" show "${objects[@]:1}" -instr-profile="$profiles/merged.profdata" -show-line-counts \
      "$file" | grep -E '^ *[0-9]+\| *0\|' || true)
    if [[ -n $unreached ]]; then printf '%s\n%s\n' "${file#$PWD/}:" "$unreached"; fi
  done
fi
