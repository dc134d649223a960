#!/usr/bin/env bash
# The folders of src/ and tools/ depend on each other one way only: a file
# may include headers of its own folder and of the folders below it in
# this list, the same order as the layout table of docs/DEVELOPING.md.
# Nothing goes upward: what drives the layers (the main loop, the dispatch
# of datagrams) stands above them all, in app.
#
#   tests/layout/dependencies.sh [SOURCE_DIR]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root"

# Lowest first.
layers=(wire platform core settings link rules console app frontends tools)

rank_of() {
  local i
  for i in "${!layers[@]}"; do
    [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }
  done
  echo -1
}

# The layer of a file or include path: its first folder below src/ (or
# tools/ itself).
layer_of() {
  case "$1" in
    tools/*) echo tools ;;
    src/*) local rest=${1#src/}; echo "${rest%%/*}" ;;
    *) echo "${1%%/*}" ;;
  esac
}

faults=0
while IFS= read -r file; do
  from=$(layer_of "$file")
  from_rank=$(rank_of "$from")
  if [ "$from_rank" -lt 0 ]; then
    echo "$file: folder \"$from\" is not in the layout (tests/layout/dependencies.sh)"
    faults=$((faults + 1))
    continue
  fi
  while IFS= read -r line; do
    number=${line%%:*}
    text=${line#*:}
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$text")
    # A header of the file's own folder, named without a folder.
    [[ "$target" == */* ]] || continue
    to=$(layer_of "$target")
    to_rank=$(rank_of "$to")
    # tools/ include their own headers by their own folder names.
    [ "$from" = tools ] && [ "$to_rank" -lt 0 ] && continue
    if [ "$to_rank" -lt 0 ]; then
      echo "$file:$number: includes \"$target\" from no known folder"
      faults=$((faults + 1))
    elif [ "$to_rank" -gt "$from_rank" ]; then
      echo "$file:$number: $from includes $to (\"$target\"), which stands above it"
      faults=$((faults + 1))
    elif [ "$from" = frontends ] && [ "$to" = frontends ]; then
      # Front-ends stand side by side: none depends on another.
      dir_from=$(cut -d/ -f3 <<<"$file"); dir_to=$(cut -d/ -f2 <<<"$target")
      if [ "$dir_from" != "$dir_to" ]; then
        echo "$file:$number: one front-end includes another (\"$target\")"
        faults=$((faults + 1))
      fi
    fi
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(git ls-files --cached --others --exclude-standard 'src/*.h' 'src/*.cpp' 'tools/*.h' 'tools/*.cpp' 2>/dev/null ||
         find src tools -name '*.h' -o -name '*.cpp')

if [ "$faults" -ne 0 ]; then
  echo "layout: $faults include(s) against the dependency order"
  exit 1
fi
echo "layout: every include of src/ and tools/ follows the dependency order"
