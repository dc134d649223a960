#!/usr/bin/env bash
# The installation and the packages: builds both packages with
# scripts/package.sh (which refuses to build the .deb without dpkg-dev)
# and checks
#   - `cmake --install` of the test build: what lands where, and that no
#     test or benchmark is installed;
#   - each .deb: its files, dependencies computed from the programs, lintian
#     without an error or warning that is not overridden, the licence and
#     a machine-readable copyright file that says the same, the programs'
#     --version, every option of --help in the manual page, and manual
#     pages that man renders without a warning;
#   - the Windows zip: its files, the licence, CR LF text, and the version
#     resource of each program.
#
#   scripts/test-packages.sh [BUILD]    # BUILD: the build to install (build/test)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

. packaging/tests/checks.sh

for tool in dpkg-deb lintian man unzip x86_64-w64-mingw32-windres; do
  command -v "$tool" >/dev/null || { echo "test-packages: $tool is missing (scripts/install-deps.sh all)" >&2; exit 1; }
done

tmp=$(mktemp -d /tmp/tarvik-packages.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

echo "-- scripts/package.sh without dpkg-dev"
# A PATH with the shell and nothing of dpkg-dev: no package, and a reason.
mkdir "$tmp/bin"
ln -s "$(command -v bash)" "$(command -v dirname)" "$tmp/bin/"
code=0
message=$(PATH=$tmp/bin scripts/package.sh deb 2>&1 >/dev/null) || code=$?
check "it fails (exit status $code)" test "$code" -ne 0
check "and says what is missing: $message" grep -q 'needs dpkg-dev' <<<"$message"

echo "-- building the packages"
scripts/package.sh >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package-deb/CMakeCache.txt)
arch=$(dpkg --print-architecture)
packages=$root/build/packages

# ---- cmake --install ---------------------------------------------------
build=${1:-build/test}
if [ ! -f "$build/CMakeCache.txt" ]; then
  build=build/package-install
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVIK_TESTS=OFF >/dev/null
  cmake --build "$build" -j2 >/dev/null
fi
echo "-- cmake --install $build"
cmake --install "$build" --prefix "$tmp/install" >/dev/null
installed=$(cd "$tmp/install" && find . -type f | sort)
expected="./bin/tarvik
./bin/tarvik-gui
./bin/tarvik-service
./bin/velorsim
./lib/systemd/system/tarvik@.service
./lib/sysusers.d/tarvik.conf
./share/doc/tarvik/CONSOLE.md
./share/doc/tarvik/LICENSE
./share/doc/tarvik/README.md
./share/doc/tarvik/VELORSIM.md
./share/doc/tarvik/examples/Rules.toml
./share/doc/tarvik/examples/Setup.txt
./share/doc/tarvik/examples/orvane_cfg.txt
./share/doc/tarvik/examples/race_night.scn
./share/doc/tarvik/examples/velorsim_password.txt
./share/man/man1/tarvik-gui.1.gz
./share/man/man1/tarvik.1.gz
./share/man/man1/velorsim.1.gz
./share/man/man8/tarvik-service.8.gz"
same "cmake --install puts the programs, documents, manual pages and unit in the standard folders, and nothing else" \
  "$expected" "$installed"

# ---- the Debian packages -----------------------------------------------
# check_copyright FILE: Debian's machine-readable copyright format (fields,
# continuation lines, paragraphs), one paragraph for every file with the
# holder and the MIT licence (Expat in Debian's naming), its text the one
# of LICENSE.
check_copyright() {
  local file=$1 holder text
  check "copyright: the machine-readable format" \
    test "$(head -n 1 "$file")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
  check "copyright: every line a field, a continuation or a paragraph's end" \
    awk '!/^([A-Za-z][A-Za-z-]*: ?.*| .+|)$/ { bad = 1 } END { exit bad }' "$file"
  holder=$(sed -n 's/^Copyright (c) //p' LICENSE)
  check "copyright: every file, $holder, Expat" \
    awk -v holder="$holder" 'BEGIN { RS = "" }
      /(^|\n)Files: \*\n/ && index($0, "\nCopyright: " holder "\n") && /\nLicense: Expat\n/ { found = 1 }
      END { exit !found }' "$file"
  # The licence's text: the continuation lines after "License: Expat",
  # one blank taken off, " ." an empty line.
  text=$(sed -n '/^License: Expat$/,/^$/ { /^ /p }' "$file" | sed 's/^ //; s/^\.$//')
  same "copyright: the licence's text is LICENSE's" "$(sed -n '/^Permission is hereby granted/,$p' LICENSE)" "$text"
}

