#!/usr/bin/env bash
# The whole tree built once with clang, warnings as errors (the other
# builds use gcc): the library, the package, the examples, the tests and
# the benchmarks; then the tests run, which costs seconds.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${KADRIN_CLANG_BUILD_DIR:-$root/build-ci-clang}"
jobs="${KADRIN_JOBS:-$(nproc)}"

source "$root/scripts/deps.sh"
kadrin_install_missing clang

extra=()
[ -f "$root/bench/CMakeLists.txt" ] && extra+=(-DKADRIN_BENCH=ON)

echo "== configuring $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKADRIN_WERROR=ON "${extra[@]}" </dev/null >/dev/null
echo "== building $build with clang"
ninja -C "$build" -j "$jobs" </dev/null
echo "== testing $build"
ctest --test-dir "$build" --output-on-failure -j "$jobs" </dev/null
