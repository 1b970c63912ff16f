#!/usr/bin/env bash
# ThreadSanitizer: builds the library and the tests that run threads (opens
# on several threads while codecs are registered and removed and the tag
# extender changes; log-luminance coding, defaulted tags and reports on
# several threads while the handlers change) with -fsanitize=thread in a
# build of its own, and runs them.  Fails on any test failure or race
# report.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${KADRIN_TSAN_BUILD_DIR:-$root/build-ci-tsan}"
jobs="${KADRIN_JOBS:-$(nproc)}"

echo "== configuring $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKADRIN_TSAN=ON -DKADRIN_WERROR=ON </dev/null >/dev/null
echo "== building the library and the thread tests"
ninja -C "$build" -j "$jobs" kadrin_tsan_tests </dev/null
echo "== running the thread tests under ThreadSanitizer"
TSAN_OPTIONS="halt_on_error=1 exitcode=66" ctest --test-dir "$build" --output-on-failure -j "$jobs" </dev/null
