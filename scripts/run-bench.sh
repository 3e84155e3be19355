#!/usr/bin/env bash
# Runs every benchmark program of bench/ (speed figures, never pass/fail).
set -euo pipefail
BUILD_DIR=${1:-build/dev}
for b in "$BUILD_DIR"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