for package in tarvik tarvik-gui; do
  deb=$packages/${package}_${version}_${arch}.deb
  echo "-- $(basename "$deb")"
  if [ ! -f "$deb" ]; then
    fail "$deb was not built"
    continue
  fi
  if lintian --fail-on error,warning --display-info "$deb" >"$tmp/lintian" 2>&1; then
    pass "lintian: no error, no warning"
  else
    fail "lintian"
  fi
  grep -v '^running with root privileges' "$tmp/lintian" | sed 's/^/       /'

  depends=$(dpkg-deb --field "$deb" Depends)
  check "Depends computed from the programs: $depends" grep -q 'libc6 (>= ' <<<"$depends"
  rm -rf "$tmp/deb" && dpkg-deb --extract "$deb" "$tmp/deb"

  doc=$tmp/deb/usr/share/doc/$package
  check "$package ships the licence as LICENSE" cmp -s LICENSE "$doc/LICENSE"
  check_copyright "$doc/copyright"

  for page in "$tmp"/deb/usr/share/man/man*/*.gz; do
    name=$(basename "$page" .gz)
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    check "man $name renders without a warning${warnings:+: $warnings}" test -z "$warnings"
    program=${name%.*}
    binary=$tmp/deb/usr/bin/$program
    [ -x "$binary" ] || continue
    text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -E UTF-8 -l "$page" 2>/dev/null)
    # Every option --help lists is in the manual page.
    help=$("$binary" --help 2>&1 || true)
    for option in $(grep -oE '(^|[[:space:]])--[a-z][a-z-]*' <<<"$help" | sort -u); do
      check "man $name describes $option" grep -qe "$option" <<<"$text"
    done
    if grep -q -- '--version' <<<"$help"; then
      same "$program --version" "$program $version" "$("$binary" --version 2>&1)"
    fi
  done
done

# What the service's manual page must tell an administrator.
page=$tmp/install/share/man/man8/tarvik-service.8.gz
if [ -f "$page" ]; then
  text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -E UTF-8 -l "$page" 2>/dev/null)
  for topic in JOURNAL SIGNALS SIGTERM SIGHUP 'tarvik@' 'journalctl'; do
    check "man tarvik-service tells about $topic" grep -q "$topic" <<<"$text"
  done
fi

# ---- the Windows zip ---------------------------------------------------
zip=$packages/tarvik-$version-win64.zip
echo "-- $(basename "$zip")"
top=tarvik-$version-win64
same "the zip holds the programs, the README, the licence, the example settings and velorsim's race night" \
  "$(printf '%s\n' "$top/LICENSE.txt" "$top/README.txt" "$top/examples/Rules.toml" "$top/examples/Setup.txt" \
    "$top/examples/orvane_cfg.txt" \
    "$top/examples/race_night.scn" "$top/examples/velorsim_password.txt" \
    "$top/tarvik-service.exe" "$top/tarvik.exe" "$top/velorsim.exe")" \
  "$(unzip -Z1 "$zip" | grep -v '/$' | sort)"
unzip -q -o "$zip" -d "$tmp/zip"
for text in README.txt LICENSE.txt examples/Rules.toml examples/Setup.txt examples/orvane_cfg.txt examples/race_night.scn examples/velorsim_password.txt; do
  file=$tmp/zip/$top/$text
  # Every line ends in CR LF: as many CRs before an LF as LFs.
  check "$text has CR LF line ends" \
    test "$(grep -c $'\r$' "$file")" = "$(wc -l <"$file")" -a "$(tr -cd '\r' <"$file" | wc -c)" = "$(wc -l <"$file")"
done
check "README.txt is the Windows operators' README" cmp -s <(tr -d '\r' <"$tmp/zip/$top/README.txt") packaging/windows/README.txt
check "LICENSE.txt is the licence" cmp -s <(tr -d '\r' <"$tmp/zip/$top/LICENSE.txt") LICENSE
IFS=. read -r major minor patch <<<"$version"
for exe in tarvik tarvik-service velorsim; do
  file=$tmp/zip/$top/$exe.exe
  [ -f "$file" ] || continue
  resource=$(x86_64-w64-mingw32-windres -i "$file" -O rc 2>/dev/null | sed -n '/VERSIONINFO/,$p')
  for line in "FILEVERSION $major, $minor, $patch, 0" "PRODUCTVERSION $major, $minor, $patch, 0" \
              "VALUE \"FileVersion\", \"$version\"" "VALUE \"ProductVersion\", \"$version\"" \
              "VALUE \"OriginalFilename\", \"$exe.exe\""; do
    check "$exe.exe carries $line" grep -qF "$line" <<<"$resource"
  done
done

checks_done
echo "Package tests passed."
