#!/usr/bin/env bash
# The Windows build: cross-compiles the library and its test suite (every
# test that needs no Tcl interpreter) for 64-bit Windows with mingw-w64 and
# runs the tests under wine, headless.  Fails when any test fails.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${KADRIN_WIN_BUILD_DIR:-$root/build-ci-windows}"
jobs="${KADRIN_JOBS:-$(nproc)}"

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

# Under wine a test process now and then starts and prints nothing at all,
# and counts as failed (seen once in a few runs under load, on a different
# test each time).  Those tests, and only those, run once more; a test that
# failed with output has failed.
run_tests() { # [ctest options...]
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 120 "$@" </dev/null
}
# The names of the tests of the last run whose output was empty.
silent_tests() {
  awk '/^[0-9]+\/[0-9]+ Test: / { name = substr($0, index($0, " Test: ") + 7) }
       /^Output:$/ { getline; inside = 1; empty = 1; next }
       inside && /^<end of output>$/ { inside = 0; if (empty) print name; next }
       inside { empty = 0 }' "$build/Testing/Temporary/LastTest.log"
}

echo "== running the Windows tests under wine"
run_tests && exit 0
failed="$build/Testing/Temporary/LastTestsFailed.log"
[ -f "$failed" ] || exit 1
silent="$(silent_tests)"
rerun=() loud=()
while IFS=: read -r number name || [ -n "$number" ]; do
  if grep -qxF -- "$name" <<<"$silent"; then
    rerun+=("$number")
    echo "== $name failed with no output at all: it runs once more"
  else
    loud+=("$name")
  fi
done <"$failed"
status=0
if [ ${#rerun[@]} -gt 0 ]; then
  echo "== rerunning ${#rerun[@]} test(s) that failed with no output"
  run_tests -I "0,0,0,$(IFS=,; echo "${rerun[*]}")" || status=1
fi
if [ ${#loud[@]} -gt 0 ]; then
  printf '== failed with output: %s\n' "${loud[@]}"
  status=1
fi
exit "$status"
