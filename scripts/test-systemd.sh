#!/usr/bin/env bash
# The Debian package under a real systemd: makes a minimal Debian 12 root
# with debootstrap (once; it is kept in a cache for later runs), installs
# tarvik_*.deb into a fresh copy of it with dpkg -i and lets apt fetch its
# dependencies, then boots the copy with systemd-nspawn. Inside, a unit of
# this test (packaging/tests/systemd-inside.sh) drives tarvik@demo against
# velorsim, writes what it saw to a bound folder and powers the container
# off. The booted container has a network of its own with loopback only.
#
#   scripts/test-systemd.sh
#
# Needs root, debootstrap and systemd-nspawn (scripts/install-deps.sh all).
# TARVIK_NSPAWN_CACHE (default /var/cache/tarvik-test) holds the Debian root;
# TARVIK_DEBIAN_MIRROR overrides the mirror, by default the one apt uses.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

say() { echo "-- $*"; }
fail() { echo "test-systemd: FAILED: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap and systemd-nspawn)"
for tool in debootstrap systemd-nspawn dpkg-deb; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh all)"
done

# ---- the package -------------------------------------------------------
say "the Debian package"
scripts/package.sh deb >/dev/null
deb=$(ls "$root"/build/packages/tarvik_*_"$(dpkg --print-architecture)".deb)
grep -q './usr/bin/tarvik-service$' <<<"$(dpkg-deb --contents "$deb")" || fail "$deb holds no tarvik-service"

# ---- the Debian root, cached -------------------------------------------
# The Debian mirror apt on this machine uses: the first source of bookworm
# (one-line or deb822 format), else the first ending in /debian.
host_mirror() {
  {
    awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/) { print $i, $(i + 1); break } }' \
      /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null
    awk 'function flush() { if (uris != "") { n = split(uris, u, " "); m = split(suites, s, " ");
                                              for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) print u[i], s[j] }
                            uris = ""; suites = "" }
         /^[[:space:]]*$/ { flush(); next }
         /^URIs:/ { $1 = ""; uris = $0 }
         /^Suites:/ { $1 = ""; suites = $0 }
         END { flush() }' /etc/apt/sources.list.d/*.sources 2>/dev/null
  } | awk '$2 == "bookworm" { print $1; found = 1; exit }
           $1 ~ /\/debian\/?$/ && first == "" { first = $1 }
           END { if (!found && first != "") print first }'
}
mirror=${TARVIK_DEBIAN_MIRROR:-$(host_mirror)}
mirror=${mirror:-http://deb.debian.org/debian}

cache=${TARVIK_NSPAWN_CACHE:-/var/cache/tarvik-test}
base=$cache/debian-12
# What the root was made from: a change makes it anew.
# man-db: systemd-analyze verify reads the unit's manual page.
include=systemd,systemd-sysv,dbus,man-db,prometheus-node-exporter,curl
recipe="bookworm minbase $include $mirror"
if [ ! -f "$base/.tarvik-recipe" ] || [ "$(cat "$base/.tarvik-recipe")" != "$recipe" ]; then
  say "debootstrap Debian 12 from $mirror into $base (once; a few minutes)"
  mkdir -p "$cache"
  rm -rf "$base" "$base.new"
  start=$SECONDS
  debootstrap --variant=minbase --include="$include" bookworm "$base.new" "$mirror" \
    >"$cache/debootstrap.log" 2>&1 || { tail -n 20 "$cache/debootstrap.log" >&2; fail "debootstrap"; }
  # No console logins: the test unit is all that runs.
  rm -f "$base.new/etc/systemd/system/getty.target.wants/"*
  echo "$recipe" >"$base.new/.tarvik-recipe"
  mv "$base.new" "$base"
  say "debootstrap took $((SECONDS - start)) s"
fi

# ---- a fresh copy, with the package ------------------------------------
work=$root/build/systemd-test
results=$work/results
machine=$work/root
rm -rf "$work"
mkdir -p "$results"
cp -a --reflink=auto "$base" "$machine"

# nspawn refuses to run from a disk file system unless this is a tmpfs.
if ! mountpoint -q /run/systemd/nspawn; then
  mkdir -p /run/systemd/nspawn
  mount -t tmpfs -o mode=0755 tmpfs /run/systemd/nspawn
fi
nspawn=(systemd-nspawn --quiet --register=no --keep-unit --directory="$machine")

say "dpkg -i $(basename "$deb"), apt for its dependencies"
install_log=$work/install.log
install_package() {
  "${nspawn[@]}" --setenv=DEBIAN_FRONTEND=noninteractive --pipe --bind-ro="$(dirname "$deb"):/tarvik-packages" \
    /bin/sh -c "dpkg -i /tarvik-packages/$(basename "$deb") || apt-get install -y -q -f" </dev/null >>"$install_log" 2>&1
}
if ! install_package; then
  # Package lists older than the mirror: read them again.
  "${nspawn[@]}" --pipe apt-get update -q </dev/null >>"$install_log" 2>&1 || true
  install_package || { tail -n 30 "$install_log" >&2; fail "the package did not install"; }
fi
"${nspawn[@]}" --pipe dpkg-query -W -f='${Status}' tarvik </dev/null | grep -q "install ok installed" ||
  { tail -n 30 "$install_log" >&2; fail "tarvik is not installed"; }

# ---- boot, with the test unit ------------------------------------------
# The same package again, for the upgrade of a running instance.
cp "$deb" "$machine/root/tarvik.deb"
# The test's scripts in the layout of the source tree, where each finds
# the others.
for file in packaging/tests/systemd-inside.sh packaging/tests/systemd-reach.sh packaging/tests/checks.sh \
  tests/support/lib.sh; do
  install -D -m 0755 "$file" "$machine/usr/local/lib/tarvik-test/$file"
done
install -D -m 0644 packaging/tests/tarvik-test.service "$machine/etc/systemd/system/tarvik-test.service"
ln -s /etc/systemd/system/tarvik-test.service "$machine/etc/systemd/system/multi-user.target.wants/tarvik-test.service"

say "booting the container"
start=$SECONDS
# Generous: a boot takes seconds, the test inside under a minute.
code=0
timeout --kill-after=30 600 "${nspawn[@]}" --boot --private-network --console=pipe \
  --bind="$results:/tarvik-results" </dev/null >"$work/boot.log" 2>&1 || code=$?
say "the container ran $((SECONDS - start)) s"

cat "$results/log" 2>/dev/null || true
# The container's journal, for whoever reads a failure.
journal() {
  echo "-- the last lines of the container's journal ($work/journal.txt):" >&2
  journalctl --directory="$machine/var/log/journal" --no-pager -o short-monotonic >"$work/journal.txt" 2>&1 || true
  tail -n 60 "$work/journal.txt" >&2
}
[ "$code" -eq 0 ] || { journal; fail "systemd-nspawn ended with code $code"; }
[ -f "$results/status" ] || { journal; fail "the test inside did not finish"; }
[ "$(cat "$results/status")" = 0 ] || { journal; fail "checks failed inside the container (above)"; }
echo "systemd tests passed."
