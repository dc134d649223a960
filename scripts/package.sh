#!/usr/bin/env bash
# Builds the packages into build/packages/:
#   tarvik_VERSION_ARCH.deb      the console, the service and its systemd
#                                unit, velorsim
#   tarvik-gui_VERSION_ARCH.deb  the desktop window (when FLTK is installed)
#   tarvik-VERSION-win64.zip     tarvik.exe, tarvik-service.exe, velorsim.exe,
#                                the example settings and race night, and
#                                the Windows operators' README (CR LF)
# The .deb files come from a build of this machine with Debian's hardening
# flags (build/package-deb), the zip from a MinGW-w64 cross build
# (build/package-windows). Needs what `scripts/install-deps.sh all` brings.
#
#   scripts/package.sh            # both
#   scripts/package.sh deb        # only the Debian packages
#   scripts/package.sh zip        # only the Windows zip
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
what=${1:-all}
case "$what" in
  all | deb | zip) ;;
  *) echo "usage: scripts/package.sh [deb|zip]" >&2; exit 2 ;;
esac

out=$root/build/packages
mkdir -p "$out"

if [ "$what" != zip ]; then
  build=build/package-deb
  # The flags of a Debian package build, with the hardening of a daemon
  # (immediate binding, stack clash protection), given to this build alone:
  # in the environment the cross build would take them too.
  flag() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DTARVIK_TESTS=OFF \
    -DTARVIK_DEB=ON -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_CXX_FLAGS="$(flag CPPFLAGS) $(flag CXXFLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(flag LDFLAGS)" >/dev/null
  cmake --build "$build" -j2
  rm -f "$out"/*.deb "$build"/packages/*.deb
  (cd "$build" && cpack -G DEB >/dev/null)
  cp "$build"/packages/*.deb "$out"/
fi

if [ "$what" != deb ]; then
  build=build/package-windows
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
  cmake --build "$build" -j2
  rm -f "$out"/*.zip "$build"/packages/*.zip
  (cd "$build" && cpack -G ZIP >/dev/null)
  cp "$build"/packages/*.zip "$out"/
fi

ls -l "$out"
