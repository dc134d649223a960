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

fail() { echo "scripts/package.sh: $*" >&2; exit 1; }

if [ "$what" != zip ]; then
  # The flags of a Debian package build, with the hardening of a daemon
  # (immediate binding, stack clash protection), given to this build alone:
  # in the environment the cross build would take them too. Without them
  # the package would be neither optimised nor hardened: no package then.
  for tool in dpkg-buildflags dpkg-shlibdeps; do
    command -v "$tool" >/dev/null ||
      fail "$tool is missing: the Debian package needs dpkg-dev (sudo apt-get install dpkg-dev, or scripts/install-deps.sh all)"
  done
  flag() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
  cxxflags="$(flag CPPFLAGS) $(flag CXXFLAGS)"
  ldflags=$(flag LDFLAGS)
  for wanted in -O2 -fstack-protector-strong -D_FORTIFY_SOURCE= -Wl,-z,relro -Wl,-z,now; do
    [[ " $cxxflags $ldflags" == *" $wanted"* ]] ||
      fail "dpkg-buildflags gives no $wanted: the package would not be built as Debian builds its packages"
  done
fi

out=$root/build/packages
mkdir -p "$out"

if [ "$what" != zip ]; then
  build=build/package-deb
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DTARVIK_TESTS=OFF \
    -DTARVIK_DEB=ON -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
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
