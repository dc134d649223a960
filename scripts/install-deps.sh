#!/usr/bin/env bash
# Installs, with apt-get, whatever Debian or Ubuntu packages the build,
# the demo and the tests need and this machine lacks. Safe to run again.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libncurses-dev tmux
  libsystemd-dev jq
  libtomlplusplus-dev libcurl4-openssl-dev tzdata
)
# Extra groups: `install-deps.sh all` brings everything the full test run uses.
if [ "${1:-}" = "all" ]; then
  packages+=(
    clang libclang-rt-14-dev
    libbenchmark-dev valgrind
    libfltk1.3-dev xvfb x11-xkb-utils xdotool x11-apps
    g++-mingw-w64-x86-64 googletest wine64 wine imagemagick
    dpkg-dev lintian man-db unzip debootstrap systemd-container
    prometheus prometheus-node-exporter openssl python3
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
