#!/usr/bin/env bash
# The Windows build: cross-compiles the library and its test suite (every
# test that needs no Tcl interpreter) for 64-bit Windows with mingw-w64 and
# runs the tests under wine, headless.  Fails when any test fails.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${KADRIN_WIN_BUILD_DIR:-$root/build-ci-windows}"
jobs="$(nproc)"

source "$root/scripts/deps.sh"
kadrin_install_missing g++-mingw-w64-x86-64 wine64 wine

# A private, headless wine: no display (message boxes return at once), no
# debug chatter, a fresh prefix, and a server started before the tests so
# that each test does not wait for one (and none is started through a pipe).
scratch="$(mktemp -d)"
export WINEPREFIX="$scratch/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1

echo "== cross-building for Windows x86-64 in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DKADRIN_TESTS=ON -DKADRIN_WERROR=ON </dev/null >"$scratch/configure.log" 2>&1 \
  || { cat "$scratch/configure.log"; exit 1; }
ninja -C "$build" -j "$jobs" </dev/null

echo "== running the Windows tests under wine"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 120 </dev/null
