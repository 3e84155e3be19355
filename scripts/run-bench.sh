#!/usr/bin/env bash
# Runs every benchmark program of bench/ (speed figures, never pass/fail), then
# the browser benchmarks (bench/*.mjs) against the till and devserver built there.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build/dev}
for b in "$BUILD_DIR"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
for b in bench/*.mjs; do
  [ -e "$b" ] || continue
  echo "== $(basename "$b")"
  node "$b" "$BUILD_DIR"
done
echo "make bench: the benchmarks took ${SECONDS} s"
