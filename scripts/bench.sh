#!/usr/bin/env bash
# Runs every benchmark program of the release tree, each with the arguments given here
# (as --benchmark_min_time=0.1). One that fails does not stop the others; the run names
# it at the end and ends with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
failed=()
ran=0
for b in build/release/bench/bench_*; do
  [ -x "$b" ] || continue
  ran=$((ran + 1))
  "$b" "$@" || failed+=("$(basename "$b")")
done
if [ "$ran" = 0 ]; then
  echo "no benchmark programs in build/release/bench (build the release tree first)" >&2
  exit 1
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "benchmark programs that failed: ${failed[*]}" >&2
  exit 1
fi
