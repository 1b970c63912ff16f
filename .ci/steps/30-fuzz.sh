#!/usr/bin/env bash
# Fuzzing: builds every fuzz target (fuzz/*_fuzz.cpp) with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer in a build of its own, and
# runs each for a bounded time from a scratch copy of its seed corpus
# (fuzz/corpus/<name without _fuzz>), so the repository is left untouched.
# Fails on any crash, leak, timeout, out-of-memory or sanitizer report.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${KADRIN_FUZZ_BUILD_DIR:-$root/build-ci-fuzz}"
seconds="${KADRIN_FUZZ_SECONDS:-60}"
jobs="${KADRIN_JOBS:-$(nproc)}"

source "$root/scripts/deps.sh"
kadrin_install_missing clang

echo "== configuring $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKADRIN_FUZZ=ON -DKADRIN_TESTS=OFF -DKADRIN_BENCH=OFF -DKADRIN_WERROR=ON </dev/null >/dev/null
echo "== building the fuzz targets"
ninja -C "$build" -j "$jobs" fuzz_targets </dev/null

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

status=0
for src in "$root"/fuzz/*_fuzz.cpp; do
  name="$(basename "$src" .cpp)"
  corpus="$root/fuzz/corpus/${name%_fuzz}"
  work="$scratch/$name"
  mkdir -p "$work/corpus" "$work/artifacts"
  [ -d "$corpus" ] && cp -R "$corpus"/. "$work/corpus/"
  # A target's dictionary, when it has one: fuzz/<name without _fuzz>.dict.
  dict=()
  [ -f "$root/fuzz/${name%_fuzz}.dict" ] && dict=(-dict="$root/fuzz/${name%_fuzz}.dict")
  echo "== fuzzing $name for ${seconds}s"
  # Memory and time limits that a read costing more than its file and its
  # decoded output (an unbounded allocation, a quadratic walk) would break.
  if ! (cd "$work" && "$build/fuzz/$name" -max_total_time="$seconds" -rss_limit_mb=1024 -timeout=5 \
        "${dict[@]}" -detect_leaks=1 -artifact_prefix="$work/artifacts/" -print_final_stats=1 corpus \
        </dev/null >"$work/log" 2>&1); then
    status=1
  fi
  if [ -n "$(ls -A "$work/artifacts")" ]; then
    status=1
  fi
  if [ "$status" -ne 0 ]; then
    echo "== $name failed:"
    tail -n 80 "$work/log"
    for f in "$work"/artifacts/*; do
      [ -f "$f" ] || continue
      echo "== input $(basename "$f") (base64):"
      base64 "$f" | head -c 20000
      echo
    done
    exit 1
  fi
  grep -E '^stat::number_of_executed_units' "$work/log" || true
done
echo "== fuzzing found nothing"
